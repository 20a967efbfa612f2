// The quality choices of a session: quality mode, colour depth, JPEG quality and the switches for
// the wallpaper, hooks, glass effects, interface animations and the video codec. Both sides carry
// it in the session information command; the controlling side also reads it from the partner's
// display parameters, and the user-settings converter fills it from a policy document.
#pragma once

#include <cstdint>

namespace rdhelper {
class BCommand;
} // namespace rdhelper

namespace rdshared {

struct TQualitySettingsStruct {
    // 0 automatic, 1 quality, 2 speed, 3 custom.
    int32_t QualityMode = 0;
    // Bits per pixel.
    uint32_t BppSelected = 8;
    // Percent, 0-100.
    uint32_t TrueColorQuality = 80;
    // The settings converter leaves it alone.
    bool RemoveWallpaper = true;
    bool UseHooks = true;
    bool UseAeroGlass = false;
    bool disableGuiAnimations = false;
    bool UseVideoCodec = true;

    bool operator==(const TQualitySettingsStruct&) const = default;

    // The partner's display parameters. Depth and quality are always taken (0 when absent);
    // the other fields only when their parameter is present.
    void ReadFromDisplayParams(const rdhelper::BCommand& command);
    // The session information command; absent parameters leave their field unchanged.
    void ReadFromInfo(const rdhelper::BCommand& command);
    // All eight parameters.
    void WriteToInfo(rdhelper::BCommand& command) const;
};

} // namespace rdshared
