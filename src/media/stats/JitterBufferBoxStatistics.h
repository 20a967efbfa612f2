// Counts a jitter buffer's answers to playback requests over one statistics period: the result
// of every get, the target size and fill at each, and the runs of gaps and deletions; writes the
// box-statistics block of the buffer's report. No lock: the buffer calls it under its own.
#pragma once

#include "media/stats/Histogram.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace rdmultimedia {

// What a jitter buffer answered to one get, as its trace files name the values.
namespace JitterBufferGetResult {
constexpr int ResultSourcePacket = 0;
constexpr int ResultEmptyReasonEmptyBuffer = 1;
constexpr int ResultNextSourcePacketReasonMissingSourcePacket = 2;
constexpr int ResultEmptyReasonMissingSourcePacket = 3;
constexpr int ResultEmptyReasonInsertion = 4;
constexpr int ResultEmptyReasonStatusRampingUp = 5;
constexpr int ResultEmptyReasonStatusShut = 6;
} // namespace JitterBufferGetResult

class JitterBufferBoxStatistics {
public:
    // Results above this one are counted here.
    static constexpr int kLastCountedResult = 7;

    JitterBufferBoxStatistics();

    void OnGet(int result, uint32_t deletedSinceLastGet, uint32_t targetSize, uint32_t bufferedCount);
    // Also true when there was no get at all.
    bool AllGetsShut() const;
    void Report(const std::wstring& prefix, bool detailed) const;
    void Reset();

    uint32_t GetGets() const { return m_gets; }
    uint32_t GetResultCount(int result) const { return m_resultCounts[std::size_t(Slot(result))]; }
    uint32_t GetLongestGapTrain() const { return m_longestGapTrain; }
    uint32_t GetLongestDeletionTrain() const { return m_longestDeletionTrain; }
    const Histogram<int>& GetGapTrains() const { return m_gapTrains; }
    const Histogram<int>& GetDeletionTrains() const { return m_deletionTrains; }

private:
    static int Slot(int result) { return result < 0 ? kLastCountedResult : std::min(result, kLastCountedResult); }

    uint32_t m_gets = 0;
    std::array<uint32_t, kLastCountedResult + 1> m_resultCounts{};
    uint32_t m_currentGapTrain = 0;
    uint32_t m_longestGapTrain = 0;
    uint32_t m_longestDeletionTrain = 0;
    Histogram<int> m_gapTrains;
    Histogram<int> m_deletionTrains;
    Histogram<int> m_targetSizes;
    Histogram<int> m_bufferedWindows;
};

} // namespace rdmultimedia
