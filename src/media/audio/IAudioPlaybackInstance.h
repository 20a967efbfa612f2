// A player of sound through an audio queue (the remote-audio player): the hub of its format asks
// it for one block per output buffer, and resets it when the hub resets.
#pragma once

#include <cstdint>

namespace rdmultimedia {

struct AudioFetchRequest {
    int16_t* samples = nullptr;
    bool restart = false; // false from the audio queue
    // Their product is the block's bytes.
    uint32_t frames = 0;
    uint32_t bytesPerFrame = 0;

    uint32_t Bytes() const { return frames * bytesPerFrame; }
};

class IAudioPlaybackInstance {
public:
    virtual ~IAudioPlaybackInstance() = default;
    // Fills the whole block (silence where it has nothing).
    virtual void FetchFrame(const AudioFetchRequest& request) = 0;
    virtual void Reset() = 0;
};

} // namespace rdmultimedia
