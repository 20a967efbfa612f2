// What the view and the remote-desktop panel call on the image processor of a client view: the
// panel sets the screen format (size, depth, palette) on its decoding thread while it holds the
// buffer lock; the view locks, takes the image of a dirty rectangle and unlocks on the main
// thread. ImageBufferProcessor implements it.
#pragma once

#include "screen/NSGeometry.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rdgui {

// The pixels of one rectangle, read in place: valid only until the lock is released.
struct ImageBufferImage {
    // Pixel layouts: 16 bits 5-5-5 little-endian words (bit 15 unused), 24 bits the bytes blue,
    // green, red, 32 bits little-endian words 0x00RRGGBB. Palettised sources come out as 32 bits.
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;
    uint32_t bitsPerPixel = 0;
    // Where the image belongs, in view coordinates (buffer pixels, y upwards from the bottom).
    NSRect actualRect;
};

class ImageBufferProcessing {
public:
    virtual ~ImageBufferProcessing() = default;

    // The provider's lock, and only when the provider's size agrees with Size(); false otherwise
    // (and nothing is held).
    virtual bool TryLock() = 0;
    virtual void Unlock() = 0;
    // With the lock held: the image of the rectangle (view coordinates), made integral and cut to
    // the buffer; none without a buffer, for an empty rectangle or an unsupported depth.
    virtual std::optional<ImageBufferImage> CopyImageInRect(const NSRect& rect) = 0;

    // Width / height of Size() when both are at least 0.5, else 1.
    virtual float AspectRatio() const = 0;
    virtual uint32_t BitsPerPixel() const = 0;
    virtual void SetBitsPerPixel(uint32_t bitsPerPixel) = 0;
    virtual NSSize Size() const = 0;
    virtual void SetSize(const NSSize& size) = 0;
    // The partner's colour table: entries of 4 bytes {blue, green, red, unused}.
    virtual std::vector<uint8_t> PaletteData() const = 0;
    virtual void SetPaletteData(std::vector<uint8_t> paletteData) = 0;

    // Called with the new size after every SetSize, on the caller's thread (the panel's decoding
    // thread): a slot that touches the interface posts to the main thread.
    virtual boost::signals2::connection ConnectSizeChanged(std::function<void(const NSSize&)> slot) = 0;
};

} // namespace rdgui
