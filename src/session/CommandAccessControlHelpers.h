// Moves a remote-control access-control record into and out of the two commands that carry it
// between partners: the remote-support command of type 58 and the session command of type 23.
// The type travels in parameter 0, the eleven subjects in 1-11. Only the command's type byte is
// checked; a command of another type is logged and left alone.
#pragma once

#include "session/RCAccessControl.h"

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {

class RSCommandAccessControlHelper {
public:
    static constexpr uint8_t RSCmdSendAccessControls = 58;

    // The type read (RCAccessControl::ReadFromBCommand); Undefined, record unchanged, for a
    // command of another type.
    static RCAccessControl::AccessControlType ApplyAccessControlFromRSCommand(RCAccessControl& record,
                                                                              const rdhelper::BCommand& command);
    static void ApplyAccessControlToRSCommand(const RCAccessControl& record, rdhelper::BCommand& command);
};

class RDCommandAccessControlHelper {
public:
    static constexpr uint8_t RDCmdSendAccessControl = 23;

    static RCAccessControl::AccessControlType ApplyAccessControlFromRDCommand(RCAccessControl& record,
                                                                              const rdhelper::BCommand& command);
    static void ApplyAccessControlToRDCommand(const RCAccessControl& record, rdhelper::BCommand& command);
};

} // namespace rdclientbase
