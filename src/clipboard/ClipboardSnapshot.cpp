#include "clipboard/ClipboardSnapshot.h"

#include "clipboard/IClipboardSnapshotRequester.h"
#include "core/Logging.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

ClipboardSnapshotImpl::Factory& FactorySlot()
{
    static ClipboardSnapshotImpl::Factory factory;
    return factory;
}

} // namespace

void ClipboardSnapshotImpl::SnapshotCreate(ClipboardSnapshotID id, ClipboardControllerWeakPtr controller, uint32_t,
                                           bool, bool, const rdhelper::ParticipantIdentifier& origin)
{
    if (std::shared_ptr<IClipboardController> live = controller.lock())
        live->ClipboardDataAvailable(id, nullptr, origin);
}

void ClipboardSnapshotImpl::SetFactory(Factory factory)
{
    std::lock_guard lock(FactoryLock());
    FactorySlot() = std::move(factory);
}

std::shared_ptr<ClipboardSnapshotImpl> ClipboardSnapshotImpl::Create()
{
    Factory factory;
    {
        std::lock_guard lock(FactoryLock());
        factory = FactorySlot();
    }
    return factory ? factory() : nullptr;
}

std::wstring MakeFormatIndexKey(uint32_t format, uint32_t index)
{
    return std::to_wstring(format) + L";" + std::to_wstring(index);
}

ClipboardSnapshot::ClipboardSnapshot(ClipboardSnapshotID id) : ClipboardSnapshot(id, ClipboardSnapshotImpl::Create()) {}

ClipboardSnapshot::ClipboardSnapshot(ClipboardSnapshotID id, std::shared_ptr<ClipboardSnapshotImpl> impl)
    : m_id(id), m_impl(std::move(impl)),
      m_log([this] { return L"ClipboardSnapshot[" + std::to_wstring(m_id) + L"]"; })
{
}

ClipboardSnapshot::~ClipboardSnapshot()
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"ClipboardSnapshot::~ClipboardSnapshot: removing Snapshot: %1%") % m_id);
    SnapshotShutdown();
}

void ClipboardSnapshot::SnapshotShutdown()
{
    if (!m_impl)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"ClipboardSnapshot::SnapshotShutdown: Snapshot: %1%") % m_id);
    m_impl->SnapshotShutdown(m_id);
}

bool ClipboardSnapshot::SnapshotInit(ClipboardSnapshotID& id)
{
    if (!m_impl)
        return false;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"ClipboardSnapshot::SnapshotInit: %1%") % m_id);
    const bool result = m_impl->SnapshotInit(m_id);
    if (m_id != id) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"ClipboardSnapshot::SnapshotInit: RD provided data %1% ===> %2%") % id % m_id);
        id = m_id;
    }
    return result;
}

bool ClipboardSnapshot::SnapshotGetProvider(rdhelper::ParticipantIdentifier& provider)
{
    return m_impl && m_impl->SnapshotGetProvider(m_id, provider);
}

void ClipboardSnapshot::SnapshotCreate(ClipboardControllerWeakPtr controller, uint32_t limit, bool addCommonFormats,
                                       bool includeFiles, const rdhelper::ParticipantIdentifier& origin)
{
    if (!m_impl)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"ClipboardSnapshot::SnapshotCreate: SnapshotCreate: %1%") % m_id);
    m_impl->SnapshotCreate(m_id, std::move(controller), limit, addCommonFormats, includeFiles, origin);
}

void ClipboardSnapshot::SnapshotProvideData(std::shared_ptr<IClipboardSnapshotRequester> requester, uint32_t format,
                                            uint32_t index)
{
    if (!m_impl)
        return;
    const std::wstring key = MakeFormatIndexKey(format, index);
    std::lock_guard lock(m_lock);
    m_waiting[key].push_back(std::move(requester));
    if (m_requestedKeys.contains(key))
        return; // the implementation's answer to the earlier request serves this one too
    RD_LOG_LIMITED(m_log, L"ClipboardSnapshot::SnapshotProvideData", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"ClipboardSnapshot::SnapshotProvideData: Snapshot: %1% Format: %2% Index: %3%") %
                       m_id % format % index);
    m_requestedKeys.insert(key);
    m_impl->SnapshotProvideData(m_id, format, index, weak_from_this());
}

void ClipboardSnapshot::SnapshotSignalAvailable(uint32_t format, uint32_t index, bool available)
{
    RD_LOG_LIMITED(m_log, L"ClipboardSnapshot::SnapshotSignalAvailable", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"ClipboardSnapshot::SnapshotSignalAvailable: Snapshot: %1% Format: %2% Index: %3%, "
                                  L"available: %4%") %
                       m_id % format % index % (available ? L"yes" : L"no"));
    const std::wstring key = MakeFormatIndexKey(format, index);
    std::lock_guard lock(m_lock);
    if (auto waiting = m_waiting.find(key); waiting != m_waiting.end()) {
        // Taken out first: a requester may ask again for the same key from inside its answer.
        const std::vector<std::shared_ptr<IClipboardSnapshotRequester>> requesters = std::move(waiting->second);
        m_waiting.erase(waiting);
        m_requestedKeys.erase(key);
        for (const auto& requester : requesters) {
            if (!requester)
                continue;
            if (available)
                requester->SenderTransmit(shared_from_this(), format, index);
            else
                requester->SenderSignalNoData(m_id);
        }
        return;
    }
    m_requestedKeys.erase(key);
}

void ClipboardSnapshot::SnapshotTransmit(uint32_t format, uint32_t index, bool dump,
                                         std::shared_ptr<ITransmitter> transmitter)
{
    if (!m_impl)
        return;
    RD_LOG_LIMITED(m_log, L"ClipboardSnapshot::SnapshotTransmit", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"ClipboardSnapshot::SnapshotTransmit: Snapshot: %1% Format: %2% Index: %3%") % m_id %
                       format % index);
    m_impl->SnapshotTransmit(m_id, format, index, dump, std::move(transmitter));
}

} // namespace rddatatransceiver
