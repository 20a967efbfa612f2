// An audio system without sound, for tests. The test thread drives it: PumpRender asks the
// running voice streams for frames, InjectCapture hands them microphone samples, PumpOutputQueue
// pulls blocks from the running queues, and the device and server calls raise the events a real
// server would. Rendering advances the manual clock by the frames' duration while one is
// installed, so the fake's time is the test clock. Callbacks and events run on the calling thread
// before the call returns; steady pumping allocates nothing.
#pragma once

#include "platform/audio/AudioHandlerList.h"
#include "platform/audio/IAudioSystem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace rdplatform {

class FakeAudioSystem : public IAudioSystem {
public:
    static constexpr const char* kInputUid = "fake-input";
    static constexpr const char* kOutputUid = "fake-output";

    // One input and one output, the defaults.
    FakeAudioSystem();
    ~FakeAudioSystem() override;

    std::string Name() const override { return "fake"; }
    AudioDeviceResult DefaultInput() override;
    AudioDeviceResult DefaultOutput() override;
    AudioDeviceListResult Devices() override;
    AudioDeviceResult Resolve(const std::string& uid) override;
    AudioStreamResult OpenDuplex(const std::string& inputUid, const std::string& outputUid, uint32_t sampleRate,
                                 uint32_t channels, size_t periodFrames, AudioCaptureHandler onCapture,
                                 AudioRenderHandler onRender) override;
    AudioStreamResult OpenOutputQueue(const std::string& outputUid, const AudioFormat& format, size_t blockBytes,
                                      AudioPullHandler pull) override;
    // Any output's monitor; InjectMonitor plays into it.
    AudioStreamResult OpenCapture(const std::string& outputUid, const AudioFormat& format, size_t periodFrames,
                                  AudioMonitorHandler onCapture) override;
    AudioConnection ConnectDeviceEvents(AudioDeviceEventHandler handler) override;

    // Devices come and go as on a server: Added, Removed, DefaultChanged. Streams on a removed
    // device move to the default (Moved), or fail with InvalidDevice when it was the last one.
    void AddDevice(const AudioDevice& device);
    void RemoveDevice(const std::string& uid);
    void SetDefault(AudioDirection direction, const std::string& uid);
    // The server goes: streams fail with ServerGone, the devices vanish, opening gives NoServer;
    // RestoreServer brings the devices of before back (ServerBack, then Added for each).
    void LoseServer();
    void RestoreServer();
    // The next open of any stream fails with this status.
    void FailNextOpen(AudioStatus status);
    // Output queues opened from now on pull `blocks` blocks inside Start, before it returns, as a
    // sound server that asks for data at once does (the samples are dropped).
    void PullOnStart(size_t blocks) { m_pullsOnStart = blocks; }

    // Calls the render handler of every running voice stream for `frames` frames, in slices of
    // its period, and gives the samples of the last one, silence where the handler wrote none;
    // empty when no stream runs. The span is valid until the next pump.
    std::span<const float> PumpRender(size_t frames);
    // Frames the render handlers wrote in the last PumpRender (0 is a silent buffer).
    size_t LastRenderWritten() const { return m_lastWritten; }
    // Hands interleaved samples to the capture handler of every running voice stream, in slices
    // of its period.
    void InjectCapture(std::span<const float> samples);
    // Hands interleaved 16-bit samples to every running monitor capture of `format`, in slices
    // of its period, as though an output played them.
    void InjectMonitor(const AudioFormat& format, std::span<const int16_t> samples);
    // Pulls `blocks` blocks from the running output queue of `format` and gives their samples;
    // empty when no queue of that format runs.
    std::span<const int16_t> PumpOutputQueue(const AudioFormat& format, size_t blocks = 1);

    size_t OpenDuplexCount() const;
    size_t OpenQueueCount() const;

private:
    struct Stream;
    class Handle;
    friend class Handle;

    AudioStreamResult Open(std::shared_ptr<Stream> stream);
    void Close(const std::shared_ptr<Stream>& stream);
    const AudioDevice* Find(const std::string& uid, AudioDirection direction) const;
    const AudioDevice* Default(AudioDirection direction) const;
    void AdvanceClock(size_t frames, uint32_t sampleRate);

    mutable std::mutex m_lock;
    std::vector<AudioDevice> m_devices;
    std::vector<AudioDevice> m_lostDevices;
    std::string m_defaultInput;
    std::string m_defaultOutput;
    bool m_serverLost = false;
    AudioStatus m_nextOpenFailure;
    std::atomic<size_t> m_pullsOnStart{0};
    std::vector<std::shared_ptr<Stream>> m_streams;
    AudioHandlerList<AudioDeviceEvent> m_deviceEvents;

    // Kept between pumps so that pumping allocates nothing once they have their size.
    std::vector<std::shared_ptr<Stream>> m_running;
    std::vector<float> m_rendered;
    std::vector<int16_t> m_pulled;
    size_t m_lastWritten = 0;
    uint64_t m_clockCarry = 0; // frames × 1000 not yet whole milliseconds
};

} // namespace rdplatform
