#include "media/audio/JitterBufferB.h"

#include "core/Logging.h"
#include "media/stats/HistogramStatistics.h"
#include "media/stats/JitterBufferObserver.h"
#include "media/voip/VoIPLogging.h"
#include "platform/MonotonicClock.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace rdmultimedia {

namespace {

constexpr size_t kQueueInitialCapacity = 10;
constexpr size_t kStatisticsNameLength = 120;

uint32_t FramesOf(double ms, double frameLengthMs)
{
    if (!(frameLengthMs > 0))
        return 0;
    const double frames = std::trunc(ms / frameLengthMs);
    return frames >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(std::max(frames, 0.0));
}

// The frame length comes with the partner's stream description: every count derived from it
// (the window sizes above all) stays within what a voice codec's frames can be.
double BufferFrameLength(double ms)
{
    if (!std::isfinite(ms))
        return 20.0;
    return std::clamp(ms, 2.5, 1000.0);
}

JitterBufferB::RandomSource DefaultCoin()
{
    auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
    return [engine] { return uint32_t(std::uniform_int_distribution<uint32_t>(0, 2147483647u)(*engine)); };
}

bool FewDropsSetting()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::MultiMedia_AudioJBModeFewDrops);
}

} // namespace

JitterBufferB::JitterBufferB(double frameLengthMs, Sources sources)
    : m_frameLengthMs(BufferFrameLength(frameLengthMs)), m_queue(kQueueInitialCapacity), m_sources(std::move(sources)),
      m_estimator(m_frameLengthMs), m_limiter([this] { return m_logPrefix + L"JitterBuffer"; })
{
    const double length = m_frameLengthMs;
    if (!m_sources.now)
        m_sources.now = [] { return rdplatform::MonotonicClock::NowMicroseconds(); };
    if (!m_sources.random)
        m_sources.random = DefaultCoin();
    m_estimator.SetStreamInfo(false, false);
    SetMinimumTargetSize(FramesOf(20, length) + 1);
    m_maxBufferedFrames = std::max(FramesOf(20000, length), 1u);
    m_forcedShrinkThreshold = length <= 30 ? FramesOf(2000, length) : 0;
    m_latencyWindowSize = FramesOf(10000, length);
    m_switcher.SetHandler([this](bool open) { OnSwitch(open); });
    m_latencies.SetCapacity(int(std::min<uint32_t>(m_latencyWindowSize, INT32_MAX)));
    m_latencies.GetHistogram().SetBinWidth(1);
    m_latencies.GetHistogram().Reset();
    m_periods.Configure(500);
    m_verboseLogging = rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose;
    m_estimatorLogging = IsJitterLoggingEnabled();
    if (IsJitterBufferBehaviourLoggingEnabled())
        m_observer = std::make_unique<JitterBufferObserver>();
    m_estimator.SetFewDropsMode(FewDropsSetting() ? 1 : 0);
}

JitterBufferB::~JitterBufferB() = default;

uint64_t JitterBufferB::Now() const { return m_sources.now(); }

void JitterBufferB::EmptyQueue()
{
    m_queue.clear();
    m_started = false;
    m_hasLastPut = false;
    m_lastPutStamp = -1;
    m_latencies.Clear();
    m_periods.Clear();
}

void JitterBufferB::Reset()
{
    std::lock_guard lock(m_mutex);
    m_switcher.Reset();
    m_estimator.Reset();
    EmptyQueue();
}

uint32_t JitterBufferB::SetMinimumTargetSize(uint32_t frames)
{
    m_minTargetSize = frames;
    m_targetSize = std::max(m_targetSize, frames);
    return frames;
}

void JitterBufferB::OnSwitch(bool open)
{
    m_estimator.OnSenderStatus(open);
    m_arrivalFrequency.SetEnabled(open);
    m_arrivalSequence.SetEnabled(open);
    if (open) {
        if (m_state == JitterBufferState::Shut || m_state == JitterBufferState::Closing) {
            EmptyQueue();
            m_state = JitterBufferState::RampingUp;
        }
    } else {
        m_state = JitterBufferState::Closing;
    }
}

