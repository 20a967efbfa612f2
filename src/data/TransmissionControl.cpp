#include "data/TransmissionControl.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

TransmissionControl::TransmissionControl(int32_t mode, int32_t version) : m_mode(mode), m_version(version)
{
    if (AllowsDynamic())
        SetBundling(true);
}

void TransmissionControl::SetWaitTimeout(uint32_t milliseconds)
{
    if (milliseconds != 0 && milliseconds <= kDefaultWaitTimeout)
        s_waitTimeout = milliseconds;
}

void TransmissionControl::SetBundling(bool enabled)
{
    if (AllowsDynamic())
        m_bundling = enabled;
    else
        RD_LOG_LIMITED(m_log, L"no bundling of data supported", rdhelper::LogLevel::Info,
                       std::wstring(L"no bundling of data supported"));
}

void TransmissionControl::SetSendAhead(uint32_t packages)
{
    if (AllowsDynamic())
        m_sendAhead = packages;
    else
        RD_LOG_LIMITED(m_log, L"no dynamic send ahead supported", rdhelper::LogLevel::Info,
                       std::wstring(L"no dynamic send ahead supported"));
}

void TransmissionControl::SetPackageSize(uint32_t bytes)
{
    if (AllowsDynamic())
        m_packageSize = bytes;
    else
        RD_LOG_LIMITED(m_log, L"no dynamic package size supported", rdhelper::LogLevel::Info,
                       std::wstring(L"no dynamic package size supported"));
}

void TransmissionControl::SetDynamicChunksByTotalSize(uint64_t totalSize)
{
    if (!AllowsDynamic()) {
        RD_LOG_LIMITED(m_log, L"no dynamic package size and send ahead supported", rdhelper::LogLevel::Info,
                       std::wstring(L"no dynamic package size and send ahead supported"));
        return;
    }
    uint32_t packageSize = kDefaultPackageSize;
    while (packageSize < totalSize / 100 && packageSize <= kLargestPackageSize / 2)
        packageSize *= 2;
    if (packageSize != GetPackageSize()) {
        SetPackageSize(packageSize);
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"TransmissionControl::SetDynamicChunksByTotalSize: Using dynamic package size %1%") % packageSize);
    }
    uint32_t sendAhead = kDefaultSendAhead;
    while (uint64_t(packageSize) * sendAhead < totalSize / 10 && sendAhead < 64)
        sendAhead *= 2;
    if (sendAhead != GetSendAhead()) {
        SetSendAhead(sendAhead);
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"TransmissionControl::SetDynamicChunksByTotalSize: Using dynamic sent ahead %1%") % sendAhead);
    }
}

} // namespace rddatatransceiver
