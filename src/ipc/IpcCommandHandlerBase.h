// The base of every handler class of the GUI process: it registers the handler's table with the
// process's IPC link once the handler is under shared ownership.
#pragma once

#include "ipc/IIpcCommandHandler.h"

#include <memory>

namespace rdinterprocessbase {

class InterProcessBase;

class IpcCommandHandlerBase : public IIpcCommandHandler {
public:
    // Asks the handler for its table and registers each (class, priority) group with the link. A
    // missing link or a handler already gone is logged and registers nothing; a link that takes no
    // registrations registers nothing either.
    static void RegisterForCommands(const std::weak_ptr<IIpcCommandHandler>& self,
                                    const std::shared_ptr<InterProcessBase>& link);
};

} // namespace rdinterprocessbase
