// Registers the Qt remote screen view behind IClientView::Make, and the hot-key mode, at start-up, without bringing Qt's
// headers into the program's main.
#pragma once

namespace rdgui {
void RegisterClientView();
}
