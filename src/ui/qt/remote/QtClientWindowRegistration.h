// Start-up registration of the Qt remote-control window, without Qt's headers (the program's
// main() includes this).
#pragma once

namespace rdgui {

// Registers the Qt window view's factory, the platform window that uses it, the contents it shows
// and the remote screen view they embed.
void RegisterQtClientWindow();

} // namespace rdgui
