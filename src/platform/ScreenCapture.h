// The screen of an X display as the desktop process reads it: the root window (or a rectangle
// of it) copied into 32-bit rows of the screen encoders' layout, and the parts of the screen that
// changed since the last question, from XDamage. Images come through a shared-memory segment
// (XShm) where the server offers one to this client, else through plain XGetImage; the result is
// the same. The X headers stay in the .cpp: their macros must not reach other files.
//
// One object is one connection of its own to the display; it is not safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdplatform {

struct CaptureRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    uint64_t Area() const { return uint64_t(width) * height; }
    bool IsEmpty() const { return width == 0 || height == 0; }
    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// Merges the rectangles (empty ones dropped) until no two are left whose bounding box would take
// in at most `slackPixels` pixels that neither covers; overlapping or touching rectangles of one
// change become one rectangle, changes far apart stay apart. The result covers every input pixel.
std::vector<CaptureRect> CoalesceRectangles(std::vector<CaptureRect> rectangles, uint64_t slackPixels);

class ScreenCapture {
public:
    // Pixels leave as B, G, R and a fourth byte of 0xFF (a little-endian 0xFFRRGGBB), the layout
    // of the program's 32-bit bitmap buffers.
    static constexpr uint32_t kBytesPerPixel = 4;
    // The slack of the damage list's coalescing: one 64 × 64 tile.
    static constexpr uint64_t kDamageSlackPixels = 64 * 64;

    struct Options {
        // False keeps to XGetImage even where XShm would serve.
        bool useSharedMemory = true;
    };

    // Nothing, with the reason in `problem` when given, when the display cannot be opened or its
    // screen has no 24-bit true-colour visual with 32-bit pixels. An empty name is $DISPLAY.
    static std::unique_ptr<ScreenCapture> Open(const std::string& displayName, Options options,
                                               std::string* problem = nullptr);
    static std::unique_ptr<ScreenCapture> Open(const std::string& displayName = {}, std::string* problem = nullptr)
    {
        return Open(displayName, Options(), problem);
    }

    virtual ~ScreenCapture() = default;

    // The root window's size now (it follows RandR changes).
    virtual uint32_t Width() = 0;
    virtual uint32_t Height() = 0;
    // Whether images come through shared memory.
    virtual bool UsesSharedMemory() const = 0;
    // Whether changed regions are reported (the server has XDamage).
    virtual bool HasDamage() const = 0;
    // The connection's descriptor, readable when the server has sent events (damage, resizes).
    // The other calls may take events off it first, and TakeDamage asks the server itself, so a
    // waiter polls it with a time limit and calls TakeDamage either way.
    virtual int EventDescriptor() const = 0;
    // Whether events that the calls before read off the connection wait in this client's queue;
    // a poll of EventDescriptor does not see those.
    virtual bool EventsQueued() = 0;

    // Copies the rectangle of the root window into `pixels`, row by row, `stride` bytes apart
    // (at least width × 4). False, with nothing written, for an empty rectangle, one that does not
    // lie wholly on the screen, a short stride or a failed read.
    virtual bool Capture(const CaptureRect& rectangle, uint8_t* pixels, std::size_t stride) = 0;
    // The whole screen, into a buffer of at least Width() × Height() pixels.
    bool CaptureScreen(uint8_t* pixels, std::size_t stride)
    {
        return Capture(CaptureRect{0, 0, Width(), Height()}, pixels, stride);
    }

    // Windows (X window IDs) that every capture shows black where they lie on the screen while
    // they are mapped, with their borders: windows of this program that partners must not see.
    // Each costs two requests per capture; IDs of windows that are gone are passed over.
    virtual void SetExcludedWindows(std::vector<uint64_t> windows) { (void)windows; }

    // What changed on the screen since the last call (or since Open), coalesced and cut to the
    // screen; it is taken, so the next call reports only later changes. Empty without XDamage.
    virtual std::vector<CaptureRect> TakeDamage() = 0;
};

} // namespace rdplatform
