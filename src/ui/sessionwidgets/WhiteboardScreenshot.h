// The whiteboard's picture of the shared screen: the request the desktop process answers with a
// screenshot (local command type 18), and the reader of its reply, which takes the pixels only
// when they fill the size the reply states.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <optional>

namespace rdgui {

struct WhiteboardScreenshot {
    static constexpr uint8_t kType = 18;
    static constexpr uint8_t kClass = 1;
    static constexpr uint8_t kParamRequest = 1;
    static constexpr uint8_t kParamControlOnly = 5;
    static constexpr uint8_t kParamWidth = 2;
    static constexpr uint8_t kParamHeight = 3;
    static constexpr uint8_t kParamPixels = 4;
    static constexpr uint32_t kBytesPerPixel = 4;
    // No screen this program shares is larger; a larger reply is refused.
    static constexpr uint32_t kMaxDimension = 16384;

    // Rows of 4 × width bytes, each pixel blue, green, red and an ignored byte.
    struct Pixels {
        uint32_t width = 0;
        uint32_t height = 0;
        rdhelper::ByteArrayTuple bytes;
    };

    // Parameter 5 tells whether Control alone was held (modifiers as the interface reports them).
    static rdhelper::BCommand MakeRequest(uint32_t modifiers);
    // Nothing, silently, without pixels; nothing, logged, for a size that is not positive, larger
    // than kMaxDimension or more than the pixels hold.
    static std::optional<Pixels> ReadReply(const rdhelper::BCommand& reply);
};

} // namespace rdgui
