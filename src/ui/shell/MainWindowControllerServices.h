// The main window controller's services that the back end gives: the session password's server,
// the main window logic's password refresh, the user default of the next start's window and the
// application's end. Added to what the interface registered (clipboard, colours).
#pragma once

#include "ui/shell/MainWindowControllerBase.h"
#include "ui/shell/MainWindowOVController.h"

#include <memory>

#include <functional>

namespace rdgui {

MainWindowControllerBase::Services WithBackEndServices(MainWindowControllerBase::Services services,
                                                       std::function<bool()> isTerminating);

// The quick-support window's: the user defaults, the main window logic's support case and the
// partner's temporary account session, added to the interface's part as registered
// (MainWindowOVController::RegisterServices). No chat exists yet, so its members stay empty.
MainWindowOVController::OVServices WithBackEndOVServices(MainWindowOVController::OVServices services,
                                                         std::function<void()> shutdown);

} // namespace rdgui
