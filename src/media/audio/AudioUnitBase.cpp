/*
 * Holds what an audio unit shares between the threads that set it up and those that move sound.
 * Format and devices are guarded by one mutex and handed out as copies; sample rate and frame size
 * are atomics, readable without it. Handlers are swapped as atomic shared pointers, so a caller
 * that has loaded one keeps it alive while it runs. The rings are reached only through WithRing,
 * and a ring that was never set up counts as empty.
 */
#include "media/audio/AudioUnitBase.h"

#include "media/audio/ProcessAudioSystem.h"
#include "platform/audio/IAudioSystem.h"

namespace rdmultimedia {

AudioUnitBase::AudioUnitBase()
    : m_outputDevice(AudioDeviceIdentifier::DefaultOutputDevice()), m_inputDevice(AudioDeviceIdentifier::DefaultInputDevice())
{
}

AudioUnitBase::~AudioUnitBase() = default;

void AudioUnitBase::SetFormat(const AudioFormat& format)
{
    const std::lock_guard<std::mutex> lock(m_settingsLock);
    m_format = format;
    // A copy of the rate outside the mutex, for readers that should not wait for the lock.
    m_sampleRate.store(format.sampleRate, std::memory_order_relaxed);
}

AudioFormat AudioUnitBase::GetFormat() const
{
    const std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_format;
}

void AudioUnitBase::SetFrameSize(uint32_t bytes)
{
    m_frameBytes.store(bytes, std::memory_order_relaxed);
    // 16-bit samples: 960 bytes are 480 samples.
    m_frameSamples.store(bytes / 2, std::memory_order_relaxed);
}

void AudioUnitBase::SetOutputDevice(const AudioDeviceIdentifier& device)
{
    const std::lock_guard<std::mutex> lock(m_settingsLock);
    m_outputDevice = device;
}

void AudioUnitBase::SetInputDevice(const AudioDeviceIdentifier& device)
{
    const std::lock_guard<std::mutex> lock(m_settingsLock);
    m_inputDevice = device;
}

AudioDeviceIdentifier AudioUnitBase::GetOutputDevice() const
{
    const std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_outputDevice;
}

AudioDeviceIdentifier AudioUnitBase::GetInputDevice() const
{
    const std::lock_guard<std::mutex> lock(m_settingsLock);
    return m_inputDevice;
}

const void* AudioUnitBase::SetCaptureHandler(CaptureHandler handler)
{
    auto shared = handler ? std::make_shared<const CaptureHandler>(std::move(handler)) : nullptr;
    // The handler's address serves as a token for this one registration. An empty handler clears
    // the slot and gives a null token.
    const void* token = shared.get();
    m_captureHandler.store(std::move(shared));
    return token;
}

const void* AudioUnitBase::SetRenderRequestHandler(RenderRequestHandler handler)
{
    auto shared = handler ? std::make_shared<const RenderRequestHandler>(std::move(handler)) : nullptr;
    const void* token = shared.get();
    m_renderHandler.store(std::move(shared));
    return token;
}

// Removes the handler only if it is still the one the token names, so an owner that leaves late
// cannot remove its successor's handler.
void AudioUnitBase::ClearRenderRequestHandler(const void* token)
{
    SharedRenderHandler current = m_renderHandler.load();
    while (current && current.get() == token) {
        // A failed exchange reloads `current`, and the loop checks the token again: a spurious
        // failure is retried, a handler set meanwhile ends the loop.
        if (m_renderHandler.compare_exchange_weak(current, nullptr))
            return;
    }
}

void AudioUnitBase::InitCaptureRing(std::size_t length)
{
    m_captureRing.Replace(length);
}

void AudioUnitBase::InitPlaybackRing(std::size_t length)
{
    m_playbackRing.Replace(length);
}

bool AudioUnitBase::WritePlayback(const int16_t* samples, std::size_t count)
{
    // The count is in samples, the ring in bytes: 480 samples need 960. False without a ring or
    // samples, or when the ring does not take them.
    return m_playbackRing.WithRing(
        [&](SpscByteRing* ring) { return ring && samples && ring->Produce(samples, count * sizeof(int16_t)); });
}

std::size_t AudioUnitBase::GetPlaybackFill()
{
    // In bytes, like the ring length; 0 can mean an empty ring or none at all.
    return m_playbackRing.WithRing([](SpscByteRing* ring) { return ring ? ring->Fill() : 0; });
}

std::size_t AudioUnitBase::GetPlaybackRingLength()
{
    return m_playbackRing.WithRing([](SpscByteRing* ring) { return ring ? ring->Length() : 0; });
}

std::size_t AudioUnitBase::GetCaptureRingLength()
{
    return m_captureRing.WithRing([](SpscByteRing* ring) { return ring ? ring->Length() : 0; });
}

// Turns a device into its 1-based place in the system's current list: the third entry gives 3. 0
// means not found, for an empty uid, no audio system, a failed query or no match. The number holds
// only as long as the list keeps its order.
uint32_t AudioUnitBase::ResolveDeviceID(const AudioDeviceIdentifier& device) const
{
    const std::string uid = PlatformUidOf(device);
    if (uid.empty())
        return 0;
    const std::shared_ptr<rdplatform::IAudioSystem> system = GetProcessAudioSystem();
    if (!system)
        return 0;
    const rdplatform::AudioDeviceResult resolved = system->Resolve(uid);
    if (!resolved.status.Ok())
        return 0;
    const rdplatform::AudioDeviceListResult list = system->Devices();
    if (!list.status.Ok())
        return 0;
    for (std::size_t i = 0; i < list.devices.size(); ++i) {
        const rdplatform::AudioDevice& candidate = list.devices[i];
        // The direction is compared too, so that an input and an output with the same uid are not
        // confused.
        if (candidate.uid == resolved.device.uid && candidate.direction == resolved.device.direction)
            return uint32_t(i + 1);
    }
    return 0;
}

} // namespace rdmultimedia