void JitterBufferB::Append(JitterBufferEntry&& entry)
{
    if (m_queue.full())
        m_queue.set_capacity(std::max(m_queue.capacity() * 3 / 2, m_queue.capacity() + 1));
    m_queue.push_back(std::move(entry));
}

void JitterBufferB::DropOldest(uint32_t count)
{
    count = std::min<uint32_t>(count, uint32_t(m_queue.size()));
    m_queue.erase_begin(count);
}

void JitterBufferB::UpdateTarget()
{
    const double x = std::max(double(m_minTargetSize), m_estimator.GetEstimate()) + 0.5;
    const double suggested = m_suggestedTargetSize;
    if (x > suggested || std::fabs(x - suggested) > 1.0) {
        const double rounded = std::round(x);
        m_suggestedTargetSize = rounded >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(std::max(rounded, 0.0));
        m_targetSize = std::max(m_minTargetSize, m_suggestedTargetSize);
    }
}

void JitterBufferB::Put(const JitterBufferPacket& packet)
{
    std::lock_guard lock(m_mutex);
    if (m_observer)
        m_observer->OnPutStart(packet.stamp, m_targetSize, InPhaseLatency(), uint32_t(m_queue.size()));
    m_switcher.OnPacket(packet.stamp);
    if (m_state == JitterBufferState::RampingUp || m_state == JitterBufferState::Running) {
        const uint64_t now = Now();
        const uint32_t g = m_getCount;
        if (m_queue.size() > m_maxBufferedFrames) {
            const auto excess = uint32_t(m_queue.size() - m_maxBufferedFrames);
            m_deletionsSinceLastGet += excess;
            DropOldest(excess);
        }
        while (!m_started && !m_queue.empty() && m_queue.size() >= m_targetSize)
            m_queue.pop_front();
        m_arrivalFrequency.OnArrival(packet.stamp);
        m_arrivalSequence.AddStamp(packet.stamp);
        if (m_started)
            m_estimator.AddPacket(packet.stamp, int32_t(g));
        UpdateTarget();

        JitterBufferEntry entry{packet, JitterBufferEntry::Received, g, now};
        if (m_hasLastPut && int64_t(packet.stamp) - m_lastPutStamp < -int64_t(m_maxBufferedFrames)) {
            // Far behind everything queued: the sender counts afresh. Left ignored, the stream
            // would stay deaf after a single stamp far ahead.
            LogJump(packet.stamp);
            m_deletionsSinceLastGet += uint32_t(m_queue.size());
            m_queue.clear();
            m_hasLastPut = false;
        }
        if (!m_hasLastPut) {
            Append(std::move(entry));
        } else if (packet.stamp > m_lastPutStamp) {
            const int64_t gap = int64_t(packet.stamp) - m_lastPutStamp - 1;
            if (gap > int64_t(m_maxBufferedFrames)) {
                // One far jump would otherwise fill the queue with placeholders: the stream
                // starts over from this packet.
                LogJump(packet.stamp);
                m_deletionsSinceLastGet += uint32_t(m_queue.size());
                m_queue.clear();
            } else {
                for (int64_t stamp = int64_t(m_lastPutStamp) + 1; stamp < packet.stamp; ++stamp) {
                    JitterBufferEntry placeholder;
                    placeholder.packet.stamp = int32_t(stamp);
                    placeholder.packet.kind = 1;
                    placeholder.entryState = JitterBufferEntry::Missing;
                    Append(std::move(placeholder));
                }
            }
            Append(std::move(entry));
            // What the jump brought beyond the bound gives way at once, oldest first.
            if (m_queue.size() > m_maxBufferedFrames) {
                const auto excess = uint32_t(m_queue.size() - m_maxBufferedFrames);
                m_deletionsSinceLastGet += excess;
                DropOldest(excess);
            }
        } else if (!m_queue.empty() && packet.stamp >= m_queue.front().packet.stamp) {
            const int64_t index = int64_t(packet.stamp) - m_queue.front().packet.stamp;
            if (index < int64_t(m_queue.size())) {
                JitterBufferEntry& slot = m_queue[size_t(index)];
                if (slot.entryState == JitterBufferEntry::Missing) {
                    slot.packet = packet;
                    slot.entryState = JitterBufferEntry::ReceivedLate;
                    slot.getCountAtPut = g;
                    slot.putTime = now;
                }
            }
        }
        if (!m_hasLastPut || packet.stamp > m_lastPutStamp) {
            m_lastPutStamp = packet.stamp;
            m_hasLastPut = true;
        }
    }
    if (m_observer)
        m_observer->OnPutEnd(packet.stamp, m_targetSize, InPhaseLatency(), GetBufferedFrameCount());
}

