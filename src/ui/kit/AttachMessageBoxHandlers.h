// Gives the process's message-box handler the handlers of the boxes that other processes ask for.
// Until those handlers are made on the link, attaching only logs.
#pragma once

#include <memory>

namespace rdgui {

class CRDMessageBoxHandlerGUI;

// Attaches the IPC message-box handler and the quick-access one, both made on the process's link.
void AttachMessageBoxHandlers(const std::shared_ptr<CRDMessageBoxHandlerGUI>& handler);

} // namespace rdgui
