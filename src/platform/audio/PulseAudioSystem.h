// The audio system of the program: a PulseAudio client (a PipeWire desktop serves it too) on
// libpulse's threaded main loop, whose one thread runs every capture, render and pull callback.
// Device UIDs are the server's sink and source names, which stay the same across restarts; the
// device list follows the server's subscription events. Streams ask for about 40 ms of buffer and
// the callbacks get at most one period at a time, so a large request of the server never reaches
// the caller as one block. When the server goes away every stream fails, ServerLost is raised,
// and the client connects again by itself until a server answers (ServerBack).
//
// Echo cancelling is the server's: load module-echo-cancel there and choose its source and sink.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <chrono>
#include <memory>

namespace rdplatform {

class PulseAudioSystem : public IAudioSystem {
public:
    static constexpr std::chrono::milliseconds kLatency{40};
    // How long a call waits for the server before it gives up with Failed.
    static constexpr std::chrono::milliseconds kServerTimeout{5000};
    // While the server is gone the client tries to connect this often.
    static constexpr std::chrono::milliseconds kReconnectInterval{250};

    struct Connection {
        AudioStatus status;
        std::shared_ptr<PulseAudioSystem> system; // empty unless status is Ok
    };

    // Connects to the server that PULSE_SERVER (or the user's configuration) names, waiting at
    // most `timeout`; never starts a server. NoServer when none answers.
    static Connection Connect(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    ~PulseAudioSystem() override;

    std::string Name() const override { return "PulseAudio"; }
    AudioDeviceResult DefaultInput() override;
    AudioDeviceResult DefaultOutput() override;
    AudioDeviceListResult Devices() override;
    AudioDeviceResult Resolve(const std::string& uid) override;
    AudioStreamResult OpenDuplex(const std::string& inputUid, const std::string& outputUid, uint32_t sampleRate,
                                 uint32_t channels, size_t periodFrames, AudioCaptureHandler onCapture,
                                 AudioRenderHandler onRender) override;
    AudioStreamResult OpenOutputQueue(const std::string& outputUid, const AudioFormat& format, size_t blockBytes,
                                      AudioPullHandler pull) override;
    AudioStreamResult OpenCapture(const std::string& outputUid, const AudioFormat& format, size_t periodFrames,
                                  AudioMonitorHandler onCapture) override;
    AudioConnection ConnectDeviceEvents(AudioDeviceEventHandler handler) override;

    struct Core;

private:
    explicit PulseAudioSystem(std::shared_ptr<Core> core);

    std::shared_ptr<Core> m_core;
};

} // namespace rdplatform
