// The height of a top-level window's title bar: what the frame adds above the content. The
// stand-alone windows of side-panel widgets size themselves with it.
#pragma once

class QWidget;

namespace rdgui {

// The frame's height less the content's; 0 for a window without decoration (or before the window
// manager has framed it).
double titleBarHeight(const QWidget& window);

} // namespace rdgui
