#include "media/stats/JitterBufferBoxStatistics.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace rdmultimedia {

namespace R = JitterBufferGetResult;

namespace {

// Histogram values are ints; sizes a buffer reports beyond that count at the largest.
int BoxValue(uint32_t value) { return int(std::min<uint32_t>(value, uint32_t(std::numeric_limits<int>::max()))); }

void WriteBoxLine(const boost::wformat& line) { rdhelper::Log(line, rdhelper::LogLevel::Info); }

void WriteSummary(const std::wstring& prefix, const wchar_t* what, const Histogram<int>& histogram)
{
    const auto summary = histogram.GetMinMaxMeanStdDev();
    WriteBoxLine(boost::wformat(L"%s  %s: (min/avg/max, stddev) = (%d / %2.2lf / %d, %2.2lf)") % prefix % what % summary.minimum %
          summary.mean % summary.maximum % summary.standardDeviation);
}

} // namespace

JitterBufferBoxStatistics::JitterBufferBoxStatistics()
{
    for (Histogram<int>* histogram : {&m_gapTrains, &m_deletionTrains, &m_targetSizes, &m_bufferedWindows})
        histogram->SetBinWidth(1);
    Reset();
}

void JitterBufferBoxStatistics::OnGet(int result, uint32_t deleted, uint32_t target, uint32_t buffered)
{
    ++m_gets;
    ++m_resultCounts[std::size_t(Slot(result))];
    m_targetSizes.Add(BoxValue(target));
    m_bufferedWindows.Add(BoxValue(buffered));
    if (result != R::ResultEmptyReasonStatusShut && deleted != 0)
        m_deletionTrains.Add(BoxValue(deleted), deleted);
    if (result == R::ResultEmptyReasonEmptyBuffer || result == R::ResultEmptyReasonInsertion) {
        // A running train stands as L samples at value L: take its old count back first.
        if (m_currentGapTrain != 0) {
            m_gapTrains.Remove(BoxValue(m_currentGapTrain), m_currentGapTrain);
            ++m_currentGapTrain;
        } else {
            m_currentGapTrain = 1;
        }
        m_longestGapTrain = std::max(m_longestGapTrain, m_currentGapTrain);
        m_gapTrains.Add(BoxValue(m_currentGapTrain), m_currentGapTrain);
    } else {
        m_currentGapTrain = 0;
    }
    m_longestDeletionTrain = std::max(m_longestDeletionTrain, deleted);
}

bool JitterBufferBoxStatistics::AllGetsShut() const { return m_resultCounts[R::ResultEmptyReasonStatusShut] == m_gets; }

void JitterBufferBoxStatistics::Report(const std::wstring& prefix, bool detailed) const
{
    if (m_gets == 0 || rdhelper::GetLogLevel() > rdhelper::LogLevel::Info)
        return;
    const auto& r = m_resultCounts;
    WriteBoxLine(boost::wformat(L"%sJitter buffer box statistics (#gets=%d): -------------------") % prefix % m_gets);
    // In double: counters near their limit must not wrap in the sum.
    const double streamed = double(r[0]) + double(r[1]) + double(r[2]) + double(r[3]) + double(r[4]);
    if (streamed != 0) {
        WriteBoxLine(boost::wformat(L"%s  Streaming quality: gap-packets=%2.2lf%%, deleted-packets=%2.2lf%%, longest gap-train=%d, "
                             L"longest deletion-train=%d") %
              prefix % ((double(r[1]) + double(r[2]) + double(r[3]) + double(r[4])) / streamed * 100) %
              (double(m_deletionTrains.GetSampleCount()) / streamed * 100) % m_longestGapTrain % m_longestDeletionTrain);
    }
    const auto share = [this](uint32_t count) { return double(count) * 100.0 / double(m_gets); };
    WriteBoxLine(boost::wformat(L"%s  Interface results: is-shut=%2.2lf%%, original=%2.2lf%%, is-empty=%2.2lf%%, "
                         L"missing-next-available = %2.2lf%%, missing = %2.2lf%%, inserted=%2.2lf%%, is-rampingup=%2.2lf%%") %
          prefix % share(r[6]) % share(r[0]) % share(r[1]) % share(r[2]) % share(r[3]) % share(r[4]) % share(r[5]));
    if (detailed) {
        WriteBoxLine(boost::wformat(L"%s  Gap-packets-count by gap-train length: %s") % prefix % m_gapTrains.ToString());
        WriteBoxLine(boost::wformat(L"%s  Deleted-packets-count by deletion-train length: %s") % prefix % m_deletionTrains.ToString());
    }
    WriteSummary(prefix, L"Targetsize", m_targetSizes);
    if (detailed)
        WriteBoxLine(boost::wformat(L"%s  Targetsizes: %s") % prefix % m_targetSizes.ToString());
    WriteSummary(prefix, L"Buffered-window lengths", m_bufferedWindows);
    if (detailed)
        WriteBoxLine(boost::wformat(L"%s  Buffered-window lengths: %s") % prefix % m_bufferedWindows.ToString());
}

void JitterBufferBoxStatistics::Reset()
{
    m_gets = 0;
    m_currentGapTrain = 0;
    m_longestGapTrain = 0;
    m_longestDeletionTrain = 0;
    m_resultCounts.fill(0);
    for (Histogram<int>* histogram : {&m_gapTrains, &m_deletionTrains, &m_targetSizes, &m_bufferedWindows})
        histogram->Clear();
}

} // namespace rdmultimedia
