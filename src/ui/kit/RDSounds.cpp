#include "ui/kit/RDSounds.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/HelperInstallation.h"
#include "platform/Paths.h"

#include <boost/format.hpp>

#include <mutex>
#include <set>

namespace rdgui::RDSounds {
namespace {

struct SoundsState {
    std::mutex lock;
    std::optional<std::filesystem::path> folder;
    Player player;
    std::set<std::string> loggedMissing;
};

SoundsState& SoundState()
{
    static auto* const state = new SoundsState;
    return *state;
}

} // namespace

std::optional<std::string> soundNameFromSoundType(int localType)
{
    switch (localType) {
    case kIncomingInstantMessage:
        return "Rondelmark_IncomingInstantMessage";
    case kCall:
        return "Rondelmark_Call";
    case kJoinMeetingRequest:
        return "Rondelmark_JoinMeetingRequest";
    case kRemoteControlRequest:
        return "Rondelmark_RemoteControlRequest";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> soundNameFromRDSoundType(int backEndType)
{
    switch (backEndType) {
    case kRDSoundInstantMessage:
        return soundNameFromSoundType(kIncomingInstantMessage);
    case kRDSoundJoinMeetingRequest:
        return soundNameFromSoundType(kJoinMeetingRequest);
    case kRDSoundRemoteControlRequest:
        return soundNameFromSoundType(kRemoteControlRequest);
    case kRDSoundCall:
        return soundNameFromSoundType(kCall);
    default:
        return soundNameFromSoundType(0);
    }
}

std::optional<std::filesystem::path> soundFileNamed(const std::string& name)
{
    std::filesystem::path folder;
    {
        SoundsState& state = SoundState();
        std::lock_guard held(state.lock);
        folder = state.folder ? *state.folder : std::filesystem::path();
    }
    std::error_code error;
    if (folder.empty()) {
        // A build's program has its sounds beside it; an installed one in its library folder.
        const std::filesystem::path program = rdhelper::HelperInstallation::ProgramFolder();
        folder = !program.empty() && std::filesystem::is_directory(program / "sounds", error)
                     ? program / "sounds"
                     : rdplatform::Paths::MachineLibraryFolder() / "sounds";
    }
    std::filesystem::path file = folder / (name + ".wav");
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void playSoundNamed(const std::optional<std::string>& name)
{
    if (!name)
        return;
    const auto file = soundFileNamed(*name);
    SoundsState& state = SoundState();
    Player player;
    {
        std::lock_guard held(state.lock);
        if (!file) {
            if (state.loggedMissing.insert(*name).second)
                RD_LOG(rdhelper::LogLevel::Warning,
                       boost::wformat(L"RDSounds: no sound file for '%1%'") % rdhelper::Utf8ToWString(*name));
            return;
        }
        player = state.player;
    }
    if (player && !player(*file))
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"RDSounds: '%1%' could not be played") % rdhelper::Utf8ToWString(*name));
}

void playSoundWithType(int localType) { playSoundNamed(soundNameFromSoundType(localType)); }

void playSoundWithRDSoundType(int backEndType) { playSoundNamed(soundNameFromRDSoundType(backEndType)); }

void SetSoundFolder(const std::filesystem::path& folder)
{
    SoundsState& state = SoundState();
    std::lock_guard held(state.lock);
    state.folder = folder;
}

void SetPlayer(Player player)
{
    SoundsState& state = SoundState();
    std::lock_guard held(state.lock);
    state.player = std::move(player);
}

void ResetForTesting()
{
    SoundsState& state = SoundState();
    std::lock_guard held(state.lock);
    state.folder.reset();
    state.player = nullptr;
    state.loggedMissing.clear();
}

} // namespace rdgui::RDSounds
