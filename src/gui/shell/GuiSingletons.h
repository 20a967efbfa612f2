// The GUI process's long-lived objects that CMain::Start makes, one of each per process, so that
// every subsystem of the interface reaches them without passing them around. The user settings
// and the IPC link as the shared base also have the back end's holders (rdshared), which start-up
// fills too. A user copies the pointer for as long as it works with the object; the shut-down
// empties the holders in the reverse order of their making.
#pragma once

#include "core/SharedInstance.h"

#include <cstdint>

namespace rdgui {

class CBListRoot;
class CMainWindow;
class CRDMessageBoxHandlerGUI;
class CServerGUI;
class IMainThreadLoop;
class InterProcessGUI;

extern rdhelper::SharedInstance<InterProcessGUI> InterProcessGUIInstance;
extern rdhelper::SharedInstance<CBListRoot> ListRootInstance;
// The main-thread call object: the loop that CMainThreadCall hands work to.
extern rdhelper::SharedInstance<IMainThreadLoop> MainThreadCallInstance;
extern rdhelper::SharedInstance<CRDMessageBoxHandlerGUI> MessageBoxHandlerInstance;
extern rdhelper::SharedInstance<CServerGUI> ServerGUIInstance;
extern rdhelper::SharedInstance<CMainWindow> MainWindowInstance;

// The wall-clock time in milliseconds at which start-up began; 0 before.
uint64_t ProcessStartMilliseconds();
void RecordProcessStartMilliseconds(uint64_t milliseconds);

} // namespace rdgui
