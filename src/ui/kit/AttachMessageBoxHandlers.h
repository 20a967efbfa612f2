// Gives the process's message-box handler the handlers of the boxes that other processes ask for:
// the described boxes and the quick-access question, both drawn through the registered dialog views.
#pragma once

#include <memory>

namespace rdgui {

class CRDMessageBoxHandlerGUI;

// Attaches both handlers, made on the process's link; nothing without a handler or a link.
void AttachMessageBoxHandlers(const std::shared_ptr<CRDMessageBoxHandlerGUI>& handler);

} // namespace rdgui
