// Whether a compositing manager blends the display's translucent windows. Without one, the X
// server draws a translucent window's pixels as they are, so its transparent parts show black on
// the screen and in any capture of it.
#pragma once

namespace rdplatform {

// display: the toolkit's Xlib Display*; false for none.
bool CompositorRunning(void* display);

} // namespace rdplatform
