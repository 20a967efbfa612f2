// The order in which a voice stream's packets arrive: the differences between consecutive stamps
// in a histogram, and whether the stream stayed gapless and ordered since the last report. The
// jitter buffer feeds it every packet's stamp and writes its report with each statistics block.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/stats/Histogram.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rdmultimedia {

class ArrivalSequenceStatistics {
public:
    // The deltas counted one bin each: -kDeltaRange to kDeltaRange.
    static constexpr int kDeltaRange = 1000;

    ArrivalSequenceStatistics();

    // Disabling forgets the last stamp, so that no difference spans the pause.
    void SetEnabled(bool enabled);
    void AddStamp(int32_t stamp);
    // Three lines at level 100; then both flags start true again and the histogram empties.
    void WriteReport(const std::wstring& prefix);

    bool IsGapless() const { return m_gapless; }
    bool IsOrdered() const { return m_ordered; }
    const Histogram<int>& GetDeltas() const { return m_deltas; }

private:
    bool m_enabled = false;
    std::optional<int32_t> m_lastStamp;
    Histogram<int> m_deltas;
    // Both false until the first report: the first report shows 0 and 0.
    bool m_gapless = false;
    bool m_ordered = false;
    rdhelper::LogRepeatLimiter m_lineLimiter;
};

} // namespace rdmultimedia
