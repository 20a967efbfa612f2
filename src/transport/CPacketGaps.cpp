#include "transport/CPacketGaps.h"

#include "core/PlatformWrappers.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace rdasiolib {

uint64_t CPacketGaps::GetCurrentTime() const
{
    return rdhelper::GetMonotonicMilliseconds();
}

CPacketGaps::Runs::iterator CPacketGaps::Find(uint32_t number)
{
    auto after = m_Runs.upper_bound(number);
    if (after == m_Runs.begin())
        return m_Runs.end();
    const auto run = std::prev(after);
    return SequenceBefore(run->second.last, number) ? m_Runs.end() : run;
}

uint32_t CPacketGaps::LinkAge(uint32_t start, uint32_t requested, uint32_t recorded, uint32_t older)
{
    uint32_t slot = m_FreeAges;
    if (slot != kNoSlot) {
        m_FreeAges = m_Ages[slot].newer;
    } else {
        slot = static_cast<uint32_t>(m_Ages.size());
        m_Ages.push_back({});
    }
    const uint32_t newer = older == kNoSlot ? m_Oldest : m_Ages[older].newer;
    m_Ages[slot] = {start, requested, recorded, older, newer};
    (older == kNoSlot ? m_Oldest : m_Ages[older].newer) = slot;
    (newer == kNoSlot ? m_Newest : m_Ages[newer].older) = slot;
    return slot;
}

void CPacketGaps::UnlinkAge(uint32_t slot)
{
    const AgeSlot age = m_Ages[slot];
    (age.older == kNoSlot ? m_Oldest : m_Ages[age.older].newer) = age.newer;
    (age.newer == kNoSlot ? m_Newest : m_Ages[age.newer].older) = age.older;
}

void CPacketGaps::Stamp(uint32_t slot, uint32_t now)
{
    UnlinkAge(slot);
    m_Ages[slot] = {m_Ages[slot].start, now, m_Ages[slot].recorded, m_Newest, kNoSlot};
    (m_Newest == kNoSlot ? m_Oldest : m_Ages[m_Newest].newer) = slot;
    m_Newest = slot;
}

void CPacketGaps::FreeAge(uint32_t slot)
{
    UnlinkAge(slot);
    m_Ages[slot].newer = m_FreeAges;
    m_FreeAges = slot;
}

void CPacketGaps::GiveUp(uint32_t slot)
{
    m_Runs.find(m_Ages[slot].start)->second.slot = kNoSlot;
    FreeAge(slot);
    ++m_GivenUp;
}

CPacketGaps::Runs::iterator CPacketGaps::SplitAt(Runs::iterator run, uint32_t number)
{
    if (run->first == number)
        return run;
    // Requested when the head was: listed beside it; given up with it.
    const uint32_t slot = run->second.slot;
    const Run tail{run->second.last, false,
                   slot == kNoSlot ? kNoSlot : LinkAge(number, m_Ages[slot].requested, m_Ages[slot].recorded, slot)};
    run->second.last = number - 1;
    return m_Runs.emplace_hint(std::next(run), number, tail);
}

void CPacketGaps::EraseRun(Runs::iterator run)
{
    if (run->second.slot != kNoSlot)
        FreeAge(run->second.slot);
    m_Runs.erase(run);
}

template <class Visit>
void CPacketGaps::VisitUnrecorded(uint32_t first, uint64_t count, Visit&& visit)
{
    uint32_t at = first;
    for (uint64_t left = count; left > 0;) {
        const auto next = m_Runs.upper_bound(at);
        if (next != m_Runs.begin()) {
            const auto held = std::prev(next);
            if (!SequenceBefore(held->second.last, at)) {
                const uint64_t covered = std::min<uint64_t>(left, uint64_t(held->second.last - at) + 1);
                left -= covered;
                at += static_cast<uint32_t>(covered);
                continue;
            }
        }
        uint32_t end = at + static_cast<uint32_t>(left - 1);
        if (next != m_Runs.end() && !SequenceBefore(end, next->first))
            end = next->first - 1;
        visit(at, end, next);
        const uint64_t added = uint64_t(end - at) + 1;
        left -= added;
        at += static_cast<uint32_t>(added);
    }
}

CPacketGaps::GapRange CPacketGaps::AddGaps(UdpPacketNumber first, UdpPacketNumber last)
{
    std::lock_guard held(m_Lock);
    if (SequenceBefore(last.number, first.number))
        return {first, last};
    const uint64_t count = uint64_t(last.number - first.number) + 1;
    if (count > kGapWindow)
        throw CPacketGapsException("CPacketGaps::AddGaps(): " + std::to_string(count) + " missing packets from " +
                                   std::to_string(first.number) + " exceed the window");
    // Mostly the range lies beyond every recorded number: one new run at the end.
    const bool beyond = m_Runs.empty() || SequenceBefore(m_Runs.rbegin()->second.last, first.number);
    std::size_t added = beyond ? 1 : 0;
    if (!beyond)
        VisitUnrecorded(first.number, count, [&](uint32_t, uint32_t, Runs::iterator) { ++added; });
    if (m_Runs.size() + added > kMaxRuns)
        throw CPacketGapsException("CPacketGaps::AddGaps(): missing packets from " + std::to_string(first.number) +
                                   " would make more than " + std::to_string(kMaxRuns) + " runs");
    // Numbers already recorded keep their older request time.
    const uint32_t now = static_cast<uint32_t>(GetCurrentTime());
    const auto record = [&](uint32_t at, uint32_t end, Runs::iterator next) {
        m_Runs.emplace_hint(next, at, Run{end, at == first.number && first.none, LinkAge(at, now, now, m_Newest)});
    };
    if (beyond)
        record(first.number, last.number, m_Runs.end());
    else
        VisitUnrecorded(first.number, count, record);
    return {first, last};
}

