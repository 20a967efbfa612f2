// Gives the process's message-box handler the handlers of the boxes that other processes ask for.
// The quick-access one is not attached yet.
#pragma once

#include <memory>

namespace rdgui {

class CRDMessageBoxHandlerGUI;

// Attaches the IPC message-box handler, made on the process's link; nothing without a handler or a link.
void AttachMessageBoxHandlers(const std::shared_ptr<CRDMessageBoxHandlerGUI>& handler);

} // namespace rdgui
