// Start-up registration of the video widget, without Qt's headers (the program's main() includes
// this).
#pragma once

namespace rdgui {

// Sessions that ask for the video widget get it from here on, and a recording played back shows
// its video in one.
void RegisterQtVideoWidgets();
void UnregisterQtVideoWidgets();

} // namespace rdgui
