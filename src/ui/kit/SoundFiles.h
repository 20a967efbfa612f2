// The program's four sounds, made by the build rather than recorded: short tone patterns written
// as 16-bit mono WAV files under the names the sound types map to.
#pragma once

#include <filesystem>
#include <string>

namespace rdgui {

constexpr unsigned kSoundFileRate = 22050;

// Writes "<name>.wav" for each of the program's sound names into the folder, made if need be;
// false with the reason in `why` when a file cannot be written.
bool WriteSoundFiles(const std::filesystem::path& folder, std::string* why = nullptr);

} // namespace rdgui
