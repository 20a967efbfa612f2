// The one full-duplex voice unit of the process: 16 kHz, one channel, float samples on the
// platform's duplex stream. The microphone side cuts what it captures into 16-bit frames for the
// capture handler; the render side plays what the push buffer stored in the playback ring and
// tells the render-request handler how much it takes, which paces the receive pipeline. The
// stream runs while either direction is wanted; adding a direction rebuilds it. Asked to start or
// stop from inside its own callbacks, it only changes what they do; the stream itself is stopped
// or rebuilt by the next request from another thread (or by the unit's end).
#pragma once

#include "media/audio/AudioUnitBase.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdplatform {
class IAudioStream;
class IAudioSystem;
struct AudioStatus;
class AudioConnection;
} // namespace rdplatform

namespace rdmultimedia {

class AudioUnitImpl : public AudioUnitBase, public std::enable_shared_from_this<AudioUnitImpl> {
public:
    static constexpr uint32_t kSampleRate = 16000;
    static constexpr uint32_t kChannels = 1;
    // Callbacks get at most this many frames when no frame size is set.
    static constexpr std::size_t kDefaultPeriodFrames = 320;

    // The process's unit, made when no holder keeps one alive.
    static std::shared_ptr<AudioUnitImpl> getInstance();
    ~AudioUnitImpl() override;

    bool StartInput() override;
    bool StartOutput() override;
    bool StopInput() override;
    bool StopOutput() override;
    bool IsInputStarted() const override { return m_inputStarted.load(); }
    bool IsOutputStarted() const override { return m_outputStarted.load(); }
    // Whether the stream runs now.
    bool IsRunning() const;

    // The callbacks, as the duplex stream calls them.
    void OnCapture(const float* samples, std::size_t frames);
    std::size_t OnRender(float* samples, std::size_t frames);

    // "%1% - %2%" at error level when the status is not Ok.
    static bool CheckStatus(const rdplatform::AudioStatus& status, const std::wstring& operation);

private:
    AudioUnitImpl();
    bool Restart();
    void Shutdown(bool force);
    bool OpenStream(rdplatform::IAudioSystem& system);
    void OnStreamEvent(int kind, const std::string& deviceName, const std::string& manufacturer, bool output);

    mutable std::mutex m_startStopLock;
    std::shared_ptr<rdplatform::IAudioSystem> m_system;
    std::unique_ptr<rdplatform::IAudioStream> m_stream;
    std::unique_ptr<rdplatform::AudioConnection> m_streamEvents;
    std::atomic<bool> m_outputStarted{false};
    std::atomic<bool> m_inputStarted{false};
    // The microphone's samples as 16-bit, grown only when a larger block arrives.
    std::vector<int16_t> m_inputBuffer;
};

} // namespace rdmultimedia
