// The pixel source of an ImageBufferProcessor: a buffer of rows top-down, its size and depth, and
// the lock that its writer shares. The client view's mediator serves the remote-desktop panel's
// front buffer through it; the back-monitor widget serves the local screen image.
#pragma once

#include "gui/remote/RowAlignedWidth.h"
#include "screen/NSGeometry.h"

#include <cstdint>

namespace rdgui {

class ImageBufferDataProvider {
public:
    virtual ~ImageBufferDataProvider() = default;

    // First byte of the top row; null when there is no buffer.
    virtual const uint8_t* Buffer() const = 0;
    // The size the view shows, in pixels; zero without a buffer. The processor's size must be set
    // to the same size for TryLock to succeed: a panel that gives the processor the width in whole
    // 32-bit rows (RowAlignedWidth) reports that width here as well.
    virtual NSSize BufferSize() const = 0;
    virtual uint32_t BytesPerRow() const = 0;
    // Row stride in pixels for palettised sources: BytesPerRow doubled below 8 bits, else
    // BytesPerRow unchanged.
    virtual uint32_t BytesInBufferPerRow() const = 0;
    // 4, 8, 16, 24 or 32; 0 without a buffer.
    virtual uint32_t BitsPerPixel() const = 0;
    // Takes the source's lock (it may wait for the writer's copy); true when it is held.
    virtual bool TryLock() = 0;
    virtual void Unlock() = 0;
};

} // namespace rdgui
