#include "core/CRoundTripTimeTest.h"

#include "core/BandwidthProbeRecord.h"
#include "core/CBandwidthEstimator.h"
#include "core/CCommand.h"
#include "core/PlatformWrappers.h"

#include <algorithm>
#include <optional>

namespace rdhelper {

void CRoundTripTimeTest::SendProbe()
{
    BandwidthProbeRecord probe;
    probe.testId = BandwidthProbeRecord::TestIdRoundTrip;
    {
        std::lock_guard lock(m_sentMutex);
        probe.sequence = ++m_sequence;
        m_sent[m_next] = {probe.sequence, GetMonotonicMicroseconds()};
        m_next = (m_next + 1) % SentProbesKept;
        m_sentCount = std::min(m_sentCount + 1, SentProbesKept);
    }
    Estimator().SendTestPacket(probe.ToCommand());
}

void CRoundTripTimeTest::HandleProbe(const BandwidthProbeRecord& probe)
{
    BandwidthProbeRecord reply;
    reply.testId = BandwidthProbeRecord::TestIdRoundTrip;
    reply.reply = 1;
    reply.sequence = probe.sequence;
    Estimator().SendTestPacket(reply.ToCommand());
}

void CRoundTripTimeTest::HandleReply(const BandwidthProbeRecord& reply)
{
    const uint64_t now = GetMonotonicMicroseconds();
    std::optional<uint64_t> sentAt;
    {
        std::lock_guard lock(m_sentMutex);
        const uint32_t oldest = m_sentCount < SentProbesKept ? 0 : m_next;
        for (uint32_t i = 0; i < m_sentCount && !sentAt; ++i) {
            const SentProbe& entry = m_sent[(oldest + i) % SentProbesKept];
            if (entry.sequence == reply.sequence)
                sentAt = entry.sentAt;
        }
    }
    if (sentAt)
        AddSample(uint32_t(now) - uint32_t(*sentAt));
}

} // namespace rdhelper
