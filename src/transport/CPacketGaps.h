// The packet numbers that the packet-loss control of a UDP connection knows to be missing, each
// with the time it was last asked for. Missing numbers are kept as runs of consecutive numbers
// that share a request time, so a jump far ahead costs one run, not one record per number; a
// range wider than the gap window, or one that would make more runs than a partner can have in
// flight, is refused as a protocol error. The runs are also listed by request time, so a report
// looks only at the runs that are due, and a report of at most so many ranges takes the ones
// asked for longest ago: each run has its turn however many there are. A run missing for longer
// than a partner that still sends could leave it is given up: it stays recorded, but is asked for
// no more. Every operation holds the lock for its whole run; the loss control calls them on the
// connection's strand and its gap timer.
#pragma once

#include "core/CException.h"
#include "transport/UdpPacketNumber.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace rdasiolib {

// A partner's numbers lie further ahead than the gap window allows.
class CPacketGapsException : public rdhelper::CException {
public:
    explicit CPacketGapsException(std::string text) : CException(KindGeneral, std::move(text)) {}
};

class CPacketGaps {
public:
    // Both ends inclusive.
    using GapRange = std::pair<UdpPacketNumber, UdpPacketNumber>;
    using GapRanges = std::vector<std::pair<uint32_t, uint32_t>>;

    // Far beyond what a sender's window can put in flight, far below half the number space,
    // where serial order stops being an order.
    static constexpr uint32_t kGapWindow = 1u << 20;
    // A partner's send cache of 40960 bytes holds at most 40960 / 5 packets, and at most every
    // other one of those can start a run of missing numbers.
    static constexpr std::size_t kMaxRuns = 4096;
    static constexpr uint32_t kReportAge = 300;
    static constexpr uint32_t kReportBeforeAge = 30;
    static constexpr std::size_t kAllRanges = SIZE_MAX;
    // Beyond the time a UDP heartbeat may stay away, which ends a path that carries nothing.
    static constexpr uint32_t kGiveUpAge = 20000;

    CPacketGaps() = default;
    virtual ~CPacketGaps() = default;
    CPacketGaps(const CPacketGaps&) = delete;
    CPacketGaps& operator=(const CPacketGaps&) = delete;

    // Records every number from first to last not yet recorded, requested now; nothing when
    // first follows last. The range comes back unchanged. Throws CPacketGapsException, recording
    // nothing, when the range holds more than kGapWindow numbers or would make the runs more
    // than kMaxRuns.
    GapRange AddGaps(UdpPacketNumber first, UdpPacketNumber last);
    // True when the number was recorded; it is not any more. With `sinceRequested`, the
    // milliseconds since the number was last asked for.
    bool RemoveGap(uint32_t number, uint32_t* sinceRequested = nullptr);
    // The lowest recorded number; 0 with the none flag when nothing is recorded.
    UdpPacketNumber FirstGap() const;
    bool HasGaps() const;
    // The runs of recorded numbers last requested at least `minimumAge` ms ago, at most
    // `maxRanges` of them (those requested longest ago); they count as requested now. Runs first
    // recorded more than kGiveUpAge ago are given up on the way.
    GapRanges GapRangesToReport(std::size_t maxRanges = kAllRanges, uint32_t minimumAge = kReportAge);
    // The same among the numbers up to and including `number`.
    GapRanges GapRangesToReportBefore(uint32_t number, std::size_t maxRanges = kAllRanges,
                                      uint32_t minimumAge = kReportBeforeAge);
    // Runs given up so far.
    uint64_t GetGivenUpCount() const;

    // How many runs hold the recorded numbers.
    std::size_t GetRunCount() const;

protected:
    // Monotonic milliseconds; the low 32 bits are kept.
    virtual uint64_t GetCurrentTime() const;

private:
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    struct Run {
        uint32_t last;
        bool firstIsNone;
        // The run's place in the age list, which holds its times; kNoSlot once given up.
        uint32_t slot;
    };
    using Runs = std::map<uint32_t, Run, SerialLess>;
    // The age list: the runs, the least recently requested first, linked through slots that are
    // reused, so that keeping the order costs no allocation.
    struct AgeSlot {
        uint32_t start;
        uint32_t requested;
        // When the run's numbers were found missing (of runs joined, the earliest).
        uint32_t recorded;
        uint32_t older;
        uint32_t newer;
    };

    // The run holding the number, or end.
    Runs::iterator Find(uint32_t number);
    // Splits a run so that a run starts at `number`, which it holds; the run starting there.
    Runs::iterator SplitAt(Runs::iterator run, uint32_t number);
    // visit(first, last, hint) for each stretch of the range no run holds, in order.
    template <class Visit>
    void VisitUnrecorded(uint32_t first, uint64_t count, Visit&& visit);
    void EraseRun(Runs::iterator run);
    GapRanges CollectGapRanges(const UdpPacketNumber& limit, uint32_t minimumAge, std::size_t maxRanges);

    // A slot for the run, linked in after `older` (kNoSlot: as the oldest).
    uint32_t LinkAge(uint32_t start, uint32_t requested, uint32_t recorded, uint32_t older);
    void UnlinkAge(uint32_t slot);
    void FreeAge(uint32_t slot);
    // The slot's run leaves the age list for good.
    void GiveUp(uint32_t slot);
    // The slot's run was requested now: it becomes the newest.
    void Stamp(uint32_t slot, uint32_t now);

    mutable std::mutex m_Lock;
    Runs m_Runs;
    std::vector<AgeSlot> m_Ages;
    uint32_t m_Oldest = kNoSlot;
    uint32_t m_Newest = kNoSlot;
    uint32_t m_FreeAges = kNoSlot;
    uint64_t m_GivenUp = 0;
};

} // namespace rdasiolib
