/*
 * Arriving items enter through Process and frames leave through OnClockTick; the two paths meet in
 * the jitter buffer. A tick takes the buffer's status, lets SetOutputStreaming announce a start or
 * stop, and then, while streaming, has EmitFrame turn status and packet into one item. Everything
 * sent downstream goes through Push, which drops it when no output is set. A reset item is the one
 * input that is forwarded directly, without waiting for a tick.
 */
#include "media/pipeline/AudioJitterBufferFilter.h"

#include "core/Logging.h"
#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/stats/PeriodMonitor.h"
#include "media/stats/VoIPStatisticsPeriod.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <typeinfo>

namespace rdmultimedia {

namespace {

// The encoded frame a released packet carries, sharing the frame's own count; none for any other
// payload. The exact class is compared, so the casts are sound without a dynamic cast per tick.
MultimediaPipeline::DataPtr FrameOf(std::shared_ptr<IJitterBufferPacketData> data)
{
    if (!data)
        return nullptr;
    const IJitterBufferPacketData& payload = *data;
    const std::type_info& type = typeid(payload);
    if (type == typeid(AudioFrameEncoded)) {
        auto* frame = static_cast<AudioFrameEncoded*>(data.get());
        // The raw pointer is read out first, because the move leaves data empty.
        return MultimediaPipeline::DataPtr(std::move(data), frame);
    }
    if (type == typeid(PipelineJitterBufferPacketData)) {
        MultimediaPipeline::DataPtr item = static_cast<const PipelineJitterBufferPacketData&>(payload).GetData();
        // EmitFrame casts the result to AudioFrameEncoded without a check, so any other kind has
        // to be turned away here.
        if (item && item->GetKind() == AudioFrameEncoded::kKind)
            return item;
    }
    return nullptr;
}

int32_t TicksPerStatistics(double frameDurationMs)
{
    // A duration of 0 or a tiny one would print the statistics at every tick, or overflow the cast.
    const double ticks = frameDurationMs > 0 ? double(GetVoIPStatisticsPeriod()) / frameDurationMs : INT32_MAX;
    // A period of 10000 and a duration of 20 give 500 ticks. A frame longer than the period gives
    // a ratio below 1 and is raised to 1, so the count is never 0.
    return int32_t(std::clamp(ticks, 1.0, double(INT32_MAX)));
}

} // namespace

std::shared_ptr<AudioJitterBufferFilter> AudioJitterBufferFilter::Create(double frameDurationMs)
{
    return Create(frameDurationMs, std::make_shared<JitterBufferB>(frameDurationMs));
}

std::shared_ptr<AudioJitterBufferFilter> AudioJitterBufferFilter::Create(double frameDurationMs,
                                                                         std::shared_ptr<JitterBufferB> jitterBuffer)
{
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<AudioJitterBufferFilter>(new AudioJitterBufferFilter(frameDurationMs, std::move(jitterBuffer)));
}

// The period monitor's arguments read m_TicksPerStatistics, so that member must stay declared
// before m_PeriodMonitor. The log level is sampled once for m_StatisticsOnStop; changing it later
// has no effect on this filter. The limiter's callback reads m_Name when it is called, so it picks
// up a prefix set afterwards.
AudioJitterBufferFilter::AudioJitterBufferFilter(double frameDurationMs, std::shared_ptr<JitterBufferB> jitterBuffer)
    : m_JitterBuffer(std::move(jitterBuffer)), m_FrameDuration(frameDurationMs),
      m_StatisticsOnStop(rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose),
      m_TicksPerStatistics(TicksPerStatistics(frameDurationMs)),
      m_PeriodMonitor(std::make_unique<PeriodMonitor>(L"Periods AudioJitterBufferFilter tick", std::wstring(),
                                                      m_TicksPerStatistics, m_TicksPerStatistics / 10, -1)),
      m_LogPrefix(L"AudioJitterBufferFilter: "), m_LogLimiter([this] { return m_Name + L"AudioJitterBufferFilter"; })
{
}

AudioJitterBufferFilter::~AudioJitterBufferFilter()
{
    m_JitterBuffer->LogStatistics();
    m_ClockConnection.disconnect();
    m_JitterLog.Close();
}

void AudioJitterBufferFilter::ConnectClock(const std::shared_ptr<MultimediaPipeline::Clock>& clock)
{
    const std::weak_ptr<AudioJitterBufferFilter> self = shared_from_this();
    // The slot holds a bare this, which is valid only because track_foreign below ties it to the
    // owner: the signal holds a shared pointer during each call and skips the slot once the filter
    // is gone. Tracking weakly also keeps the clock from owning the filter. Clock ticks carry no
    // play-out time, hence the 0.
    MultimediaPipeline::Clock::Receiver receiver(
        [this](uint32_t number, bool reset) { OnClockTick(number, reset, 0); });
    m_ClockConnection = clock->Connect(receiver.track_foreign(self));
}

void AudioJitterBufferFilter::SetLogPrefix(const std::wstring& prefix, const std::wstring& name)
{
    m_Name = prefix;
    m_LogPrefix = (boost::wformat(L"%sAudioJitterBufferFilter: ") % prefix).str();
    m_JitterBuffer->SetLogPrefixes(prefix, name);
    m_PeriodMonitor->SetName(prefix);
}

void AudioJitterBufferFilter::SetTraceName(const std::wstring& name)
{
    m_JitterLog.SetName(name, name);
    m_JitterBuffer->SetTraceName(name);
}

void AudioJitterBufferFilter::Push(const MultimediaPipeline::DataPtr& item) const
{
    if (m_Output)
        m_Output->Push(item);
}

void AudioJitterBufferFilter::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item)
        return;
    switch (item->GetKind()) {
    case MultimediaPipeline::DataKind::SenderStatus:
        // Only a stop matters here. A status of true changes nothing, since the output starts with
        // the first packet the buffer releases.
        if (!static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus())
            m_JitterBuffer->CloseSender(item->GetSequenceNumber());
        break;
    case MultimediaPipeline::DataKind::MuteChannel:
        m_JitterBuffer->CloseSender(item->GetSequenceNumber());
        break;
    case MultimediaPipeline::DataKind::Reset:
        Reset();
        Push(item);
        break;
    case AudioFrameEncoded::kKind: {
        JitterBufferPacket packet;
        packet.stamp = item->GetSequenceNumber();
        // The frame itself waits in the buffer.
        packet.data = std::static_pointer_cast<AudioFrameEncoded>(item);
        packet.timestamp = item->GetTimestamp();
        m_JitterBuffer->PutPacket(packet);
        break;
    }
    // Other kinds are neither stored nor passed on, but the jitter log below still records them.
    default:
        break;
    }
    m_JitterLog.Record(item);
    // Asked again after every non-null item, so a change in the flags reaches the buffer with the
    // next arrival. Flags of 0x100 alone give (false, true).
    if (m_FlagsProvider) {
        const unsigned int flags = m_FlagsProvider();
        m_JitterBuffer->SetStreamInfo((flags & 0x1) != 0, (flags & 0x100) != 0);
    }
}

