/*
 * Couples the audio unit's consumption of sound to the pipeline's clock. Start installs a handler
 * on the shared unit; the handler passes byte counts to a Pacer, which turns them into whole
 * periods and ticks the clock set through SetClock. Samples go the other way, from Push into the
 * unit's ring. Buffer and handler share the Pacer, so it lives as long as either needs it.
 */
#include "media/audio/PushAudioBuffer.h"

#include "media/audio/AudioUnitImpl.h"
#include "media/pipeline/Clock.h"

#include <boost/format.hpp>

#include <atomic>
#include <climits>

namespace rdmultimedia {

struct PushAudioBuffer::Pacer {
    explicit Pacer(uint32_t periodBytes) : periodBytes(periodBytes) {}

    // With a period of 3840 bytes, 5000 bytes give one tick and carry 1160; the next 2680 complete
    // another period and carry 0. Without a clock the periods are still counted off, so a clock
    // set later gets no burst of old ticks.
    uint32_t Consumed(uint32_t bytes)
    {
        if (periodBytes == 0)
            return 0;
        const uint64_t total = uint64_t(carried) + bytes;
        const uint32_t periods = uint32_t(total / periodBytes);
        carried = uint32_t(total % periodBytes);
        if (periods > 0)
            if (const std::shared_ptr<MultimediaPipeline::Clock> current = clock.load())
                current->Tick(periods);
        return periods;
    }

    const uint32_t periodBytes;
    uint32_t carried = 0; // the render thread's alone
    // Atomic because SetClock may swap the clock while the render thread ticks; the loaded copy
    // keeps the old clock alive through Tick.
    std::atomic<std::shared_ptr<MultimediaPipeline::Clock>> clock;
};

std::shared_ptr<PushAudioBuffer> PushAudioBuffer::Create(const AudioFormat& format, double periodMilliseconds)
{
    return std::shared_ptr<PushAudioBuffer>(new PushAudioBuffer(format, periodMilliseconds));
}

// For 20 ms of 48000 Hz stereo, 960 samples per channel times 2 bytes and 2 channels give 3840
// bytes. A negative, NaN or too large period becomes 0, which Start refuses.
PushAudioBuffer::PushAudioBuffer(const AudioFormat& format, double periodMilliseconds)
    : m_unit(AudioUnitImpl::getInstance()), m_format(format),
      m_period(periodMilliseconds > 0 && periodMilliseconds < double(UINT32_MAX) ? uint32_t(periodMilliseconds) : 0),
      m_periodSamples(uint32_t(uint64_t(m_period) * format.sampleRate / 1000)),
      m_periodBytes(uint32_t(std::min<uint64_t>(uint64_t(m_periodSamples) * 2 * format.channels, UINT32_MAX))),
      m_pacer(std::make_shared<Pacer>(m_periodBytes))
{
}

PushAudioBuffer::~PushAudioBuffer()
{
    // Another user may keep the unit running: only this buffer's handler leaves it.
    if (m_unit && m_handlerToken)
        m_unit->ClearRenderRequestHandler(m_handlerToken);
}

bool PushAudioBuffer::Start(const AudioDeviceIdentifier& outputDevice, const AudioDeviceIdentifier& inputDevice)
{
    // A format without a period (0 Hz, no channels, under a millisecond) could never pace the
    // pipeline: it is refused rather than left silent.
    if (!m_unit || m_periodBytes == 0)
        return false;
    m_handlerToken = m_unit->SetRenderRequestHandler([pacer = m_pacer](uint32_t bytes) { pacer->Consumed(bytes); });
    m_unit->SetFormat(m_format);
    m_unit->SetFrameSize(m_periodBytes);
    m_unit->SetOutputDevice(outputDevice);
    m_unit->SetInputDevice(inputDevice);
    return true;
}

uint32_t PushAudioBuffer::GetBufferedSamples()
{
    // Halved because a sample is two bytes; the samples of all channels count.
    return m_unit ? uint32_t(m_unit->GetPlaybackFill() / 2) : 0;
}

bool PushAudioBuffer::Push(const int16_t* samples, int count)
{
    return m_unit && count >= 0 && m_unit->WritePlayback(samples, std::size_t(count));
}

void PushAudioBuffer::SetClock(const std::shared_ptr<MultimediaPipeline::Clock>& clock)
{
    m_pacer->clock.store(clock);
}

int PushAudioBuffer::SetRunning(bool on)
{
    if (!m_unit)
        return 0;
    return (on ? m_unit->StartOutput() : m_unit->StopOutput()) ? 1 : 0;
}

// A negative size is asked for as 0. The result is the length the ring reports afterwards, which
// need not equal the request.
int PushAudioBuffer::ResizeBuffer(int bytes)
{
    if (!m_unit)
        return 0;
    m_unit->InitPlaybackRing(bytes > 0 ? std::size_t(bytes) : 0);
    return int(m_unit->GetPlaybackRingLength());
}

void PushAudioBuffer::SetName(const std::wstring& prefix)
{
    m_name = prefix;
    m_logPrefix = (boost::wformat(L"%sPlayback buffer: ") % prefix).str();
}

uint32_t PushAudioBuffer::OnDeviceConsumed(uint32_t bytes)
{
    return m_pacer->Consumed(bytes);
}

} // namespace rdmultimedia
