// The interface's source of the working proxy: one listener per process asks the service over
// the IPC link which proxy works, and every handle from CreateWorkingProxy shares it. Interface
// code that makes its own web requests (account pictures, cloud downloads) takes its proxy here.
#pragma once

#include <memory>

namespace rdclientbase {
class WorkingProxy;
}

namespace rdgui::WorkingProxyGUI {

// A handle bound to the process's listener; the first call (and the first after every handle has
// gone) makes the listener, which then asks the service once. Any thread.
std::shared_ptr<rdclientbase::WorkingProxy> CreateWorkingProxy();

} // namespace rdgui::WorkingProxyGUI
