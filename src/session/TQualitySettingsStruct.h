// The quality choices of a session: quality mode, colour depth, JPEG quality and the flags for
// hooks, glass effects, interface animations and the video codec. The session login negotiates
// it; the user-settings converter fills it from a policy document.
#pragma once

#include <cstdint>

namespace rdhelper {
class BCommand;
} // namespace rdhelper

struct TQualitySettingsStruct {
    // 0 automatic, 1 quality, 2 speed, 3 custom.
    int32_t qualityMode = 0;
    int32_t colorDepth = 8;
    // Percent, 0-100.
    int32_t quality = 80;
    // Remove the wallpaper. Belongs to the login; the settings converter leaves it alone.
    bool flag0 = true;
    bool useHooks = true;
    bool useAero = false;
    bool disableGUIAnimations = false;
    bool useVideoCodec = true;

    bool operator==(const TQualitySettingsStruct&) const = default;

    // The partner's display parameters. Depth and quality are always taken (0 when absent);
    // the other fields only when their parameter is present.
    void ReadFromDisplayParams(const rdhelper::BCommand& command);
    // The session information command; absent parameters leave their field unchanged.
    void ReadFromInfo(const rdhelper::BCommand& command);
    void WriteToInfo(rdhelper::BCommand& command) const;
};
