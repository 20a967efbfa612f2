// A copy of the last frame the controlling side decoded, for tests that compare it with the
// partner's screen pixel by pixel. Off unless the user default "DecodedFrameFile" names a file: a
// bare file name, written in the user's cache folder only (a name with a folder part is refused),
// mode 0600, replaced whole for each frame so that a reader never sees half of one. The file is a
// PAM image (RGB_ALPHA) whose header carries the frame number as a comment: "# frame N".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rdplatform {
class UserDefaults;
}

namespace rdshared {
class CBitmapBuffer;
}

namespace rdgui {

class DecodedFrameFile {
public:
    static constexpr const char* kUserDefaultKey = "DecodedFrameFile";
    // Longer names are refused.
    static constexpr std::size_t kMaxNameLength = 255;
    // Copies written at once, and how many more each second: the partner decides how often a
    // frame ends, and each copy costs a file, a sync and a rename whatever the frame's size.
    static constexpr uint32_t kWriteBurst = 8;
    static constexpr uint32_t kWritesPerSecond = 8;

    // Takes the name from the user defaults; without one the copy stays off. An empty text when
    // the copy is off or on, else the line that says why the name was refused.
    static std::string Configure(const rdplatform::UserDefaults& defaults);
    static void TurnOff();
    // Where the copy goes; nothing while it is off.
    static std::optional<std::filesystem::path> Path();
    // Replaces the copy with the 32-bit bitmap; nothing while off or for another depth, nor beyond
    // the write rate (logged through a limiter). A file that cannot be written is logged.
    static void Write(uint32_t frame, const rdshared::CBitmapBuffer& bitmap);
};

} // namespace rdgui
