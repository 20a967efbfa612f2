#include "transport/CUDPReceiveCache.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpCmdBufferPlc.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdasiolib {

namespace {

uint32_t ContentSize(const IUdpCmdBuffer& command)
{
    return static_cast<uint32_t>(command.GetConstStreamBuffer().Size());
}

// A stored received command in a buffer of exactly its content's size. Received datagrams all
// have the plain PLC layout (a protected command's outer frame is content), so that layout with
// the received header fields is the command again.
class StoredUdpCmdBuffer final : public UdpCmdBufferPlc {
public:
    explicit StoredUdpCmdBuffer(const IUdpCmdBuffer& received)
        : UdpCmdBufferPlc(ContentSize(received)), m_CapacityClass(CapacityClassFor(ContentSize(received)))
    {
        SetPacketNumber(received.GetPacketNumber());
        SetAckNumber(received.GetAckNumber());
        SetTag(received.GetTag());
        AddDeliveryFlags(received.GetDeliveryFlags());
        const CmdStreamBuffer& from = received.GetConstStreamBuffer();
        CmdStreamBuffer& to = GetStreamBuffer();
        if (from.Size() > 0)
            std::memcpy(to.Prepare(from.Size()), from.Data(), from.Size());
        to.Commit(from.Size());
    }
    uint32_t GetCapacity() const override { return m_CapacityClass; }

private:
    uint32_t m_CapacityClass;
};

CUDPReceiveCache::Buffer Compact(const CUDPReceiveCache::Buffer& command)
{
    const CmdStreamBuffer& content = command->GetConstStreamBuffer();
    if (content.Capacity() <= content.Size())
        return command;
    return std::make_shared<StoredUdpCmdBuffer>(*command);
}

// Runs its function when the scope ends, however it ends.
template <class Function>
struct OnExit {
    Function function;
    ~OnExit() { function(); }
};
template <class Function>
OnExit(Function) -> OnExit<Function>;

} // namespace

UdpPacketNumber CUDPReceiveCache::LocalNumberOf(const IUdpCmdBuffer& command) const
{
    return m_Behavior->GetLocalNumber(command);
}

void CUDPReceiveCache::RunSideEffects(IUdpCmdBuffer& command)
{
    if (m_Behavior)
        m_Behavior->ExecuteCCmdSideEffects(command);
}

bool CUDPReceiveCache::IsDeliveryAllowed() const
{
    const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock();
    return manager && DeliveryLevel() >= manager->GetHighestWaitingLevel();
}

bool CUDPReceiveCache::HasNextStored() const
{
    return !m_Entries.empty() && m_Entries.begin()->first == m_LastDelivered.number + 1;
}

bool CUDPReceiveCache::HasDeliverable() const
{
    return HasNextStored() && IsDeliveryAllowed();
}

void CUDPReceiveCache::ReportState()
{
    const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock();
    if (!manager)
        return;
    const bool ready = HasNextStored();
    if (ready != m_ReportedReady) {
        manager->SetReady(*this, ready);
        m_ReportedReady = ready;
    }
    std::optional<uint32_t> start;
    if (m_LastDelivered.none && !m_Entries.empty() && StartsAtFirstStored())
        if (const UdpPacketNumber packet = m_Entries.begin()->second.command->GetPacketNumber(); !packet.none)
            start = packet.number;
    if (start != m_ReportedStart) {
        manager->SetWaitingToStart(*this, m_ReportedStart, start);
        m_ReportedStart = start;
    }
}

void CUDPReceiveCache::SetLastDelivered(UdpPacketNumber lastDelivered)
{
    m_LastDelivered = lastDelivered;
    ReportState();
}

void CUDPReceiveCache::StartAtFirstStored()
{
    if (m_Entries.empty() || !m_LastDelivered.none)
        return;
    SetLastDelivered({m_Entries.begin()->first - 1, false});
}

CUDPReceiveCache::Buffer CUDPReceiveCache::DeliverNext()
{
    if (m_Entries.empty())
        return nullptr;
    OnExit report{[this] { ReportState(); }};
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
    const UdpPacketNumber number = LocalNumberOf(*command);
    // Nothing to order by: it goes on as it came, and the count stays where it is.
    if (number.none) {
        RunSideEffects(*command);
        return command;
    }
    OnExit report{[this] { ReportState(); }};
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
    RD_LOG_LIMITED_IF(m_LogLimiter.get(), L"DeliverOrCache delivered", rdhelper::LogLevel::Info,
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

bool CUDPReceiveCache::Add(uint32_t number, const Buffer& received)
{
    if (!FitsStoredRange(number)) {
        RD_LOG_LIMITED_IF(m_LogLimiter.get(), L"DeliverOrCache range", rdhelper::LogLevel::Info,
                          boost::wformat(L"PLC - DeliverOrCache: localID=%1% out of the cache's range, dropped") %
                              number);
        return false;
    }
    OnExit report{[this] { ReportState(); }};
    const Buffer command = Compact(received);
    const uint32_t size = ContentSize(*command);
    const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock();
    const auto held = m_Entries.find(number);
    // A replaced entry hands its count over to the new one; the cache's own share counts while
    // it holds anything.
    const uint64_t before = held == m_Entries.end() ? 0 : uint64_t(held->second.size) + CReceiveCacheManager::kEntryCost;
    const uint64_t after = uint64_t(size) + CReceiveCacheManager::kEntryCost +
                           (m_Entries.empty() ? CReceiveCacheManager::kCacheCost : 0);
    if (manager && after > before && !manager->Reserve(after - before))
        return false;
    if (manager && after < before)
        manager->Release(before - after);
    if (held == m_Entries.end()) {
        m_Entries.emplace(number, Entry{command, size});
    } else {
        m_CachedBytes -= held->second.size;
        held->second = {command, size};
    }
    m_CachedBytes += size;
    if (m_Behavior)
        m_Behavior->OnCached(*command);
    if (manager)
        manager->RegisterWaiting(weak_from_this(), DeliveryLevel());
    if (m_CachedBytes > kReportSize)
        RD_LOG_LIMITED_IF(m_LogLimiter.get(), L"Add size of Cache", rdhelper::LogLevel::Warning,
                          boost::wformat(L"CUDPReceiveCache::Add(): (%1%|%2%) size of Cache is %3%") %
                              m_LastDelivered.number % number % m_CachedBytes);
    return true;
}

void CUDPReceiveCache::Erase(Entries::iterator entry)
{
    m_CachedBytes -= entry->second.size;
    m_LastDelivered = {entry->first, false};
    uint64_t cost = uint64_t(entry->second.size) + CReceiveCacheManager::kEntryCost;
    m_Entries.erase(entry);
    const std::shared_ptr<CReceiveCacheManager> manager = m_Manager.lock();
    if (!manager)
        return;
    if (m_Entries.empty())
        cost += CReceiveCacheManager::kCacheCost;
    manager->Release(cost);
    if (m_Entries.empty())
        manager->UnregisterWaiting(weak_from_this(), DeliveryLevel());
}

uint32_t CUDPReceiveCache::EraseBefore(uint32_t number)
{
    uint32_t count = 0;
    while (!m_Entries.empty() && SequenceBefore(m_Entries.begin()->first, number)) {
        Erase(m_Entries.begin());
        ++count;
    }
    if (count > 0)
        ReportState();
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