void AudioJitterBufferFilter::Reset()
{
    // Reset items and sender statuses come from the partner, as often as it sends them.
    RD_LOG_LIMITED(m_LogLimiter, L"Reset by packet", rdhelper::LogLevel::Info,
                   boost::wformat(L"%sReset by packet") % m_LogPrefix);
    m_JitterBuffer->Reset();
}

void AudioJitterBufferFilter::OnClockTick(uint32_t tickNumber, bool reset, int64_t playOutTime)
{
    if (reset) {
        // Calls the buffer directly, as Reset would log a reset by packet. A reset tick sends
        // nothing downstream and leaves the streaming state and the statistics count as they are.
        m_JitterBuffer->Reset();
    } else {
        JitterBufferPacket record;
        // A negative time would wrap in the unsigned cast, -1 becoming 18446744073709551615, so it
        // is raised to 0 first.
        const int status = m_JitterBuffer->Get(record, uint64_t(std::max<int64_t>(playOutTime, 0)));
        // Any other status keeps the current state: a gap while streaming still yields a frame,
        // and before the first released packet nothing is sent. Switching before EmitFrame puts
        // the start status ahead of the first frame and sends no frame on the tick that stops.
        if (status == ResultSourcePacket)
            SetOutputStreaming(true);
        else if (status == ResultEmptyReasonStatusShut)
            SetOutputStreaming(false);
        if (m_OutputStreaming)
            EmitFrame(tickNumber, status, record);
        // With 500 ticks per statistics the 500th ordinary tick logs and restarts the count.
        // Restarting at the limit also keeps the counter from overflowing when the limit is
        // INT32_MAX.
        if (uint32_t(++m_TickCounter) >= uint32_t(m_TicksPerStatistics)) {
            m_JitterBuffer->LogStatistics();
            m_TickCounter = 0;
        }
    }
    m_JitterLog.RecordTick(reset);
    m_PeriodMonitor->Tick(4, 0);
}