bool CPacketGaps::RemoveGap(uint32_t number, uint32_t* sinceRequested)
{
    std::lock_guard held(m_Lock);
    const auto found = Find(number);
    if (found == m_Runs.end())
        return false;
    if (sinceRequested)
        *sinceRequested = found->second.slot == kNoSlot
                              ? kGiveUpAge
                              : uint32_t(static_cast<uint32_t>(GetCurrentTime()) - m_Ages[found->second.slot].requested);
    const auto run = SplitAt(found, number);
    if (run->second.last != number)
        SplitAt(run, number + 1);
    EraseRun(run);
    return true;
}

UdpPacketNumber CPacketGaps::FirstGap() const
{
    std::lock_guard held(m_Lock);
    if (m_Runs.empty())
        return {0, true};
    return {m_Runs.begin()->first, m_Runs.begin()->second.firstIsNone};
}

bool CPacketGaps::HasGaps() const
{
    std::lock_guard held(m_Lock);
    return !m_Runs.empty();
}

uint64_t CPacketGaps::GetGivenUpCount() const
{
    std::lock_guard held(m_Lock);
    return m_GivenUp;
}

std::size_t CPacketGaps::GetRunCount() const
{
    std::lock_guard held(m_Lock);
    return m_Runs.size();
}

CPacketGaps::GapRanges CPacketGaps::GapRangesToReport(std::size_t maxRanges, uint32_t minimumAge)
{
    std::lock_guard held(m_Lock);
    return CollectGapRanges({0, true}, minimumAge, maxRanges);
}

CPacketGaps::GapRanges CPacketGaps::GapRangesToReportBefore(uint32_t number, std::size_t maxRanges,
                                                            uint32_t minimumAge)
{
    std::lock_guard held(m_Lock);
    return CollectGapRanges({number, false}, minimumAge, maxRanges);
}

CPacketGaps::GapRanges CPacketGaps::CollectGapRanges(const UdpPacketNumber& limit, uint32_t minimumAge,
                                                     std::size_t maxRanges)
{
    const uint32_t now = static_cast<uint32_t>(GetCurrentTime());
    const auto isDueSlot = [&](uint32_t slot) { return uint32_t(now - m_Ages[slot].requested) >= minimumAge; };
    const auto isDue = [&](const Run& run) { return run.slot != kNoSlot && isDueSlot(run.slot); };
    const auto beyondLimit = [&](uint32_t number) { return !limit.none && SequenceBefore(limit.number, number); };
    // The part of a run beyond the limit keeps its request time.
    const auto cutAtLimit = [&](Runs::iterator run) {
        if (!limit.none && SequenceBefore(limit.number, run->second.last))
            SplitAt(run, limit.number + 1);
    };

    GapRanges ranges;
    // A due run is stamped and joined by its due neighbours: one range, one run from now on.
    const auto report = [&](Runs::iterator run) {
        cutAtLimit(run);
        Stamp(run->second.slot, now);
        for (auto next = std::next(run); next != m_Runs.end() && next->first == run->second.last + 1 &&
                                         !beyondLimit(next->first) && isDue(next->second);
             next = std::next(run)) {
            cutAtLimit(next);
            run->second.last = next->second.last;
            AgeSlot& kept = m_Ages[run->second.slot];
            const uint32_t joined = m_Ages[next->second.slot].recorded;
            if (uint32_t(now - joined) > uint32_t(now - kept.recorded))
                kept.recorded = joined;
            EraseRun(next);
        }
        ranges.emplace_back(run->first, run->second.last);
    };

    // The due runs lead the age list: only they are looked at, and those too old are given up.
    std::size_t dueCount = 0;
    uint32_t firstNotDue = m_Oldest;
    while (firstNotDue != kNoSlot && isDueSlot(firstNotDue)) {
        const uint32_t slot = std::exchange(firstNotDue, m_Ages[firstNotDue].newer);
        if (uint32_t(now - m_Ages[slot].recorded) > kGiveUpAge)
            GiveUp(slot);
        else
            ++dueCount;
    }
    if (dueCount == 0 || maxRanges == 0)
        return ranges;
    if (dueCount <= maxRanges && dueCount >= m_Runs.size() / 4) {
        // Most are due: one walk in order is cheaper than finding each.
        for (auto run = m_Runs.begin(); run != m_Runs.end() && !beyondLimit(run->first); ++run)
            if (isDue(run->second))
                report(run);
        return ranges;
    }
    // Past the bound, those asked for longest ago lead the age list.
    std::vector<uint32_t> due;
    due.reserve(std::min(dueCount, maxRanges));
    for (uint32_t slot = m_Oldest; slot != firstNotDue && due.size() < maxRanges; slot = m_Ages[slot].newer)
        if (!beyondLimit(m_Ages[slot].start))
            due.push_back(m_Ages[slot].start);
    std::sort(due.begin(), due.end(), SerialLess());
    for (const uint32_t start : due)
        // Gone when it joined the run before it.
        if (const auto run = m_Runs.find(start); run != m_Runs.end())
            report(run);
    return ranges;
}

} // namespace rdasiolib
