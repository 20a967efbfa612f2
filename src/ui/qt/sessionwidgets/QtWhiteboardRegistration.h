// Start-up registration of the whiteboard widget, without Qt's headers (the program's main()
// includes this).
#pragma once

namespace rdgui {

void RegisterQtWhiteboardWidget();
void UnregisterQtWhiteboardWidget();

} // namespace rdgui
