// The session member that puts meeting-authentication commands (class 8) on the wire towards the
// router: one CMD_MEETING_AUTHENTICATION each, always on the Router carrier, whatever carrier the
// session's data use. The meeting members and the console handler send through it.
#pragma once

#include "network/BCommandClassHandler.h"

#include <cstdint>

namespace rdnetwork {

class MeetingAuthenticationSender : public BCommandClassHandler {
public:
    // The channel carries a command's length in 16 bits.
    static constexpr uint32_t kMaxSerializedSize = 65535;

    using BCommandClassHandler::BCommandClassHandler;

protected:
    // A command that cannot be written whole is logged and dropped, never cut short.
    void HandleBCommandInternal(rdhelper::BCommand& command) override;
};

} // namespace rdnetwork
