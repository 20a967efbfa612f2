#include "platform/audio/AudioSystemChoice.h"

#include "platform/audio/FileAudioSystem.h"
#include "platform/audio/PulseAudioSystem.h"

#include <mutex>
#include <utility>

namespace rdplatform {

namespace {

struct ProcessChoice {
    std::mutex lock;
    std::shared_ptr<IAudioSystem> system;
    std::string notice;
    bool noticeTaken = false;
};

ProcessChoice& Process()
{
    static ProcessChoice choice;
    return choice;
}

} // namespace

AudioSystemChoice ChooseAudioSystem(std::chrono::milliseconds timeout)
{
    auto connection = PulseAudioSystem::Connect(timeout);
    if (connection.status.Ok())
        return {std::move(connection.system), AudioStatus::NoError()};
    return {std::make_shared<FileAudioSystem>(FileAudioSystem::Options{}), std::move(connection.status)};
}

std::shared_ptr<IAudioSystem> ProcessAudioSystem(std::string* notice)
{
    ProcessChoice& process = Process();
    std::lock_guard<std::mutex> lock(process.lock);
    if (!process.system) {
        AudioSystemChoice choice = ChooseAudioSystem();
        process.system = std::move(choice.system);
        process.notice.clear();
        if (!choice.fallback.Ok())
            process.notice = "There is no sound: " + choice.fallback.text +
                             "; the microphone is silent and nothing is played";
        process.noticeTaken = false;
    }
    if (notice) {
        notice->clear();
        if (!process.noticeTaken)
            *notice = process.notice;
        process.noticeTaken = true;
    }
    return process.system;
}

void SetProcessAudioSystem(std::shared_ptr<IAudioSystem> system)
{
    ProcessChoice& process = Process();
    std::lock_guard<std::mutex> lock(process.lock);
    process.system = std::move(system);
    process.notice.clear();
    process.noticeTaken = true;
}

} // namespace rdplatform
