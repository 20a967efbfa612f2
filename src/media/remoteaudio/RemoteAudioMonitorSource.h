// The capture source of remote audio: the monitor of the user's default output, so that the
// partner hears what this computer plays. The sound system's thread fills a quarter-second
// queue; Capture waits briefly for it, which paces the sender's thread.
#pragma once

#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"

#include <boost/signals2/connection.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdplatform {
class IAudioStream;
class IAudioSystem;
} // namespace rdplatform

namespace rdmultimedia {

class RemoteAudioMonitorSource : public IRemoteAudioCaptureSource {
public:
    static constexpr uint32_t kPeriodFrames = 480; // 10 ms
    static constexpr uint32_t kWaitMilliseconds = 100;

    // Empty where the sound system offers no monitor of the default output.
    static std::shared_ptr<RemoteAudioMonitorSource> Open(const std::shared_ptr<rdplatform::IAudioSystem>& system,
                                                          uint32_t channels);
    // The processor's factory: a source only while the user lets this computer's sound be sent;
    // turning the setting off stops the source at once.
    static CRemoteAudioCaptureProcessor::SourceFactory Factory();
    ~RemoteAudioMonitorSource() override;

    void Capture(CPCMAudioData& buffer) override;
    void Stop() override;
    bool IsRunning() const override;

private:
    explicit RemoteAudioMonitorSource(uint32_t channels);
    void OnSamples(const int16_t* samples, size_t frames);

    const uint32_t m_channels;
    std::unique_ptr<rdplatform::IAudioStream> m_stream;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<int16_t> m_queue;
    bool m_running = true;
    boost::signals2::scoped_connection m_settingWatch;
};

} // namespace rdmultimedia
