// Start-up registration of the Qt remote-control window, without Qt's headers (the program's
// main() includes this).
#pragma once

namespace rdgui {

// Registers the Qt window view's factory and the platform window that uses it.
void RegisterQtClientWindow();

} // namespace rdgui