void JitterBufferB::LogJump(int32_t stamp)
{
    RD_LOG_LIMITED(m_limiter, L"JB ** stamp jump", rdhelper::LogLevel::Warning,
                   boost::wformat(L"%sJB ** stamp jump: %d to %d is more than %d frames, buffer reset") % m_logPrefix %
                       m_lastPutStamp % stamp % m_maxBufferedFrames);
}

void JitterBufferB::OnSenderClosed(int32_t lastStamp)
{
    std::lock_guard lock(m_mutex);
    m_switcher.OnClosed(lastStamp);
}

double JitterBufferB::InPhaseLatency() const
{
    const Histogram<int>& histogram = m_latencies.GetHistogram();
    return (double(Percentile(histogram, 0.85, false)) + double(Percentile(histogram, 0.75, false))) * 0.5;
}

int JitterBufferB::Decide()
{
    m_started = true;
    if (!m_hasLastPut)
        return ResultEmptyReasonStatusRampingUp;
    if (!m_queue.empty() && m_queue.front().entryState != JitterBufferEntry::Missing)
        m_latencies.Push(int(m_getCount - m_queue.front().getCountAtPut));

    const double difference = double(m_targetSize) - InPhaseLatency();
    const int64_t rc = difference >= 0.5 || difference < -1.5 ? int64_t(std::round(difference)) : 0;
    int decision = ResultSourcePacket;
    if (rc > 0) {
        m_forceShrink = false;
        decision = m_state == JitterBufferState::RampingUp ? ResultEmptyReasonStatusRampingUp : ResultEmptyReasonInsertion;
        m_latencies.Shift(1);
        m_shiftSinceLastLog += 1;
    } else if (rc == 0) {
        m_forceShrink = false;
        if (m_queue.empty()) {
            decision = ResultEmptyReasonEmptyBuffer;
            m_latencies.Shift(1);
            m_shiftSinceLastLog += 1;
        }
    } else {
        const int64_t excess = -rc;
        if (excess > int64_t(m_forcedShrinkThreshold))
            m_forceShrink = true;
        int64_t n = std::min<int64_t>(excess, int64_t(m_queue.size()));
        uint32_t dropped = 0;
        if (!m_queue.empty() && n > 0) {
            if (m_forceShrink) {
                dropped = uint32_t(n);
            } else if (m_getsWithoutDeletion >= 2) {
                n = int64_t(std::trunc(double(m_sources.random()) / 2147483647.0 + 0.5));
                if (n == 1)
                    dropped = 1;
            }
            DropOldest(dropped);
            m_deletionsSinceLastGet += dropped;
        }
        decision = m_queue.empty() ? ResultEmptyReasonEmptyBuffer : ResultSourcePacket;
        const int64_t shift = int64_t(decision) - dropped;
        if (shift != 0) {
            m_latencies.Shift(int(shift));
            m_shiftSinceLastLog += shift;
        }
    }
    return decision;
}

