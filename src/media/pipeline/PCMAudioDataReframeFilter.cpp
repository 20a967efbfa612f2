/*
 * Collects incoming PCM samples in a ring and cuts output frames from it, while clock ticks travel
 * the other way. Process writes each input frame to the ring and pushes as many output frames as
 * the fill allows. A tick of the downstream clock reaches OnClockTick, which advances the divider,
 * and each firing of the divider ticks the filter's own clock. The two paths share no counters;
 * they keep in step because both are built from the same two frame lengths.
 */
#include "media/pipeline/PCMAudioDataReframeFilter.h"

#include "media/audio/AudioFramePCMInt16.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace MultimediaPipeline {

namespace {

// index + step, both below or at the capacity, wrapped without a division.
uint32_t Wrapped(uint32_t index, uint32_t step, uint32_t capacity)
{
    // One subtraction is enough because the sum is at most twice the capacity: with a capacity of
    // 10, 8 + 5 gives 3.
    const uint32_t sum = index + step;
    return sum >= capacity ? sum - capacity : sum;
}

} // namespace

using rdmultimedia::AudioFramePCMInt16;
using rdmultimedia::DataTypeAudioFramePCM;

SampleRingBuffer::SampleRingBuffer(uint32_t capacity) : m_Samples(new int16_t[capacity]), m_Capacity(capacity) {}

uint32_t SampleRingBuffer::Available() const
{
    if (m_WriteIndex > m_ReadIndex)
        return m_WriteIndex - m_ReadIndex;
    if (m_WriteIndex < m_ReadIndex)
        return m_Capacity - m_ReadIndex + m_WriteIndex;
    // Equal indices mean either nothing or everything, and only the flag tells which.
    return m_Empty ? 0 : m_Capacity;
}

void SampleRingBuffer::Write(const int16_t* samples, uint32_t count)
{
    if (count == 0 || count > m_Capacity)
        return;
    const uint32_t room = m_Capacity - Available();
    // Drops just enough of the oldest samples: with 7 of 10 slots filled, writing 5 skips 2 and
    // leaves the ring full. The room must be taken before the write index moves.
    if (room < count)
        m_ReadIndex = Wrapped(m_ReadIndex, count - room, m_Capacity);
    const uint32_t first = std::min(count, m_Capacity - m_WriteIndex);
    std::memcpy(m_Samples.get() + m_WriteIndex, samples, first * sizeof(int16_t));
    // Most writes do not wrap: no call for an empty second part.
    if (first < count)
        std::memcpy(m_Samples.get(), samples + first, (count - first) * sizeof(int16_t));
    m_WriteIndex = Wrapped(m_WriteIndex, count, m_Capacity);
    m_Empty = false;
}

void SampleRingBuffer::Read(int16_t* destination, uint32_t count)
{
    // A count above the capacity leaves the ring as it is; only a smaller one that exceeds the
    // fill empties it.
    if (count == 0 || count > m_Capacity)
        return;
    if (count > Available()) {
        m_ReadIndex = m_WriteIndex;
        m_Empty = true;
        return;
    }
    const uint32_t first = std::min(count, m_Capacity - m_ReadIndex);
    std::memcpy(destination, m_Samples.get() + m_ReadIndex, first * sizeof(int16_t));
    if (first < count)
        std::memcpy(destination + first, m_Samples.get(), (count - first) * sizeof(int16_t));
    m_ReadIndex = Wrapped(m_ReadIndex, count, m_Capacity);
    // Right even when samples remain: the indices then differ and Available ignores the flag. They
    // meet after a read only when everything was taken.
    m_Empty = true;
}

// The remainder carries over, so uneven lengths do not drift: with a divisor of 320 and a step of
// 480, calls fire once and twice in turn. It is stored before the signal fires, and the 64-bit sum
// cannot overflow.
void TickDivider::Advance()
{
    if (m_Divisor == 0)
        return;
    const uint64_t sum = uint64_t(m_Step) + m_Remainder;
    m_Remainder = uint32_t(sum % m_Divisor);
    for (uint64_t fired = sum / m_Divisor; fired > 0; --fired)
        m_Signal();
}

