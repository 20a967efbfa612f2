// Which audio system the program plays through: PulseAudio when a sound server answers, else
// the file back end without files (a silent microphone, sound played to nothing, the voice
// stream still keeping time), so that everything else goes on without sound. The process keeps
// its choice; the program says once that there is no sound.
#pragma once

#include "platform/audio/IAudioSystem.h"

#include <chrono>
#include <memory>
#include <string>

namespace rdplatform {

struct AudioSystemChoice {
    std::shared_ptr<IAudioSystem> system;
    AudioStatus fallback; // why there is no sound; Ok when a server answered
};

AudioSystemChoice ChooseAudioSystem(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The process's audio system, chosen on first use. The first caller that passes `notice` gets
// the line to log when there is no sound (empty when there is); every later caller gets nothing.
std::shared_ptr<IAudioSystem> ProcessAudioSystem(std::string* notice = nullptr);
// Tests put their own in place; empty makes the next use choose again.
void SetProcessAudioSystem(std::shared_ptr<IAudioSystem> system);

} // namespace rdplatform
