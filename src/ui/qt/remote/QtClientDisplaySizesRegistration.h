// Start-up registration of the screen sizes a client session's Info names, without Qt's headers
// (the program's main() includes this).
#pragma once

namespace rdgui {

// Registers the Qt source of the main display's size and of the main window's screen. Needs the
// application object; call it on the main thread.
void RegisterQtClientDisplaySizes();

} // namespace rdgui