// The constructor is private, so std::make_shared cannot be used.
std::shared_ptr<PCMAudioDataReframeFilter> PCMAudioDataReframeFilter::Create(const DataTypeAudioFramePCM& outputType,
                                                                             const DataTypeAudioFramePCM& inputType,
                                                                             const PipelineFactory& factory)
{
    return std::shared_ptr<PCMAudioDataReframeFilter>(new PCMAudioDataReframeFilter(outputType, inputType, factory));
}

// Process leaves at most one output frame in the ring, so an input frame of the declared length
// fits without dropping samples. The divider takes samples per channel, the ring those of all
// channels.
PCMAudioDataReframeFilter::PCMAudioDataReframeFilter(const DataTypeAudioFramePCM& outputType,
                                                     const DataTypeAudioFramePCM& inputType,
                                                     const PipelineFactory& factory)
    : m_Ring(outputType.GetSamplesPerFrameAllChannels() + inputType.GetSamplesPerFrameAllChannels()),
      m_OutputType(outputType), m_OutputFrameSize(outputType.GetSamplesPerFrameAllChannels()),
      m_TickDivider(inputType.GetSamplesPerFrame(), outputType.GetSamplesPerFrame()), m_Clock(factory.CreateClock())
{
}

void PCMAudioDataReframeFilter::Process(const std::shared_ptr<Data>& item)
{
    if (!item || !m_Output)
        return;
    if (item->GetKind() != AudioFramePCMInt16::kKind) {
        // Passed on at once, ahead of samples still waiting in the ring.
        m_Output->Push(item);
        return;
    }
    const auto& input = static_cast<const AudioFramePCMInt16&>(*item);
    m_Ring.Write(input.SampleData(), input.GetSampleCount());
    // One frame's worth always stays behind; an output type without samples makes nothing.
    while (m_OutputFrameSize > 0 && m_Ring.Available() > m_OutputFrameSize) {
        auto frame = AudioFramePCMInt16::Create(m_OutputType);
        frame->SetSequenceNumber(int32_t(++m_FrameCounter));
        // Every frame cut during this call gets the current input's timestamp, even if its samples
        // began in an earlier one. Sequence numbers start at 1.
        frame->SetTimestamp(input.GetTimestamp());
        m_Ring.Read(frame->SampleData(), m_OutputFrameSize);
        // Moved: a copy into the port's shared pointer of Data would cost two atomic counts.
        m_Output->Push(std::move(frame));
    }
}

// Meant to be called once: each call adds another tick slot to the divider, so a second would make
// every firing tick the clock twice.
void PCMAudioDataReframeFilter::ConnectClock(const std::shared_ptr<Clock>& downstream)
{
    // Throws bad_weak_ptr before subscribing when no shared pointer owns the filter.
    const std::weak_ptr<PCMAudioDataReframeFilter> self = shared_from_this();
    // The raw pointer is covered by the tracking below, which holds the filter during a call and
    // drops the slot once it is gone, without keeping it alive.
    Clock::Receiver receiver([this](uint32_t number, bool reset) { OnClockTick(number, reset); });
    downstream->Connect(receiver.track_foreign(self));
    const std::weak_ptr<Clock> clock = m_Clock;
    boost::signals2::signal<void()>::slot_type tick([raw = m_Clock.get()] { raw->Tick(1); });
    m_TickDivider.Connect(tick.track_foreign(clock));
}

void PCMAudioDataReframeFilter::OnClockTick(uint32_t, bool reset)
{
    // A reset is passed on without counting as a playback frame.
    if (reset) {
        m_Clock->Reset();
        return;
    }
    m_TickDivider.Advance();
}

} // namespace MultimediaPipeline
