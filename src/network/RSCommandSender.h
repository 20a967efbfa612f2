// The session member through which the remote-support commands (class 12) of the local processes
// leave for the partner: on the session's current data sender, like the partner commands.
#pragma once

#include "network/BCommandClassHandler.h"

namespace rdnetwork {

class RSCommandSender : public BCommandClassHandler {
public:
    using BCommandClassHandler::BCommandClassHandler;

protected:
    void HandleBCommandInternal(rdhelper::BCommand& command) override;
};

} // namespace rdnetwork
