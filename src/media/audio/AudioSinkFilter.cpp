/*
 * Drives a playback buffer from three inputs: settings, pipeline items and the buffer's own volume
 * reports. Settings are stored at once but reach the buffer only while the filter is active;
 * activation or a device change builds a new buffer and applies them all. Audio frames are pushed
 * only in the Playing state, and each push feeds the size estimator, whose target steers the
 * buffer's size. Failed is left only by another successful SetupAudioBuffer, so play and volume
 * requests made meanwhile are just remembered.
 */
#include "media/audio/AudioSinkFilter.h"

#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/CAudioDriver.h"
#include "media/audio/PushAudioBuffer.h"
#include "media/pipeline/Data.h"

#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

const void* Address(const std::shared_ptr<IPipelineSinkBuffer>& buffer)
{
    return buffer.get();
}

} // namespace

std::shared_ptr<AudioSinkFilter> AudioSinkFilter::Create(const std::shared_ptr<MultimediaPipeline::Clock>& clock,
                                                         const DataTypeAudioFramePCM& frameType)
{
    // The constructor is private, which rules out make_shared. The filter must be owned by a
    // shared_ptr, or weak_from_this in SetupAudioBuffer yields an empty pointer and volume reports
    // are lost.
    return std::shared_ptr<AudioSinkFilter>(new AudioSinkFilter(clock, frameType));
}

std::shared_ptr<MultimediaPipeline::IFilter> CreateAudioSinkFilter(const std::shared_ptr<MultimediaPipeline::Clock>& clock,
                                                                   const DataTypeAudioFramePCM& frameType)
{
    return AudioSinkFilter::Create(clock, frameType);
}

AudioSinkFilter::AudioSinkFilter(const std::shared_ptr<MultimediaPipeline::Clock>& clock,
                                 const DataTypeAudioFramePCM& frameType)
    : m_driver(CAudioDriver::getInstance()), m_clock(clock), m_frameType(frameType),
      m_samplesPerFrame(frameType.GetSamplesPerFrame()), m_frameDuration(frameType.GetFrameDuration()),
      m_estimator(m_samplesPerFrame), m_outputDevice(m_driver->GetDefaultOutputDevice()),
      m_inputDevice(m_driver->GetDefaultInputDevice()),
      m_bufferFactory([](const AudioFormat& format, double duration) -> std::shared_ptr<IPipelineSinkBuffer> {
          return PushAudioBuffer::Create(format, duration);
      })
{
}

AudioSinkFilter::~AudioSinkFilter()
{
    if (m_buffer)
        m_buffer->SetRunning(false);
}

// Only the change from inactive to active builds a buffer. Deactivating leaves the current buffer
// and state as they are; it just keeps later settings from being applied.
void AudioSinkFilter::SetActive(bool active)
{
    const bool wasActive = m_active;
    m_active = active;
    if (active && !wasActive)
        SetupAudioBuffer();
}

void AudioSinkFilter::SetDevices(const AudioDeviceIdentifier& outputDevice, const AudioDeviceIdentifier& inputDevice)
{
    m_outputDevice = outputDevice;
    m_inputDevice = inputDevice;
    // The devices are given to a buffer when it starts, so a change while active needs a new one.
    if (m_active)
        SetupAudioBuffer();
}

void AudioSinkFilter::SetPlaying(bool playing)
{
    const bool changed = playing != m_playing;
    m_playing = playing;
    // While inactive the wish is only stored; SetupAudioBuffer applies it through ApplyPlaying.
    if (m_active && changed)
        ApplyPlaying();
}

void AudioSinkFilter::SetVolume(int32_t volume)
{
    const bool changed = volume != m_volume;
    m_volume = volume;
    if (m_active && changed)
        ApplyVolume();
}

boost::signals2::connection AudioSinkFilter::ConnectSinkStateChanged(const StateSignal::slot_type& slot)
{
    boost::signals2::connection connection = m_stateSignal.connect(slot);
    // Tells the new slot the current state at once. This is a normal emission, so slots connected
    // earlier are called again with the same state.
    m_stateSignal(m_state);
    return connection;
}

boost::signals2::connection AudioSinkFilter::ConnectVolumeChanged(const VolumeSignal::slot_type& slot)
{
    boost::signals2::connection connection = m_volumeSignal.connect(slot);
    m_volumeSignal(m_volume);
    return connection;
}

// Replaces the buffer in a fixed order: stop the old one, build and start the new one, then size
// it, set its activity and apply the stored play and volume settings.
void AudioSinkFilter::SetupAudioBuffer()
{
    if (m_buffer) {
        m_buffer->SetActive(false);
        m_buffer->SetRunning(false);
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"%1%SetupAudioBuffer stop buffer %2%") % m_statusPrefix % Address(m_buffer));
    }
    AudioFormat format;
    format.sampleRate = m_frameType.GetSampleRate();
    format.bitsPerSample = m_frameType.GetBytesPerSample() * 8;
    format.channels = m_frameType.GetChannels();
    format.kind = AudioFormat::kKindDefault;
    std::shared_ptr<IPipelineSinkBuffer> buffer = m_bufferFactory(format, m_frameDuration);
    if (!buffer) {
        SetSinkState(AudioSinkState::Failed);
        return;
    }
    buffer->SetName(m_prefix);
    buffer->SetClock(m_clock);
    // The filter owns the buffer and the buffer holds this callback; a strong pointer here would
    // be a cycle that keeps both alive.
    const std::weak_ptr<AudioSinkFilter> self = weak_from_this();
    buffer->SetVolumeObserver([self](int32_t volume) {
        if (const auto sink = self.lock())
            sink->OnVolumeChanged(volume);
    });
    // If the start fails, the new buffer is dropped and m_buffer still holds the old, stopped one.
    if (!buffer->Start(m_outputDevice, m_inputDevice)) {
        SetSinkState(AudioSinkState::Failed);
        return;
    }
    m_buffer = std::move(buffer);
    AdjustBufferSize();
    m_buffer->SetActive(m_senderActive);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%1%SetupAudioBuffer start buffer %2%") % m_statusPrefix % Address(m_buffer));
    // Ready comes before ApplyPlaying because ApplyPlaying does nothing in Failed; this step is
    // what ends an earlier failure. A filter that was playing reports Ready, then Playing.
    SetSinkState(AudioSinkState::Ready);
    ApplyPlaying();
    ApplyVolume();
}

