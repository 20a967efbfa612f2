#include "transport/CTolerantReceiveCache.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "transport/IUdpCmdBuffer.h"

#include <boost/format.hpp>

namespace rdasiolib {

bool CTolerantReceiveCache::HasNextStored() const
{
    return !m_CurrentStart.none && m_Entries.contains(m_CurrentStart.number) &&
           !SequenceBefore(m_CurrentEnd.number, m_CurrentStart.number);
}

bool CTolerantReceiveCache::HasDeliverable() const
{
    return HasNextStored() && IsDeliveryAllowed();
}

CUDPReceiveCache::Buffer CTolerantReceiveCache::DeliverNext()
{
    if (m_CurrentStart.none)
        return nullptr;
    const auto entry = m_Entries.find(m_CurrentStart.number);
    if (entry == m_Entries.end())
        return nullptr;
    const auto report = [this](Buffer delivered) {
        ReportState();
        return delivered;
    };
    const uint32_t number = m_CurrentStart.number;
    if (number == m_CurrentEnd.number || SequenceBefore(m_CurrentEnd.number, number))
        m_CurrentStart = {0, true};
    else
        m_CurrentStart = {number + 1, false};
    m_LastDelivered = {number, false};
    // The piece stays stored; pruning or the behaviour's dropping removes it.
    Buffer command = entry->second.command;
    RunSideEffects(*command);
    return report(std::move(command));
}

CUDPReceiveCache::Buffer CTolerantReceiveCache::DeliverOrCache(const Buffer& command, bool)
{
    if (!m_Behavior)
        return command;
    const UdpPacketNumber number = LocalNumberOf(*command);
    if (number.none) {
        RunSideEffects(*command);
        return command;
    }
    const uint32_t n = number.number;
    // A piece that restarts the stream's count may lie behind the last delivered one.
    if (!m_LastDelivered.none && !SequenceBefore(m_LastDelivered.number, n) && !m_Behavior->RestartsCount(*command)) {
        RD_LOG_LIMITED_IF(m_LogLimiter.get(), L"DeliverOrCache delivered", rdhelper::LogLevel::Info,
                          boost::wformat(L"PLC - DeliverOrCache: localID=%1%, lastDelivered=%2%") % n %
                              m_LastDelivered.number);
        return nullptr;
    }
    const auto report = [this](Buffer delivered) {
        ReportState();
        return delivered;
    };
    // Nothing stored: what the marks and the current message name is gone.
    if (m_Entries.empty()) {
        m_MessageStarts.clear();
        m_MessageEnds.clear();
        m_CurrentStart = m_CurrentEnd = {0, true};
    }
    if (command->IsFirstPiece() && command->IsLastPiece()) {
        if (IsDeliveryAllowed()) {
            m_LastDelivered = number;
            return report(command);
        }
        if (Add(n, command))
            m_CurrentStart = m_CurrentEnd = number;
        DropStaleMarks();
        return report(nullptr);
    }
    if (!Add(n, command))
        return report(nullptr);
    if (command->IsFirstPiece())
        m_MessageStarts.insert(n);
    else if (command->IsLastPiece())
        m_MessageEnds.insert(n);
    DropStaleMarks();

    // The message this piece belongs to: the nearest start at or before it, the nearest end at or after.
    auto start = m_MessageStarts.upper_bound(n);
    const auto end = m_MessageEnds.lower_bound(n);
    if (start != m_MessageStarts.begin() && end != m_MessageEnds.end()) {
        const uint32_t s = *std::prev(start);
        const uint32_t e = *end;
        if (!SequenceBefore(e, s) && IsComplete(s, e)) {
            m_CurrentStart = {s, false};
            m_CurrentEnd = {e, false};
            if (HasDeliverable()) {
                m_MessageStarts.erase(s);
                m_MessageEnds.erase(e);
                return report(DeliverNext());
            }
        }
    }
    Prune();
    return report(nullptr);
}

bool CTolerantReceiveCache::IsComplete(uint32_t start, uint32_t end) const
{
    const uint32_t steps = end - start;
    if (steps >= m_Entries.size())
        return false;
    auto entry = m_Entries.find(start);
    for (uint32_t i = 0; i <= steps; ++i, ++entry)
        if (entry == m_Entries.end() || entry->first != start + i)
            return false;
    return true;
}

void CTolerantReceiveCache::DropStaleMarks()
{
    if (m_Entries.empty()) {
        m_MessageStarts.clear();
        m_MessageEnds.clear();
        return;
    }
    const uint32_t first = m_Entries.begin()->first;
    std::erase_if(m_MessageStarts, [first](uint32_t n) { return SequenceBefore(n, first); });
    std::erase_if(m_MessageEnds, [first](uint32_t n) { return SequenceBefore(n, first); });
}

void CTolerantReceiveCache::Prune()
{
    if (m_Entries.size() <= kPruneCount)
        return;
    const uint32_t limit = m_Entries.begin()->first + kPruneWindow;
    // Up to and including the first entry at or beyond the limit.
    while (!m_Entries.empty()) {
        const uint32_t number = m_Entries.begin()->first;
        Erase(m_Entries.begin());
        if (!SequenceBefore(number, limit))
            break;
    }
    DropStaleMarks();
}

} // namespace rdasiolib
