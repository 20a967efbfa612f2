#include "transport/CUDPReceiveCache.h"

#include "core/Logging.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <boost/format.hpp>

namespace rdasiolib {

namespace {

uint32_t ContentSize(const IUdpCmdBuffer& command)
{
    return static_cast<uint32_t>(command.GetConstStreamBuffer().Size());
}

} // namespace

UdpPacketNumber CUDPReceiveCache::SequenceNumberOf(const IUdpCmdBuffer& command) const
{
    return m_Behavior->GetSequenceNumber(command);
}

void CUDPReceiveCache::RunSideEffects(IUdpCmdBuffer& command)
{
    if (m_Behavior)
        m_Behavior->ExecuteCCmdSideEffects(command);
}

bool CUDPReceiveCache::IsDeliveryAllowed() const
{
    const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock();
    return manager && Priority() >= manager->GetHighestWaitingLevel();
}

bool CUDPReceiveCache::HasDeliverable() const
{
    return !m_Entries.empty() && IsDeliveryAllowed() && m_Entries.begin()->first == m_LastDelivered.number + 1;
}

CUDPReceiveCache::Buffer CUDPReceiveCache::DeliverNext()
{
    if (m_Entries.empty())
        return nullptr;
    const auto first = m_Entries.begin();
    Buffer command = first->second.command;
    m_LastDelivered = {first->first, false};
    RunSideEffects(*command);
    // The side effect may drop entries, never this one: none comes before it.
    if (const auto entry = m_Entries.find(m_LastDelivered.number); entry != m_Entries.end())
        Erase(entry);
    return command;
}

CUDPReceiveCache::Buffer CUDPReceiveCache::DeliverOrCache(const Buffer& command, bool inOrder)
{
    if (!m_Behavior)
        return command;
    const UdpPacketNumber number = SequenceNumberOf(*command);
    // Nothing to order by: it goes on as it came, and the count stays where it is.
    if (number.none) {
        RunSideEffects(*command);
        return command;
    }
    const uint32_t next = m_LastDelivered.number + 1;
    if (number.number == next || (m_LastDelivered.none && inOrder)) {
        if (!IsDeliveryAllowed()) {
            Add(number.number, command);
            return nullptr;
        }
        if (m_Entries.empty() || SequenceBefore(number.number, m_Entries.begin()->first)) {
            m_LastDelivered = number;
            RunSideEffects(*command);
            return command;
        }
        return Add(number.number, command) ? DeliverNext() : nullptr;
    }
    if (SequenceBefore(next, number.number)) {
        Add(number.number, command);
        return nullptr;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"PLC - DeliverOrCache: localID=%1%, lastDelivered=%2%") % number.number %
               m_LastDelivered.number);
    return nullptr;
}

bool CUDPReceiveCache::FitsStoredRange(uint32_t number) const
{
    if (m_Entries.empty())
        return true;
    const uint32_t low = m_Entries.begin()->first;
    const uint32_t high = m_Entries.rbegin()->first;
    const uint32_t ahead = number - low;
    if (ahead <= high - low)
        return true;
    // Behind the highest: the span grows to `ahead`; else in front of the lowest.
    return ahead <= kSequenceSerialHalf || uint32_t(high - number) <= kSequenceSerialHalf;
}

bool CUDPReceiveCache::Add(uint32_t number, const Buffer& command)
{
    if (!FitsStoredRange(number)) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"PLC - DeliverOrCache: localID=%1% out of the cache's range, dropped") % number);
        return false;
    }
    const uint32_t size = ContentSize(*command);
    auto [entry, added] = m_Entries.try_emplace(number, Entry{command, size});
    if (!added) {
        m_CachedBytes -= entry->second.size;
        entry->second = {command, size};
    }
    m_CachedBytes += size;
    if (m_Behavior)
        m_Behavior->OnCommandCached(*command);
    if (const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock())
        manager->RegisterWaiting(weak_from_this(), Priority());
    if (m_CachedBytes > kReportSize)
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"CUDPReceiveCache::Add(): (%1%|%2%) size of Cache is %3%") %
                                                m_LastDelivered.number % number % m_CachedBytes);
    return true;
}

void CUDPReceiveCache::Erase(Entries::iterator entry)
{
    m_CachedBytes -= entry->second.size;
    m_LastDelivered = {entry->first, false};
    m_Entries.erase(entry);
    if (m_Entries.empty())
        if (const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock())
            manager->UnregisterWaiting(weak_from_this(), Priority());
}

uint32_t CUDPReceiveCache::EraseBefore(uint32_t number)
{
    uint32_t count = 0;
    while (!m_Entries.empty() && SequenceBefore(m_Entries.begin()->first, number)) {
        Erase(m_Entries.begin());
        ++count;
    }
    return count;
}

std::vector<uint32_t> CUDPReceiveCache::GetStoredNumbers() const
{
    std::vector<uint32_t> numbers;
    for (const auto& entry : m_Entries)
        numbers.push_back(entry.first);
    return numbers;
}

} // namespace rdasiolib
