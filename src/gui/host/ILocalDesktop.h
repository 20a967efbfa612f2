// This computer's screen as the partner of one incoming session sees it, as the back-monitor
// widget reads it: an image that the session's recorder keeps up to date from the screen updates
// it sees. The widget holds the image mutex while it reads the image's pixels.
#pragma once

#include "screen/CRect.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdshared {
class CBitmapBuffer;
}

namespace rdgui {

class ILocalDesktop {
public:
    virtual ~ILocalDesktop() = default;

    // May be empty.
    virtual std::shared_ptr<rdshared::CBitmapBuffer> GetDesktopImage() = 0;
    // Leaves the outputs untouched without an image.
    virtual void GetDesktopSize(int32_t& width, int32_t& height, int32_t& bitsPerPixel) = 0;
    virtual int32_t GetMonitorCount() = 0;
    // Two queries whose meaning no caller has settled; both answer true.
    virtual bool IsDesktopAvailable() = 0;
    virtual bool IsDesktopShown() = 0;
    // Brings the rectangle (grown by 4 pixels, within the image) of the screen into the image.
    virtual void UpdateRegion(const CRect& rect) = 0;
    virtual std::recursive_mutex& GetImageMutex() = 0;
};

} // namespace rdgui
