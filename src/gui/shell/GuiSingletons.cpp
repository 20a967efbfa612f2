#include "gui/shell/GuiSingletons.h"

#include <atomic>

namespace rdgui {

// One translation unit, in this order, so that exit empties them from the last to the first.
constinit rdhelper::SharedInstance<InterProcessGUI> InterProcessGUIInstance;
constinit rdhelper::SharedInstance<CBListRoot> ListRootInstance;
constinit rdhelper::SharedInstance<IMainThreadLoop> MainThreadCallInstance;
constinit rdhelper::SharedInstance<CRDMessageBoxHandlerGUI> MessageBoxHandlerInstance;
constinit rdhelper::SharedInstance<CServerGUI> ServerGUIInstance;
constinit rdhelper::SharedInstance<CMainWindow> MainWindowInstance;

namespace {
std::atomic<uint64_t> g_processStartMilliseconds{0};
}

uint64_t ProcessStartMilliseconds() { return g_processStartMilliseconds.load(); }

void RecordProcessStartMilliseconds(uint64_t milliseconds) { g_processStartMilliseconds.store(milliseconds); }

} // namespace rdgui