void AudioJitterBufferFilter::SetOutputStreaming(bool streaming)
{
    // Downstream hears of changes only, not of the state at each tick.
    if (streaming == m_OutputStreaming)
        return;
    RD_LOG_LIMITED(m_LogLimiter, L"Switch OutputStreaming", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"%sSwitch OutputStreaming from %d to %d") % m_LogPrefix % int(m_OutputStreaming) %
                       int(streaming));
    Push(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(streaming));
    m_OutputStreaming = streaming;
    if (m_StatisticsOnStop && !streaming && m_LogLimiter.Admit(L"Statistics on stop", rdhelper::LogLevel::Verbose)) {
        m_JitterBuffer->LogStatistics();
        // Restarts the periodic count too; the current tick then counts as its first.
        m_TickCounter = 0;
    }
}

void AudioJitterBufferFilter::EmitFrame(uint32_t tickNumber, int status, JitterBufferPacket& record)
{
    MultimediaPipeline::DataPtr item;
    const bool inPlace = status == ResultNextSourcePacketReasonMissingSourcePacket;
    if (status == ResultSourcePacket || inPlace) {
        // Null when the packet carries no encoded frame; the tick is then filled with a
        // placeholder like any other gap.
        item = FrameOf(std::move(record.data));
        // The packet standing in for a missing one stays in the buffer for its own slot: this
        // use gets a copy, so that the next tick does not rewrite an item already sent on.
        if (item && inPlace)
            item.reset(item->Clone());
    }
    if (item) {
        auto& frame = static_cast<AudioFrameEncoded&>(*item);
        // For a due packet this writes into the very item that arrived, so its header now holds
        // the values the buffer returned.
        frame.SetFrameState(1);
        frame.SetSequenceNumber(record.stamp);
        frame.SetDecodeFromNextPacket(inPlace ? 1 : 0);
        frame.SetTimestamp(record.timestamp);
    } else {
        auto placeholder = AudioFrameEncoded::Create();
        placeholder->SetFrameState(2);
        // A placeholder has no packet stamp and takes the tick instead: a gap at tick 900 leaves
        // with state 2 and sequence number 900.
        placeholder->SetSequenceNumber(int32_t(tickNumber));
        placeholder->SetTimestamp(rdhelper::GetTimeOfDayMicroseconds());
        item = std::move(placeholder);
    }
    // Set on real frames and placeholders alike, so that a later fusion can line up both by tick.
    item->SetPlaybackTick(tickNumber);
    Push(item);
}

} // namespace rdmultimedia
