// A capture source for remote-audio tests: a 1 kHz tone, 10 ms per capture, stamped on a counter
// of its own, so that the capture processor and the sender run without a sound server.
#pragma once

#include "media/audio/CPCMAudioData.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rdtest {

class RemoteAudioToneSource : public rdmultimedia::IRemoteAudioCaptureSource {
public:
    void Capture(rdmultimedia::CPCMAudioData& buffer) override
    {
        const uint32_t channels = buffer.GetChannels();
        std::vector<int16_t> samples(480 * channels);
        for (uint32_t i = 0; i < 480; ++i, ++m_position)
            for (uint32_t c = 0; c < channels; ++c)
                samples[i * channels + c] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(m_position) / 48000));
        m_timeMs += 10;
        buffer.WriteWithTimeStamp(samples.data(), uint32_t(samples.size()), m_timeMs);
        ++captures;
    }
    void Stop() override { running = false; }
    bool IsRunning() const override { return running; }

    std::atomic<bool> running{true};
    std::atomic<uint32_t> captures{0};

private:
    uint64_t m_position = 0;
    uint64_t m_timeMs = 1000;
};

} // namespace rdtest
