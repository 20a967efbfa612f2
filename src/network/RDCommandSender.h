// The session member through which the BCommands between the two partners (class 4: login,
// screen, input, data transfer) leave this computer: through the session's current data sender,
// except the version greeting, whose raw bytes always go ahead through the legacy sender.
#pragma once

#include "network/BCommandClassHandler.h"

#include <cstdint>

namespace rdnetwork {

class RDCommandSender : public BCommandClassHandler {
public:
    // The greeting the incoming side sends first in the login; parameter 1 holds its raw bytes.
    static constexpr uint8_t kGreetingType = 53;
    static constexpr uint8_t kGreetingParamBytes = 1;

    using BCommandClassHandler::BCommandClassHandler;

protected:
    void HandleBCommandInternal(rdhelper::BCommand& command) override;
};

} // namespace rdnetwork
