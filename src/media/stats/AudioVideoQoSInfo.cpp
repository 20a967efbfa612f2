/*
 * OnAcknowledgement stores the newest sequence and its time; CheckTimeout compares that time with
 * the present and marks the connection invalid once the gap is too long. A time-out needs a prior
 * acknowledgement, so a new or restarted watch, or one whose acknowledgements were just suspended,
 * declares none until the next one arrives.
 */
#include "media/stats/AudioVideoQoSInfo.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

// As the session's log lines write a participant: "[high,low]".
std::wstring QoSParticipantText(const rdhelper::ParticipantIdentifier& participant)
{
    return (boost::wformat(L"[%1%,%2%]") % uint32_t(participant.GetHigh()) % participant.GetLow()).str();
}

} // namespace

AudioVideoQoSInfo::AudioVideoQoSInfo(const rdhelper::ParticipantIdentifier& participant) : m_participant(participant)
{
    frameHistory.GetHistogram().SetBinWidth(1);
    frameHistory.GetHistogram().SetUnit(L"frames");
    frameHistory.SetCapacity(int(kFrameHistoryWindow));
}

// The watch works in unsigned 32-bit milliseconds, so differences stay right across a wrap.
uint32_t AudioVideoQoSInfo::Now() { return uint32_t(rdplatform::MonotonicClock::NowMilliseconds()); }

void AudioVideoQoSInfo::OnAcknowledgement(uint32_t sequence, uint32_t nowMilliseconds)
{
    // A late or repeated acknowledgement does not refresh the time. Sequence 0 is dropped too, as
    // m_lastAckSequence starts at 0.
    if (sequence <= m_lastAckSequence)
        return;
    m_acknowledged = true;
    if (!m_connectionValid)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"QoS: connection to %1% is back") % QoSParticipantText(m_participant));
    m_connectionValid = true;
    m_lastAckSequence = sequence;
    m_lastAckTime = nowMilliseconds;
}

void AudioVideoQoSInfo::CheckTimeout(uint32_t sequence, uint32_t nowMilliseconds)
{
    m_lastCheckedSequence = sequence;
    // Unsigned subtraction: a last acknowledgement at 4294967290 and a present time of 10 give 16
    // ms.
    m_sinceLastAckMs = nowMilliseconds - m_lastAckTime;
    if (!m_acknowledged || m_sinceLastAckMs <= kTimeoutMs)
        return;
    if (m_connectionValid)
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"QoS: Invalid connection to %1% due to timeout, last ack %2% ms") %
                                             QoSParticipantText(m_participant) % m_sinceLastAckMs);
    m_connectionValid = false;
}

void AudioVideoQoSInfo::RestartWatch()
{
    // m_lastAckSequence is kept, so sequences must go on rising after a restart.
    m_measurementValid = false;
    m_acknowledged = false;
    m_connectionValid = true;
}

void AudioVideoQoSInfo::SetAcksSuspended(bool suspended)
{
    m_acksSuspended = suspended;
    if (suspended)
        m_acknowledged = false;
}

} // namespace rdmultimedia
