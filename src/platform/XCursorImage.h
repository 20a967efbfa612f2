// The pointer's cursor on an X display as the desktop process sends it: the shape (from XFixes)
// as non-premultiplied ARGB words with its hot spot, the pointer's position on the root window,
// and the serial that changes with every new shape. The X headers stay in the .cpp.
//
// One object is one connection of its own to the display; it is not safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdplatform {

struct CursorPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xHot = 0;
    uint32_t yHot = 0;
    // The pointer on the root window.
    int32_t x = 0;
    int32_t y = 0;
    uint32_t serial = 0;
    // 0xAARRGGBB, not premultiplied, rows top-down.
    std::vector<uint32_t> argb;
};

class XCursorImage {
public:
    // Nothing, with the reason in `problem` when given, when the display cannot be opened or has no
    // XFixes. An empty name is $DISPLAY.
    static std::unique_ptr<XCursorImage> Open(const std::string& displayName = {}, std::string* problem = nullptr);

    virtual ~XCursorImage() = default;
    // The cursor shown now; nothing when the server gives none. When its serial is `knownSerial`
    // the caller has its shape already, and `argb` stays empty: converting it costs more than the
    // look at the screen that asks.
    virtual std::optional<CursorPicture> Read(std::optional<uint32_t> knownSerial = std::nullopt) = 0;
};

} // namespace rdplatform
