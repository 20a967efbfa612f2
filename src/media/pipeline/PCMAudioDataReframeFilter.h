// Re-cuts a stream of 16-bit PCM frames of one length into frames of another (the remote-audio
// decoder's packet length into the playback frame), and turns the playback side's ticks (one per
// output frame) into ticks of its own clock (one per input frame) for the stage before it.
// Always owned by a shared pointer (Create).
#pragma once

#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

namespace MultimediaPipeline {

class Clock;
class PipelineFactory;

// A ring of 16-bit samples of fixed capacity, allocated once; when new samples do not fit, the
// oldest are dropped.
class SampleRingBuffer {
public:
    explicit SampleRingBuffer(uint32_t capacity);

    // Nothing is written when `count` exceeds the capacity.
    void Write(const int16_t* samples, uint32_t count);
    // Called with no more than Available() samples; asked for more, it empties itself and
    // copies nothing.
    void Read(int16_t* destination, uint32_t count);
    uint32_t Available() const;
    uint32_t Capacity() const { return m_Capacity; }

private:
    std::unique_ptr<int16_t[]> m_Samples;
    uint32_t m_WriteIndex = 0;
    uint32_t m_ReadIndex = 0;
    const uint32_t m_Capacity;
    // Tells an empty ring from a full one when the indices meet.
    bool m_Empty = true;
};

// Fires its signal once per `divisor` units when advanced by `step` units a time.
class TickDivider {
public:
    TickDivider(uint32_t divisor, uint32_t step) : m_Divisor(divisor), m_Step(step) {}

    // A divisor of 0 never fires.
    void Advance();
    boost::signals2::connection Connect(const boost::signals2::signal<void()>::slot_type& receiver)
    {
        return m_Signal.connect(receiver);
    }

private:
    boost::signals2::signal<void()> m_Signal;
    const uint32_t m_Divisor;
    const uint32_t m_Step;
    uint32_t m_Remainder = 0;
};

class PCMAudioDataReframeFilter : public IFilter, public std::enable_shared_from_this<PCMAudioDataReframeFilter> {
public:
    // The own clock comes from the factory, synchronous or posted as the factory is set up.
    static std::shared_ptr<PCMAudioDataReframeFilter> Create(const rdmultimedia::DataTypeAudioFramePCM& outputType,
                                                              const rdmultimedia::DataTypeAudioFramePCM& inputType,
                                                              const PipelineFactory& factory);

    void Process(const std::shared_ptr<Data>& item) override;
    void SetOutput(const std::shared_ptr<PipeInputPort>& output) override { m_Output = output; }
    void Reset() override {}

    // The clock the stage before this filter listens to.
    const std::shared_ptr<Clock>& GetClock() const { return m_Clock; }
    // Listens to the clock of the stage after this filter for as long as both live.
    void ConnectClock(const std::shared_ptr<Clock>& downstream);
    void OnClockTick(uint32_t tickNumber, bool reset);

    uint32_t GetRingCapacity() const { return m_Ring.Capacity(); }

private:
    PCMAudioDataReframeFilter(const rdmultimedia::DataTypeAudioFramePCM& outputType,
                              const rdmultimedia::DataTypeAudioFramePCM& inputType, const PipelineFactory& factory);

    SampleRingBuffer m_Ring;
    const rdmultimedia::DataTypeAudioFramePCM m_OutputType;
    const uint32_t m_OutputFrameSize; // samples of all channels
    std::shared_ptr<PipeInputPort> m_Output;
    TickDivider m_TickDivider;
    const std::shared_ptr<Clock> m_Clock;
    uint32_t m_FrameCounter = 0;
};

} // namespace MultimediaPipeline
