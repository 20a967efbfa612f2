// The connection-information windows that the back end opens through its factory: the interface's
// ConnectionInfoController, made on the main thread.
#pragma once

namespace rdgui {

void RegisterQtConnectionInfoWindows();
void UnregisterQtConnectionInfoWindows();

} // namespace rdgui