int JitterBufferB::HandOut(JitterBufferPacket& out)
{
    if (m_queue.empty())
        return ResultEmptyReasonEmptyBuffer;
    JitterBufferEntry oldest = std::move(m_queue.front());
    m_queue.pop_front();
    if (oldest.entryState == JitterBufferEntry::Missing) {
        if (!m_queue.empty() && m_queue.front().entryState != JitterBufferEntry::Missing) {
            const JitterBufferPacket& next = m_queue.front().packet;
            out = next;
            out.stamp = oldest.packet.stamp;
            return ResultNextSourcePacketReasonMissingSourcePacket;
        }
        return ResultEmptyReasonMissingSourcePacket;
    }
    out = std::move(oldest.packet);
    return ResultSourcePacket;
}

int JitterBufferB::Get(JitterBufferPacket& out, uint64_t time)
{
    std::lock_guard lock(m_mutex);
    if (time == 0)
        time = Now();
    m_periods.RecordTake(time);
    m_arrivalFrequency.OnGet();

    int result = ResultEmptyReasonStatusShut;
    switch (m_state) {
    case JitterBufferState::Shut:
        break;
    case JitterBufferState::Closing:
        ++m_getCount;
        if (m_queue.empty())
            m_state = JitterBufferState::Shut;
        else
            result = HandOut(out);
        break;
    case JitterBufferState::RampingUp:
    case JitterBufferState::Running: {
        ++m_getCount;
        const int decision = Decide();
        m_getsWithoutDeletion = m_deletionsSinceLastGet != 0 ? 0 : m_getsWithoutDeletion + 1;
        if (m_state == JitterBufferState::RampingUp && decision != ResultEmptyReasonStatusRampingUp)
            m_state = JitterBufferState::Running;
        result = decision == ResultSourcePacket ? HandOut(out) : decision;
        break;
    }
    }
    if (result != ResultSourcePacket && result != ResultNextSourcePacketReasonMissingSourcePacket) {
        out.stamp = 0;
        out.kind = 1;
        out.data.reset();
    }
    if (m_state != JitterBufferState::Shut)
        LogConsumption(result);
    if (m_observer)
        m_observer->OnGet(result, out.stamp, m_deletionsSinceLastGet, m_targetSize, InPhaseLatency(),
                          uint32_t(m_queue.size()));
    m_box.OnGet(result, m_deletionsSinceLastGet, m_targetSize, uint32_t(m_queue.size()));
    m_deletionsSinceLastGet = 0;
    return result;
}

void JitterBufferB::LogConsumption(int result)
{
    if (result >= ResultEmptyReasonEmptyBuffer && result <= ResultEmptyReasonInsertion) {
        ++m_missingFrameRun;
        return;
    }
    bool written = false;
    // The partner's timing decides how often these come: through the limiter.
    if (double(m_deletionsSinceLastGet) * m_frameLengthMs > 20) {
        written = true;
        RD_LOG_LIMITED(m_limiter, L"JB ** buffer shrink", rdhelper::LogLevel::Verbose,
                       boost::wformat(L"%sJB ** buffer shrink: Removed %d old frames (each %fms) (target_size = %d "
                                      L"frames, estim_size = %lf frames)") %
                           m_logPrefix % m_deletionsSinceLastGet % m_frameLengthMs % m_targetSize % InPhaseLatency());
    }
    if (m_missingFrameRun != 0) {
        if (double(m_missingFrameRun) * m_frameLengthMs > 20) {
            written = true;
            RD_LOG_LIMITED(m_limiter, L"JB ** missing frames", rdhelper::LogLevel::Verbose,
                           boost::wformat(L"%sJB ** missing frames: Simulated %d frames (each %fms) (target_size = %d "
                                          L"frames, estim_size = %lf frames)") %
                               m_logPrefix % m_missingFrameRun % m_frameLengthMs % m_targetSize % InPhaseLatency());
        }
        m_missingFrameRun = 0;
    }
    if (written || m_shiftSinceLastLog != 0)
        m_shiftSinceLastLog = 0;
}

