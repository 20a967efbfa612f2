// The receive-side jitter buffer of one voice stream. Frames are kept in stamp order with a
// placeholder for every missing stamp; each take, one per frame period, hands out the oldest
// frame, the next frame in place of a missing one, or an empty record that asks the decoder to
// conceal, and on the way grows the delay (an inserted empty frame) or shrinks it (old frames
// dropped) towards a target taken from the jitter estimate. The buffer follows the sender's
// open and closed status and keeps the statistics it writes to the log in a block.
//
// Time and chance come from outside: the clock reads the monotonic clock (which tests replace),
// and the random source decides the single-frame drops.
#pragma once

#include "media/audio/ConsumptionPeriodStatistics.h"
#include "media/audio/JitterEstimatorB.h"
#include "media/audio/PipelineJitterBufferPacketData.h"
#include "media/audio/SenderStatusSwitcher.h"
#include "media/stats/ArrivalFrequencyStatistics.h"
#include "media/stats/ArrivalSequenceStatistics.h"
#include "media/stats/JitterBufferBoxStatistics.h"
#include "media/stats/SlidingHistogram.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdmultimedia {

class JitterBufferObserver;

// The result of a take: what the decoder is to do.
enum JitterBufferResult : int {
    ResultSourcePacket = 0,
    ResultEmptyReasonEmptyBuffer = 1,
    ResultNextSourcePacketReasonMissingSourcePacket = 2,
    ResultEmptyReasonMissingSourcePacket = 3,
    ResultEmptyReasonInsertion = 4,
    ResultEmptyReasonStatusRampingUp = 5,
    ResultEmptyReasonStatusShut = 6,
};

enum class JitterBufferState : int { Shut = 0, RampingUp = 1, Closing = 2, Running = 3 };

struct JitterBufferPacket {
    int32_t stamp = 0;
    std::shared_ptr<IJitterBufferPacketData> data;
    // Three words the buffer carries unchanged; `kind` is 1 on an empty result.
    int32_t kind = 0;
    int32_t word2 = 0;
    int32_t word3 = 0;
    int64_t timestamp = 0;
};

struct JitterBufferEntry {
    enum State : int32_t { Received = 0, Missing = 1, ReceivedLate = 2 };

    JitterBufferPacket packet;
    int32_t entryState = Received;
    uint32_t getCountAtPut = 0;
    uint64_t putTime = 0;
};

class IJitterBuffer {
public:
    IJitterBuffer() = default;
    IJitterBuffer(const IJitterBuffer&) = delete;
    IJitterBuffer& operator=(const IJitterBuffer&) = delete;
    virtual ~IJitterBuffer() = default;

    virtual void Reset() = 0;
    virtual uint32_t SetMinimumTargetSize(uint32_t frames) = 0;
    virtual void Put(const JitterBufferPacket& packet) = 0;
    virtual void OnSenderClosed(int32_t lastStamp) = 0;
    // `time` in microseconds; 0 reads the clock.
    virtual int Get(JitterBufferPacket& out, uint64_t time) = 0;
    virtual int PeekHead(JitterBufferPacket& out) const = 0;
    virtual uint32_t GetBufferedFrameCount() const = 0;
    virtual uint32_t GetTargetSize() const = 0;
    virtual void SetLogPrefixes(const std::wstring& prefix, const std::wstring& name) = 0;
    virtual void SetTraceName(const std::wstring& name) = 0;
    virtual void SetStreamInfo(bool lossless, bool ordered) = 0;
    virtual void LogStatistics() = 0;

    // The names the pipeline's filter uses.
    void PutPacket(const JitterBufferPacket& packet) { Put(packet); }
    void CloseSender(int32_t lastStamp) { OnSenderClosed(lastStamp); }
};

class JitterBufferB : public IJitterBuffer {
public:
    // Microseconds.
    using TimeSource = std::function<uint64_t()>;
    // Uniform in [0, 2147483647].
    using RandomSource = std::function<uint32_t()>;

