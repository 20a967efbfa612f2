#include "platform/XCursorImage.h"

#include "platform/XServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace rdplatform {

namespace {

// XFixes gives premultiplied alpha; the cursor command carries straight alpha.
uint32_t Unpremultiplied(unsigned long premultiplied)
{
    const uint32_t pixel = uint32_t(premultiplied);
    const uint32_t alpha = pixel >> 24;
    if (alpha == 0)
        return 0;
    if (alpha == 0xFF)
        return pixel;
    uint32_t result = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t channel = (pixel >> shift) & 0xFF;
        const uint32_t straight = (channel * 255 + alpha / 2) / alpha;
        result |= (straight > 255 ? 255 : straight) << shift;
    }
    return result;
}

class XFixesCursorReader : public XCursorImage {
public:
    explicit XFixesCursorReader(Display* display) : m_display(display) {}
    ~XFixesCursorReader() override { XCloseDisplay(m_display); }

    std::optional<CursorPicture> Read(std::optional<uint32_t> knownSerial) override
    {
        XFixesCursorImage* image = XFixesGetCursorImage(m_display);
        if (!image)
            return std::nullopt;
        CursorPicture picture;
        picture.width = image->width;
        picture.height = image->height;
        picture.xHot = image->xhot;
        picture.yHot = image->yhot;
        picture.x = image->x;
        picture.y = image->y;
        picture.serial = uint32_t(image->cursor_serial);
        if (knownSerial != picture.serial) {
            picture.argb.resize(size_t(image->width) * image->height);
            for (size_t i = 0; i < picture.argb.size(); ++i)
                picture.argb[i] = Unpremultiplied(image->pixels[i]);
        }
        XFree(image);
        return picture;
    }

private:
    Display* m_display;
};

} // namespace

std::unique_ptr<XCursorImage> XCursorImage::Open(const std::string& displayName, std::string* problem)
{
    Display* display = OpenXDisplay(displayName);
    if (!display) {
        if (problem)
            *problem = "cannot open the display";
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
        major < 1) {
        if (problem)
            *problem = "the display has no XFixes";
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<XFixesCursorReader>(display);
}

} // namespace rdplatform