int JitterBufferB::PeekHead(JitterBufferPacket& out) const
{
    // Cheap beside what a caller on another thread than the puts would risk without it.
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return ResultEmptyReasonEmptyBuffer;
    out = m_queue.front().packet;
    return m_queue.front().entryState == JitterBufferEntry::Missing ? ResultEmptyReasonMissingSourcePacket
                                                                     : ResultSourcePacket;
}

uint32_t JitterBufferB::GetTargetSize() const
{
    // Read from other threads than the puts that change it (statistics, tests).
    std::lock_guard lock(m_mutex);
    return m_targetSize;
}

uint32_t JitterBufferB::GetBufferedFrameCount() const
{
    std::lock_guard lock(m_mutex);
    return uint32_t(m_queue.size());
}

void JitterBufferB::SetLogPrefixes(const std::wstring& prefix, const std::wstring& name)
{
    // Under the lock, unlike set-up calls elsewhere: the filter renames a running buffer.
    std::lock_guard lock(m_mutex);
    m_logPrefix = prefix;
    // The name is a participant's, whose display name is a partner's text.
    m_statisticsName = rdclientbase::HelperFuncs::LogField(name, kStatisticsNameLength);
    m_switcher.SetLogPrefix(prefix);
}

void JitterBufferB::SetTraceName(const std::wstring& name)
{
    if (m_observer)
        m_observer->Start(name);
}

void JitterBufferB::SetStreamInfo(bool lossless, bool ordered)
{
    // The filter passes the flags with every item, on the thread that puts.
    std::lock_guard lock(m_mutex);
    m_estimator.SetStreamInfo(lossless, ordered);
}

void JitterBufferB::LogStatistics()
{
    std::lock_guard lock(m_mutex);
    constexpr int kLevel = rdhelper::LogLevel::Info;
    if (rdhelper::GetLogLevel() > kLevel)
        return;
    using boost::wformat;
    rdhelper::Log(wformat(L"%sJitterBuffer statistics block ( JBS ): -------------------") % m_logPrefix, kLevel);
    const std::wstring p = (wformat(L"JBS (%s): ") % m_statisticsName).str();
    if (m_box.AllGetsShut()) {
        rdhelper::Log(wformat(L"%sJitterBuffer shut permanently!") % p, kLevel);
        return;
    }
    rdhelper::Log(wformat(L"%sFrame length: %f ms") % p % m_frameLengthMs, kLevel);
    m_box.Report(p, m_verboseLogging);
    m_box.Reset();
    m_arrivalSequence.WriteReport(p);
    m_arrivalFrequency.Report(p);
    if (m_estimatorLogging) {
        m_estimator.LogState(p, m_statisticsName);
        rdhelper::Log(wformat(L"%sSuggested target size: %d") % p % m_suggestedTargetSize, kLevel);
        rdhelper::Log(wformat(L"%sJitter buffer latencies: -----------------") % p, kLevel);
        rdhelper::Log(wformat(L"%s  Latencies: %s") % p % m_latencies.GetHistogram().ToText(), kLevel);
        rdhelper::Log(wformat(L"%s  In-phase latency: %lf") % p % InPhaseLatency(), kLevel);
        m_periods.LogBlock(p);
    }
}

JitterBufferState JitterBufferB::GetState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

uint32_t JitterBufferB::GetGetCount() const
{
    std::lock_guard lock(m_mutex);
    return m_getCount;
}

std::vector<std::pair<int32_t, int32_t>> JitterBufferB::GetQueueLayout() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<int32_t, int32_t>> layout;
    for (const JitterBufferEntry& entry : m_queue)
        layout.emplace_back(entry.packet.stamp, entry.entryState);
    return layout;
}

double JitterBufferB::GetInPhaseLatency() const
{
    std::lock_guard lock(m_mutex);
    return InPhaseLatency();
}

} // namespace rdmultimedia
