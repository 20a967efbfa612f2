// The back monitor's commands to the desktop process, shared by both ends: the presenter's
// sending state and screen-transfer quality (IPC control, type 16) and the size of the miniature
// the side panel shows (session control, type 24). The readers take a command only whole, each
// parameter of its width and within its range, and say why they refuse one.
#pragma once

#include "session/TQualitySettingsStruct.h"

#include <cstdint>
#include <optional>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

struct BackMonitorCommands {
    // IPC control (class 1): either the sending state or the whole quality record.
    static constexpr uint8_t kTypeScreenControl = 16;
    static constexpr uint8_t kParamSendingState = 6;
    static constexpr uint32_t kSending = 1;
    static constexpr uint32_t kPaused = 2;
    static constexpr uint32_t kStopped = 3;
    static constexpr uint8_t kParamQualityMode = 1;       // 4 bytes, 0 … 3
    static constexpr uint8_t kParamBitsPerPixel = 2;      // 4 bytes
    static constexpr uint8_t kParamTrueColorQuality = 3;  // 4 bytes, 0 … 100
    static constexpr uint8_t kParamUseHooks = 4;          // 1 byte
    static constexpr uint8_t kParamUseAeroGlass = 5;      // 1 byte
    static constexpr uint8_t kParamRemoveWallpaper = 7;   // 1 byte
    static constexpr uint8_t kParamDisableAnimations = 8; // 1 byte
    static constexpr int32_t kMaxQualityMode = 3;
    static constexpr uint32_t kMaxTrueColorQuality = 100;

    // Session control (class 2): the size of the images of the session of parameter 252: scaled
    // to the miniature's width and height (the back monitor, parameter 3 = 1), or full size
    // (the session recorder, 0, without a size).
    static constexpr uint8_t kTypeImageSize = 24;
    static constexpr uint8_t kParamPreviewWidth = 1;
    static constexpr uint8_t kParamPreviewHeight = 2;
    static constexpr uint8_t kParamImageScaled = 3; // 1 byte
    static constexpr uint8_t kParamPreviewSession = 252;
    // No side panel is wider or a miniature higher.
    static constexpr uint32_t kMaxPreviewEdge = 16384;

    struct ScreenControl {
        std::optional<uint32_t> sendingState;
        std::optional<TQualitySettingsStruct> quality;
    };
    // Full size: width and height 0.
    struct ImageSize {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t sessionId = 0;
        bool scaled() const { return width != 0; }
        bool operator==(const ImageSize&) const = default;
    };

    // Empty, with the reason, for a command of another type or class, one that holds neither a
    // sending state nor a whole quality record, a state other than 1 … 3, or a quality field of
    // another width or out of its range.
    static std::optional<ScreenControl> ReadScreenControl(const rdhelper::BCommand& command,
                                                          const char** reason = nullptr);
    // Empty, with the reason, for another type or class, a missing or misshapen session or scaling
    // flag, or a scaled size whose width or height is missing, 0 or above kMaxPreviewEdge.
    static std::optional<ImageSize> ReadImageSize(const rdhelper::BCommand& command, const char** reason = nullptr);
};

} // namespace rdshared