    struct Sources {
        TimeSource now;
        RandomSource random;
    };

    explicit JitterBufferB(double frameLengthMs, Sources sources = {});
    ~JitterBufferB() override;

    void Reset() override;
    uint32_t SetMinimumTargetSize(uint32_t frames) override;
    void Put(const JitterBufferPacket& packet) override;
    void OnSenderClosed(int32_t lastStamp) override;
    int Get(JitterBufferPacket& out, uint64_t time) override;
    int PeekHead(JitterBufferPacket& out) const override;
    uint32_t GetBufferedFrameCount() const override;
    uint32_t GetTargetSize() const override;
    void SetLogPrefixes(const std::wstring& prefix, const std::wstring& name) override;
    void SetTraceName(const std::wstring& name) override;
    void SetStreamInfo(bool lossless, bool ordered) override;
    void LogStatistics() override;

    uint32_t GetMaxBufferedFrames() const { return m_maxBufferedFrames; }
    uint32_t GetMinTargetSize() const { return m_minTargetSize; }
    uint32_t GetForcedShrinkThreshold() const { return m_forcedShrinkThreshold; }
    uint32_t GetLatencyWindowSize() const { return m_latencyWindowSize; }
    uint32_t GetSuggestedTargetSize() const { return m_suggestedTargetSize; }
    JitterBufferState GetState() const;
    uint32_t GetGetCount() const;
    // The entry states of the queue, oldest first, and their stamps.
    std::vector<std::pair<int32_t, int32_t>> GetQueueLayout() const;
    double GetInPhaseLatency() const;
    const JitterBufferBoxStatistics& GetBoxStatistics() const { return m_box; }
    const SenderStatusSwitcher& GetSwitcher() const { return m_switcher; }

private:
    void OnSwitch(bool open);
    void EmptyQueue();
    void Append(JitterBufferEntry&& entry);
    void DropOldest(uint32_t count);
    void UpdateTarget();
    void LogJump(int32_t stamp);
    int Decide();
    int HandOut(JitterBufferPacket& out);
    void LogConsumption(int result);
    double InPhaseLatency() const;
    uint64_t Now() const;

    mutable std::recursive_mutex m_mutex;
    const double m_frameLengthMs;
    uint32_t m_maxBufferedFrames = 0;
    uint32_t m_minTargetSize = 0;
    uint32_t m_targetSize = 0;
    uint32_t m_suggestedTargetSize = 0;
    uint32_t m_forcedShrinkThreshold = 0;
    uint32_t m_getsWithoutDeletion = 0;
    uint32_t m_getCount = 0;
    int32_t m_lastPutStamp = -1;
    // Whether `m_lastPutStamp` holds a stamp: −1 is a stamp a partner can send.
    bool m_hasLastPut = false;
    JitterBufferState m_state = JitterBufferState::Shut;
    bool m_started = false;
    boost::circular_buffer<JitterBufferEntry> m_queue;
    uint32_t m_deletionsSinceLastGet = 0;
    uint32_t m_latencyWindowSize = 0;
    SlidingHistogram<int> m_latencies;
    uint32_t m_missingFrameRun = 0;
    int64_t m_shiftSinceLastLog = 0;
    bool m_forceShrink = false;
    std::wstring m_logPrefix;
    std::wstring m_statisticsName;
    bool m_verboseLogging = false;
    bool m_estimatorLogging = false;
    Sources m_sources;

    SenderStatusSwitcher m_switcher;
    JitterEstimatorB m_estimator;
    ArrivalFrequencyStatistics m_arrivalFrequency;
    ArrivalSequenceStatistics m_arrivalSequence;
    ConsumptionPeriodStatistics m_periods;
    JitterBufferBoxStatistics m_box;
    std::unique_ptr<JitterBufferObserver> m_observer;
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
