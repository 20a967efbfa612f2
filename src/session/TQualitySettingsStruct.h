// The quality choices of a session: quality mode, colour depth, JPEG quality and the flags for
// hooks, glass effects, interface animations and the video codec. The session login negotiates
// it; the user-settings converter fills it from a policy document.
#pragma once

#include <cstdint>

struct TQualitySettingsStruct {
    int32_t qualityMode = 0;
    int32_t colorDepth = 8;
    // Percent, 0-100.
    int32_t quality = 80;
    // Belongs to the login; the settings converter leaves it alone.
    bool flag0 = true;
    bool useHooks = true;
    bool useAero = false;
    bool disableGUIAnimations = false;
    bool useVideoCodec = true;
};
