// Start-up registration of the widgets' common frame, without Qt's headers (the program's main()
// includes this).
#pragma once

namespace rdgui {

// The side-panel widgets get their frames from here on.
void RegisterQtWidgetFrames();
void UnregisterQtWidgetFrames();

} // namespace rdgui
