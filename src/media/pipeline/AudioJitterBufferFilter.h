// The head of a receive pipeline: stores each encoded packet in a jitter buffer and, on every
// tick of the clock the playback side drives, sends exactly one frame downstream while it
// streams: the packet due, the following one to be decoded from its error-correction data, or an
// empty frame that asks the decoder to conceal. Sender-status and mute items close the sender in
// the buffer; a reset item resets it. Sender-status items downstream announce when the output
// starts and stops. The item that arrived is the item that leaves. Always owned by a shared
// pointer (Create): the clock's slot is tracked through it.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/audio/JitterLog.h"
#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace MultimediaPipeline {
class Clock;
}

namespace rdmultimedia {

class JitterBufferB;
class PeriodMonitor;
struct JitterBufferPacket;

class AudioJitterBufferFilter : public MultimediaPipeline::IFilter,
                                public std::enable_shared_from_this<AudioJitterBufferFilter> {
public:
    using BehaviourFlagsProvider = std::function<unsigned int()>;

    static std::shared_ptr<AudioJitterBufferFilter> Create(double frameDurationMs);
    // The buffer handed in (for tests and for receive channels that size their own).
    static std::shared_ptr<AudioJitterBufferFilter> Create(double frameDurationMs,
                                                           std::shared_ptr<JitterBufferB> jitterBuffer);
    ~AudioJitterBufferFilter() override;
    AudioJitterBufferFilter(const AudioJitterBufferFilter&) = delete;
    AudioJitterBufferFilter& operator=(const AudioJitterBufferFilter&) = delete;

    // Replaces an earlier subscription; throws std::bad_weak_ptr without a shared owner.
    void ConnectClock(const std::shared_ptr<MultimediaPipeline::Clock>& clock);
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& name) override;
    void SetTraceName(const std::wstring& name);
    void SetBehaviourFlagsProvider(BehaviourFlagsProvider provider) { m_FlagsProvider = std::move(provider); }
    void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>& port) override { m_Output = port; }
    void Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override;

    void OnClockTick(uint32_t tickNumber, bool reset, int64_t playOutTime);

    bool IsOutputStreaming() const { return m_OutputStreaming; }
    double GetFrameDuration() const { return m_FrameDuration; }
    const std::shared_ptr<JitterBufferB>& GetJitterBuffer() const { return m_JitterBuffer; }
    int32_t GetTicksPerStatistics() const { return m_TicksPerStatistics; }
    const JitterLog& GetJitterLog() const { return m_JitterLog; }
    const std::wstring& GetLogPrefix() const { return m_LogPrefix; }

private:
    AudioJitterBufferFilter(double frameDurationMs, std::shared_ptr<JitterBufferB> jitterBuffer);
    void SetOutputStreaming(bool streaming);
    void EmitFrame(uint32_t tickNumber, int status, JitterBufferPacket& record);
    void Push(const MultimediaPipeline::DataPtr& item) const;

    std::shared_ptr<JitterBufferB> m_JitterBuffer;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_Output;
    const double m_FrameDuration;
    bool m_OutputStreaming = false;
    const bool m_StatisticsOnStop;
    const int32_t m_TicksPerStatistics;
    int32_t m_TickCounter = 0;
    std::unique_ptr<PeriodMonitor> m_PeriodMonitor;
    JitterLog m_JitterLog;
    BehaviourFlagsProvider m_FlagsProvider;
    std::wstring m_Name;
    std::wstring m_LogPrefix;
    rdhelper::LogRepeatLimiter m_LogLimiter;
    boost::signals2::scoped_connection m_ClockConnection;
};

} // namespace rdmultimedia
