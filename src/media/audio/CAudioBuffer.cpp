#include "media/audio/CAudioBuffer.h"

#include "media/audio/AudioUnitImpl.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/audio/ProcessAudioSystem.h"
#include "platform/audio/IAudioSystem.h"

#include <algorithm>

namespace rdmultimedia {

CAudioBuffer::CAudioBuffer(const AudioDeviceIdentifier& device, const AudioFormat& format, std::size_t blockBytes,
                           IAudioPlaybackInstance* source)
    : m_driver(CAudioDriver::getInstance()), m_device(device), m_format(format), m_source(source)
{
    const std::shared_ptr<rdplatform::IAudioSystem> system = GetProcessAudioSystem();
    if (!system) {
        AudioUnitImpl::CheckStatus(rdplatform::AudioStatus::Error(rdplatform::AudioStatusCode::NoServer, "no sound system"),
                                   L"IAudioSystem::OpenOutputQueue()");
        m_device = AudioDeviceIdentifier::InvalidDevice();
        return;
    }
    const rdplatform::AudioFormat platformFormat{format.sampleRate, format.bitsPerSample, format.channels};
    rdplatform::AudioStreamResult opened = system->OpenOutputQueue(
        PlatformUidOf(device), platformFormat, blockBytes,
        [this](int16_t* samples, std::size_t bytes) { Pull(samples, bytes); });
    if (!AudioUnitImpl::CheckStatus(opened.status, L"IAudioSystem::OpenOutputQueue()")) {
        m_device = AudioDeviceIdentifier::InvalidDevice();
        return;
    }
    m_stream = std::move(opened.stream);
}

CAudioBuffer::~CAudioBuffer()
{
    Stop();
    m_stream.reset();
}

bool CAudioBuffer::Start()
{
    if (!m_stream)
        return false;
    if (!m_running)
        m_running = AudioUnitImpl::CheckStatus(m_stream->Start(), L"IAudioStream::Start() output queue");
    return m_running;
}

void CAudioBuffer::Stop()
{
    if (m_stream && m_running)
        AudioUnitImpl::CheckStatus(m_stream->Stop(), L"IAudioStream::Stop() output queue");
    m_running = false;
}

void CAudioBuffer::DetachSource()
{
    const std::lock_guard<std::mutex> lock(m_sourceLock);
    m_source = nullptr;
}

void CAudioBuffer::Pull(int16_t* samples, std::size_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_sourceLock);
    const uint32_t bytesPerFrame = std::max<uint32_t>(1, m_format.channels * m_format.bitsPerSample / 8);
    if (!m_source) {
        std::fill(samples, samples + bytes / 2, int16_t(0));
        return;
    }
    AudioFetchRequest request;
    request.samples = samples;
    request.restart = false;
    request.frames = uint32_t(bytes / bytesPerFrame);
    request.bytesPerFrame = bytesPerFrame;
    m_source->FetchFrame(request);
}

} // namespace rdmultimedia
