/*
 * Computes window frames by plain arithmetic, without state.
 */
#include "ui/remote/WindowGeometry.h"

#include <algorithm>

namespace rdgui {

WindowRect RDWindowRectOnScreenRect(const WindowRect& current, const WindowRect& wanted, const WindowRect& screen)
{
    if (screen.width <= 0 || screen.height <= 0 || wanted.width <= 0 || wanted.height <= 0)
        return {};
    WindowRect result{current.x, current.y, std::min(wanted.width, screen.width),
                      std::min(wanted.height, screen.height)};
    // The size was cut to the screen first, which keeps the upper limit from falling below the
    // lower one, as clamp requires. On a screen from 0 to 1000, a 400 wide window at 800 moves to
    // 600.
    result.x = std::clamp(result.x, screen.x, screen.x + screen.width - result.width);
    result.y = std::clamp(result.y, screen.y, screen.y + screen.height - result.height);
    return result;
}

WindowRect RDCenterRectInRectRespectOriginFromBig(const WindowRect& inner, const WindowRect& outer)
{
    // An inner rectangle larger than the outer one gets a negative offset and sticks out equally
    // on both sides.
    return {outer.x + (outer.width - inner.width) / 2, outer.y + (outer.height - inner.height) / 2, inner.width,
            inner.height};
}

} // namespace rdgui