void AudioSinkFilter::SetSinkState(AudioSinkState state)
{
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%SetSinkState %2%") % m_statusPrefix % int(state));
    m_state = state;
    // The buffer runs exactly in Playing. It is switched before the signal, so slots find it in
    // the matching condition.
    if (m_buffer)
        m_buffer->SetRunning(state == AudioSinkState::Playing);
    m_stateSignal(state);
}

void AudioSinkFilter::ApplyPlaying()
{
    if (m_state == AudioSinkState::Failed)
        return;
    const AudioSinkState wanted = m_playing ? AudioSinkState::Playing : AudioSinkState::Ready;
    if (m_state != wanted)
        SetSinkState(wanted);
}

void AudioSinkFilter::ApplyVolume()
{
    if (m_state == AudioSinkState::Failed)
        return;
    if (m_buffer)
        m_buffer->SetVolume(m_volume);
    m_volumeSignal(m_volume);
}

void AudioSinkFilter::OnVolumeChanged(int32_t volume)
{
    // A report of the volume already stored ends here, so a value that came from SetVolume is not
    // signalled a second time.
    if (volume == m_volume)
        return;
    m_volume = volume;
    if (m_active)
        m_volumeSignal(volume);
}

// Sizes are samples; the ring is given in bytes and holds at least the target.
void AudioSinkFilter::AdjustBufferSize()
{
    if (!m_buffer)
        return;
    const uint32_t current = m_buffer->GetBufferedSamples();
    const uint32_t target = m_estimator.GetTargetSize();
    // Two bytes per 16-bit sample; the product is formed in 64 bits so that it cannot wrap before
    // the cast.
    const int bytes = int(uint64_t(target) * 2);
    // With a target of 1920 samples, 1500 expands (1500 + 320 < 1920), 1700 stays, and 2300
    // shrinks (above 2240). Fewer than 320 samples ask for a resize whatever the target. The sums
    // are 64-bit, so they cannot wrap.
    if (current < kSizeTolerance || uint64_t(current) + kSizeTolerance < target) {
        m_buffer->ResizeBuffer(bytes);
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"%1%Expand buffer to size %2%") % m_statusPrefix % m_buffer->GetBufferedSamples());
    } else if (uint64_t(current) > uint64_t(target) + kSizeTolerance) {
        m_buffer->ResizeBuffer(bytes);
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"%1%Shrink buffer to size %2%") % m_statusPrefix % m_buffer->GetBufferedSamples());
    }
}

void AudioSinkFilter::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item)
        return;
    if (item->GetKind() == AudioFrameMonoPCMInt16::kKind) {
        PushFrame(*item);
        return;
    }
    if (item->GetKind() != MultimediaPipeline::DataKind::SenderStatus || m_state != AudioSinkState::Playing || !m_buffer)
        return;
    const bool active = static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus();
    // Sized before the buffer is made active, so the new stretch of sound starts near the target.
    // An inactive status leaves the size alone.
    if (active)
        AdjustBufferSize();
    m_buffer->SetActive(active);
    m_senderActive = active;
    const uint32_t perMillisecond = m_frameType.GetSampleRate() / 1000;
    // A rate below 1000 gives 0 here and would divide by zero. At 48000 it is 48, so 960 samples
    // are logged as 20 ms.
    if (perMillisecond != 0)
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%current-size = %2%ms, target-size = %3%ms") %
                                                m_statusPrefix % (m_buffer->GetBufferedSamples() / perMillisecond) %
                                                (m_estimator.GetTargetSize() / perMillisecond));
}

void AudioSinkFilter::PushFrame(const MultimediaPipeline::Data& item)
{
    if (m_state != AudioSinkState::Playing || !m_buffer)
        return;
    const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(item);
    bool ok = m_buffer->Push(frame.SampleData(), int(frame.GetSampleCount()));
    const bool underrun = m_buffer->TakeUnderrunFlag();
    // Updated after every push, not just after an underrun, so the estimator also learns of the
    // pushes that went well.
    m_estimator.Update(underrun);
    if (underrun) {
        AdjustBufferSize();
        const int count = int(std::min(m_samplesPerFrame, frame.GetSampleCount()));
        // After an underrun the same frame is pushed again, at most one nominal frame of it, to
        // refill the buffer. The push stands left of && so that it runs even if the first one
        // failed.
        ok = m_buffer->Push(frame.SampleData(), count) && ok;
    }
    // Stops the buffer through SetSinkState; later frames are dropped until a new setup succeeds.
    if (!ok)
        SetSinkState(AudioSinkState::Failed);
}

void AudioSinkFilter::SetLogPrefix(const std::wstring& prefix, const std::wstring&)
{
    m_prefix = prefix;
    m_statusPrefix = (boost::wformat(L"%sPlayback buffer: ") % prefix).str();
}

} // namespace rdmultimedia
