// The last filter of a voice playback pipeline: pushes the mixed mono frames into a playback
// buffer that it builds, opens on the chosen devices, sizes near the estimator's target, starts
// and stops, and reports its state and the volume on two signals. The buffer ticks the pipeline's
// clock at the loudspeaker's pace. Takes no lock: its operations must not overlap.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/audio/PlaybackBufferSizeEstimator.h"
#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace MultimediaPipeline {
class Clock;
}

namespace rdmultimedia {

class CAudioDriver;
class IPipelineSinkBuffer;

// Initial lasts until the first setup ends in Ready or Failed. Ready and Playing then follow
// SetPlaying while the filter is active; a failed setup or push leads to Failed.
enum class AudioSinkState : int32_t { Initial = 0, Failed = 1, Ready = 2, Playing = 3 };

class AudioSinkFilter : public MultimediaPipeline::ISinkFilter, public std::enable_shared_from_this<AudioSinkFilter> {
public:
    // In samples: how far the buffered amount may lie from the target before a resize, so that
    // small swings cause none. At 16000 samples per second it is 20 ms.
    static constexpr uint32_t kSizeTolerance = 320;

    using BufferFactory = std::function<std::shared_ptr<IPipelineSinkBuffer>(const AudioFormat&, double)>;
    using VolumeSignal = boost::signals2::signal<void(int32_t)>;
    using StateSignal = boost::signals2::signal<void(AudioSinkState)>;

    static std::shared_ptr<AudioSinkFilter> Create(const std::shared_ptr<MultimediaPipeline::Clock>& clock,
                                                   const DataTypeAudioFramePCM& frameType);
    ~AudioSinkFilter() override;

    // Turning it on builds and starts a buffer; turning it off stops nothing, so call
    // SetPlaying(false) first if playback is to end.
    void SetActive(bool active);
    void SetDevices(const AudioDeviceIdentifier& outputDevice, const AudioDeviceIdentifier& inputDevice);
    void SetPlaying(bool playing);
    void SetVolume(int32_t volume);
    // Calls the slot with the current state before returning, so it must be ready to run during
    // the connect.
    boost::signals2::connection ConnectSinkStateChanged(const StateSignal::slot_type& slot);
    boost::signals2::connection ConnectVolumeChanged(const VolumeSignal::slot_type& slot);

    // Takes mono frames and sender status items; null and other kinds are ignored, and so is
    // everything outside Playing.
    void Process(const MultimediaPipeline::DataPtr& item) override;
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& label = std::wstring()) override;
    // Nothing is cleared: buffer, estimator and state outlast a pipeline reset.
    void Reset() override {}

    AudioSinkState GetState() const { return m_state; }
    const AudioDeviceIdentifier& GetOutputDevice() const { return m_outputDevice; }
    const AudioDeviceIdentifier& GetInputDevice() const { return m_inputDevice; }
    // Null until a first setup succeeds; after a later failed setup it is still the previous,
    // stopped buffer.
    const std::shared_ptr<IPipelineSinkBuffer>& GetBuffer() const { return m_buffer; }
    const PlaybackBufferSizeEstimator& GetEstimator() const { return m_estimator; }
    // Tests hand in buffers of their own.
    void SetBufferFactory(BufferFactory factory) { m_bufferFactory = std::move(factory); }

private:
    AudioSinkFilter(const std::shared_ptr<MultimediaPipeline::Clock>& clock, const DataTypeAudioFramePCM& frameType);
    void SetupAudioBuffer();
    void SetSinkState(AudioSinkState state);
    void ApplyPlaying();
    void ApplyVolume();
    void OnVolumeChanged(int32_t volume);
    void AdjustBufferSize();
    void PushFrame(const MultimediaPipeline::Data& frame);

    const std::shared_ptr<CAudioDriver> m_driver;
    std::shared_ptr<IPipelineSinkBuffer> m_buffer;
    const std::shared_ptr<MultimediaPipeline::Clock> m_clock;
    const DataTypeAudioFramePCM m_frameType;
    // Declared before m_estimator, whose constructor argument it is; the order must stay.
    const uint32_t m_samplesPerFrame;
    const double m_frameDuration;
    PlaybackBufferSizeEstimator m_estimator;
    // The three settings below are kept while inactive or failed and applied by the next
    // successful setup.
    bool m_active = false;
    bool m_playing = false;
    int32_t m_volume = 0;
    // Start as the driver's defaults, so a filter can be activated without a call to SetDevices;
    // m_driver must be declared above them.
    AudioDeviceIdentifier m_outputDevice;
    AudioDeviceIdentifier m_inputDevice;
    // The last sender status acted on, handed to a rebuilt buffer so that a device change in
    // mid-speech keeps it active.
    bool m_senderActive = false;
    AudioSinkState m_state = AudioSinkState::Initial;
    VolumeSignal m_volumeSignal;
    StateSignal m_stateSignal;
    // Given to a buffer as its name when it is built; a later change reaches only the next buffer.
    std::wstring m_prefix;
    std::wstring m_statusPrefix;
    BufferFactory m_bufferFactory;
};

std::shared_ptr<MultimediaPipeline::IFilter> CreateAudioSinkFilter(const std::shared_ptr<MultimediaPipeline::Clock>& clock,
                                                                   const DataTypeAudioFramePCM& frameType);

} // namespace rdmultimedia
