// The voice sender's capture pipeline: the process's audio unit cuts the microphone into 20 ms
// frames, the noise gate silences the pauses, the preprocessor suppresses noise and sets the
// gain, and an output pipe hands the rest to the sender graph. Capture and both filters run on the unit's audio
// thread; the pipe moves the frames onto the pool in asynchronous mode. The played-back voice is
// only kept for now: nothing subtracts it from the microphone yet.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"

#include <functional>
#include <atomic>
#include <memory>
#include <string>

namespace MultimediaPipeline {
class IDataSupplier;
class IPipe;
class PipelineFactory;
class ThreadPool;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class AudioFrameMonoPCMInt16;
class AudioSinkFilter;
class AudioUnitImpl;
class NoiseGateHysteresis;
class SpeexPreprocessor;

class VoiceSenderAudioPipeline : public std::enable_shared_from_this<VoiceSenderAudioPipeline> {
public:
    static constexpr uint32_t kSampleRate = 16000;
    static constexpr uint32_t kFrameSamples = 320;
    // The unit's capture ring holds this many frames.
    static constexpr uint32_t kCaptureRingFrames = 3;

    static std::shared_ptr<VoiceSenderAudioPipeline> Create(std::shared_ptr<MultimediaPipeline::ThreadPool> pool,
                                                            std::shared_ptr<MultimediaPipeline::PipelineFactory> factory);
    ~VoiceSenderAudioPipeline();
    VoiceSenderAudioPipeline(const VoiceSenderAudioPipeline&) = delete;
    VoiceSenderAudioPipeline& operator=(const VoiceSenderAudioPipeline&) = delete;

    void SetLogPrefix(const std::wstring& prefix);
    void SetDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output);
    // False when the microphone cannot be found on the sound system; nothing is kept then.
    bool Build();
    void Start();
    void Stop();
    // Stops the capture; the pipeline is no longer built.
    void Shutdown();
    void Destroy() { Shutdown(); }
    bool IsBuilt() const { return m_Built; }
    // Whether it captures; read by the level meter's timer on a thread of its own.
    bool IsRunning() const { return m_Started.load(std::memory_order_acquire); }
    // The pipe at the end, to whose output the sender graph is connected before Start.
    std::shared_ptr<MultimediaPipeline::IPipe> GetOutputPipe() const { return m_OutputPipe; }
    // Empty unless the own voice is played back.
    const std::shared_ptr<AudioSinkFilter>& GetMonitorSink() const { return m_MonitorSink; }
    float GetNoiseGateThresholdIndicator() const;
    float GetInputLevelIndicator() const;

    void SetAgcLevel(int level);
    void ConnectAgcLevelObserver(const std::function<void(int)>& observer);
    void SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier);

private:
    struct Chain;

    VoiceSenderAudioPipeline(std::shared_ptr<MultimediaPipeline::ThreadPool> pool,
                             std::shared_ptr<MultimediaPipeline::PipelineFactory> factory);
    static void OnCapture(Chain& chain, const std::shared_ptr<AudioFrameMonoPCMInt16>& frame);

    const std::shared_ptr<MultimediaPipeline::ThreadPool> m_Pool;
    const std::shared_ptr<MultimediaPipeline::PipelineFactory> m_Factory;
    std::wstring m_LogPrefix;
    AudioDeviceIdentifier m_Input = AudioDeviceIdentifier::DefaultInputDevice();
    AudioDeviceIdentifier m_Output = AudioDeviceIdentifier::DefaultOutputDevice();
    std::shared_ptr<AudioUnitImpl> m_Unit;
    // What the audio thread reaches through the unit's capture handler, by weak pointer.
    std::shared_ptr<Chain> m_Chain;
    std::shared_ptr<MultimediaPipeline::IPipe> m_OutputPipe;
    // With "MultiMedia\AudioPlaybackSenderAudio": the own voice played back.
    std::shared_ptr<AudioSinkFilter> m_MonitorSink;
    std::weak_ptr<MultimediaPipeline::IDataSupplier> m_PlaybackSupplier;
    bool m_Built = false;
    std::atomic<bool> m_Started{false};
};

} // namespace rdmultimedia
