// The display and session preferences that one outgoing remote-control connection carries in its
// connection parameters: window and scaling mode taken from the user settings when it is made,
// the rest fixed values that the controlling side reads at session start and login.
#pragma once

#include <cstdint>

namespace rdshared {

class CConnectionSettings {
public:
    // Session quality modes that QualityPreset maps to, and the answer for no preset.
    static constexpr int32_t QualityModeAutomatic = 0;
    static constexpr int32_t QualityModeOptimiseQuality = 1;
    static constexpr int32_t QualityModeOptimiseSpeed = 2;
    static constexpr int32_t QualityModeCustom = 3;
    static constexpr int32_t QualityModeNone = 4;

    static constexpr int32_t ScalingModePercent = 3;       // scale by ScalingPercent
    static constexpr int32_t ResolutionModeOwnScreen = 2;  // the screen that shows the window

    // The defaults, then the window mode (0 or 2), the scaling mode (0 to 3) and, for scaling by
    // percent, a positive percentage from the user settings; other values keep the defaults, and
    // so does the absence of user settings.
    CConnectionSettings();
    virtual ~CConnectionSettings() = default;

    virtual int32_t GetScalingMode() const { return ScalingMode; }
    virtual int32_t GetWindowMode() const { return WindowMode; }
    // 1 automatic, 2 speed, 3 quality, 4 custom; QualityModeNone for any other preset.
    int32_t GetQualityMode() const;
    int32_t GetMonitor() const { return Monitor; }

    int32_t ScalingMode = 0;
    int32_t ScalingPercent = 100;
    int32_t WindowMode = 0;
    int32_t QualityPreset = 5;
    int32_t Monitor = 0;
    int32_t ResolutionMode = 1;
    int32_t ResolutionWidth = 0;   // when ResolutionMode is not ResolutionModeOwnScreen
    int32_t ResolutionHeight = 0;
    int32_t LoginOption = 0;       // the controlling-side login acts on 2 only
    int32_t BlackScreenMode = 0;   // 3 black screen, 2 none, else the user setting decides
};

} // namespace rdshared
