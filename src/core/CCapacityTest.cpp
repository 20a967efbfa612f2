#include "core/CCapacityTest.h"

#include "core/BandwidthProbeRecord.h"
#include "core/CBandwidthEstimator.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"

#include <boost/format.hpp>

#include <limits>
#include <vector>

namespace rdhelper {

CCapacityTest::CCapacityTest(CBandwidthEstimator& estimator, uint32_t packetSize, uint32_t packetOverhead)
    : CMedianFilteredResultsTest(estimator), m_packetSize(packetSize), m_packetOverhead(packetOverhead)
{
}

void CCapacityTest::SendProbe()
{
    const uint32_t count = HasResult() ? BurstSizeWithResult : BurstSize;
    BandwidthProbeRecord probe;
    probe.testId = BandwidthProbeRecord::TestIdCapacity;
    std::vector<CCommand> burst;
    burst.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        probe.phase = i == 0               ? BandwidthProbeRecord::PhaseFirst
                      : i == count - 1     ? BandwidthProbeRecord::PhaseLast
                                           : BandwidthProbeRecord::PhaseMiddle;
        burst.push_back(probe.ToCommand(m_packetSize));
    }
    Estimator().SendTestPackets(burst);
}

void CCapacityTest::HandleProbe(const BandwidthProbeRecord& probe)
{
    const uint64_t now = GetMonotonicMicroseconds();
    if (probe.phase & BandwidthProbeRecord::PhaseFirst) {
        m_firstArrival = now;
    } else if (probe.phase & BandwidthProbeRecord::PhaseLast) {
        m_lastArrival = now;
        BandwidthProbeRecord reply;
        reply.testId = BandwidthProbeRecord::TestIdCapacity;
        reply.reply = 1;
        reply.elapsedMicroseconds = now - m_firstArrival;
        Estimator().SendTestPacket(reply.ToCommand());
    }
}

// The far end timed the gaps behind the first probe: one less than the burst, eight bits a byte.
void CCapacityTest::HandleReply(const BandwidthProbeRecord& reply)
{
    const uint32_t bitsPerGap = HasResult() ? 8 * (BurstSizeWithResult - 1) : 8 * (BurstSize - 1);
    const uint32_t bits = (m_packetSize + m_packetOverhead) * bitsPerGap;
    uint32_t sample = 0;
    if (reply.elapsedMicroseconds != 0) {
        const double kbits = double(bits) / double(reply.elapsedMicroseconds) * 1000.0;
        // The elapsed time comes from the far end; a tiny one must not overflow the conversion.
        constexpr double Largest = double(std::numeric_limits<uint32_t>::max());
        sample = kbits >= Largest ? std::numeric_limits<uint32_t>::max() : uint32_t(kbits);
    }
    AddSample(sample);
}

bool CCapacityTest::ShouldContinue() const
{
    const uint32_t value = GetResult().value;
    if (value >= 1 && value <= LowCapacityKbits && GetSampleCount() >= 2) {
        RD_LOG(LogLevel::Info,
               boost::wformat(L"Aborting Capacity test, low capacity detected (%1% kbit/s).") % value);
        return false;
    }
    return true;
}

} // namespace rdhelper
