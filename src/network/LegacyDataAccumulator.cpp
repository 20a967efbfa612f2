#include "network/LegacyDataAccumulator.h"

#include "core/Logging.h"
#include "network/RDSessionInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

bool LegacyDataAccumulator::AddData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass)
{
    m_Scratch.assign(data, data + length);
    // Without a key there is nothing to decrypt with, and the bytes must not pass as plain.
    if (encrypted && !m_Session.DecryptWithSessionKey(m_Scratch.data(), length, 0)) {
        ++m_Dropped;
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"LegacyDataAccumulator[%1%]::AddData(): no session key, %2% bytes dropped") %
                   m_Session.RemoteSessionID % length);
        return false;
    }
    if (sendClass < m_BytesByByteClass.size())
        m_BytesByByteClass[sendClass] += length;
    else
        m_BytesByClass[sendClass] += length;
    if (m_Recent.size() < kRecentLimit)
        m_Recent.emplace_back();
    Payload& slot = m_Recent[m_NextRecent];
    slot.sendClass = sendClass;
    // The slot's old buffer becomes the next scratch: no copy, no allocation once warm.
    slot.bytes.swap(m_Scratch);
    m_NextRecent = (m_NextRecent + 1) % kRecentLimit;
    return true;
}

uint64_t LegacyDataAccumulator::BytesOfClass(uint32_t sendClass) const
{
    if (sendClass < m_BytesByByteClass.size())
        return m_BytesByByteClass[sendClass];
    const auto at = m_BytesByClass.find(sendClass);
    return at == m_BytesByClass.end() ? 0 : at->second;
}

uint64_t LegacyDataAccumulator::DroppedCount() const
{
    return m_Dropped;
}

std::vector<LegacyDataAccumulator::Payload> LegacyDataAccumulator::RecentPayloads() const
{
    if (m_Recent.size() < kRecentLimit)
        return m_Recent;
    std::vector<Payload> ordered;
    ordered.reserve(kRecentLimit);
    for (std::size_t i = 0; i < kRecentLimit; ++i)
        ordered.push_back(m_Recent[(m_NextRecent + i) % kRecentLimit]);
    return ordered;
}

} // namespace rdnetwork
