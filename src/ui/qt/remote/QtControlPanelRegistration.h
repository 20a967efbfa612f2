// Start-up registration of the Qt control panel, without Qt's headers (the program's main()
// includes this).
#pragma once

namespace rdgui {

// Registers the factory of the controls' panel windows.
void RegisterQtControlPanel();

} // namespace rdgui
