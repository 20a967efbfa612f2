// What every implementation's open stream keeps alike: its shape, its callbacks, its state, the
// devices it uses and why it failed, and its event handlers; and the answers of a stream handle
// that come from them alone.
#pragma once

#include "platform/audio/AudioHandlerList.h"
#include "platform/audio/IAudioSystem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rdplatform {

struct AudioStreamBase {
    bool duplex = true;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    size_t periodFrames = 0;
    size_t blockBytes = 0;
    AudioCaptureHandler capture;
    AudioRenderHandler render;
    AudioPullHandler pull;
    // Set on a stream that records an output's monitor; such a stream has no other side.
    AudioMonitorHandler monitor;

    std::atomic<AudioStreamState> state{AudioStreamState::Opened};
    // Guards the devices and the failure, which the server's or the test's thread may change.
    mutable std::mutex infoLock;
    AudioDevice input;
    AudioDevice output;
    AudioStatus failure;
    AudioHandlerList<AudioStreamEvent> events;

    AudioStatus Failure() const
    {
        std::lock_guard<std::mutex> lock(infoLock);
        return failure;
    }

    AudioDevice CurrentDevice(AudioDirection direction) const
    {
        std::lock_guard<std::mutex> lock(infoLock);
        if (direction == AudioDirection::Input)
            return duplex || monitor ? input : AudioDevice{};
        return output;
    }

    // A stream that failed already tells the new handler so at once.
    AudioConnection ConnectEvents(const AudioStreamEventHandler& handler)
    {
        auto connection = events.Connect(handler);
        if (state == AudioStreamState::Failed)
            handler(AudioStreamEvent{AudioStreamEvent::Kind::Failed, {}, Failure()});
        return connection;
    }
};

} // namespace rdplatform
