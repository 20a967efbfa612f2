// How many samples the playback buffer should hold: two frames to start with, a frame's 320
// samples more after an underrun that comes soon after the last change, 320 fewer after a long
// quiet stretch, always within 320 … 6400.
#pragma once

#include <cstdint>

namespace rdmultimedia {

class IPlaybackBufferSizeEstimator {
public:
    virtual ~IPlaybackBufferSizeEstimator() = default;
    virtual uint32_t GetSize() const = 0;
    uint32_t GetTargetSize() const { return GetSize(); }
    virtual uint32_t Query() const = 0;
    // Whether the target changed.
    virtual bool Update(bool underrun) = 0;
};

class PlaybackBufferSizeEstimator : public IPlaybackBufferSizeEstimator {
public:
    static constexpr uint32_t kStep = 320;
    static constexpr uint32_t kMinimum = 320;
    static constexpr uint32_t kMaximum = 6400;
    static constexpr uint32_t kSoonUpdates = 1000;
    static constexpr uint32_t kQuietUpdates = 5000;

    explicit PlaybackBufferSizeEstimator(uint32_t samplesPerFrame);

    uint32_t GetSize() const override { return m_target; }
    uint32_t Query() const override { return 0; }
    bool Update(bool underrun) override;

private:
    uint32_t m_target;
    uint32_t m_counter = 0;
};

} // namespace rdmultimedia
