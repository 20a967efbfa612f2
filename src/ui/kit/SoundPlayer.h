// Plays the program's short sound files through the process's audio system: each file is read
// whole, then pulled block by block by an output queue on the default output, and ended once it
// has played. The files are ours, but a broken or huge one is refused rather than played.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class SoundPlayer {
public:
    // Sounds longer than this are not ours: refused.
    static constexpr uint32_t kLongestSeconds = 10;
    // More at once would only be noise; the next one waits for none and is refused.
    static constexpr std::size_t kMostPlaying = 4;

    // `finished` runs on the audio thread when a sound has played to its end; it must not block,
    // and is where the owner arranges a later ReleaseFinished (the stream cannot end itself).
    SoundPlayer(std::shared_ptr<rdplatform::IAudioSystem> system, std::function<void()> finished = {});
    // Stops whatever still plays.
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Starts the file and returns at once; false, with the reason in `why`, when it cannot.
    bool Play(const std::filesystem::path& file, std::string* why = nullptr);
    // Ends the streams of the sounds that have played.
    void ReleaseFinished();
    std::size_t Playing() const;

private:
    struct Sound {
        std::vector<int16_t> samples;
        std::size_t at = 0; // touched by the pull callback only
        std::atomic<bool> done{false};
        std::unique_ptr<rdplatform::IAudioStream> stream;
    };

    const std::shared_ptr<rdplatform::IAudioSystem> m_system;
    const std::function<void()> m_finished;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<Sound>> m_sounds;
};

} // namespace rdgui
