// The program's sounds: the back end's sound types (carried by message-box requests) and the
// local sound types map to the names of our four sound files, which a registered player plays.
// A name without a sound file plays nothing; that is logged once per name.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace rdgui::RDSounds {

// Local sound types.
constexpr int kIncomingInstantMessage = 1;
constexpr int kCall = 2;
constexpr int kJoinMeetingRequest = 3;
constexpr int kRemoteControlRequest = 4;

// Back-end sound types that have a sound.
constexpr int kRDSoundInstantMessage = 1;
constexpr int kRDSoundJoinMeetingRequest = 8;
constexpr int kRDSoundRemoteControlRequest = 9;
constexpr int kRDSoundCall = 11;

// Plays the sound file; false when it could not.
using Player = std::function<bool(const std::filesystem::path& file)>;

std::optional<std::string> soundNameFromSoundType(int localType);
std::optional<std::string> soundNameFromRDSoundType(int backEndType);
// Nothing for no name.
void playSoundNamed(const std::optional<std::string>& name);
void playSoundWithType(int localType);
void playSoundWithRDSoundType(int backEndType);

// The file of a sound name ("<folder>/<name>.wav"), or none when the folder holds none.
std::optional<std::filesystem::path> soundFileNamed(const std::string& name);

// Set up by the interface at start-up; tests point them elsewhere. The default folder is
// "sounds" beside the program when there is one (a build's), else in the program's library
// folder; no player plays nothing.
void SetSoundFolder(const std::filesystem::path& folder);
void SetPlayer(Player player);
// Forgets which names were logged as missing.
void ResetForTesting();

} // namespace rdgui::RDSounds
