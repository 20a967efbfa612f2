#include "platform/XWindowBox.h"

namespace rdplatform {

std::optional<XWindowBox> ViewableWindowBox(Display* display, Window root, Window window)
{
    XWindowAttributes attributes{};
    if (window == 0 || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The window's origin is inside its border.
    if (!XTranslateCoordinates(display, window, root, -attributes.border_width, -attributes.border_width, &x, &y,
                               &child))
        return std::nullopt;
    const int64_t border = 2 * int64_t(attributes.border_width);
    return XWindowBox{x, y, x + attributes.width + border, y + attributes.height + border};
}

} // namespace rdplatform
