// What the module layer of a remote-support session needs of its session: sending on the
// session's streams, the access control in force and the flags negotiated with the partner, and
// the session's state. The session implements it; tests give a recording one.
#pragma once

#include "session/RCAccessControl.h"

#include <cstdint>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdremotesupport {

// The states of a remote-support session, one bit each.
namespace StatefulSessionState {
constexpr uint32_t Setup = 2;
constexpr uint32_t Running = 4;
constexpr uint32_t Teardown = 8;
constexpr uint32_t Ending = 16;
constexpr uint32_t Ended = 32;
} // namespace StatefulSessionState

// The session's streams by type; the module negotiation answers on the control stream.
namespace RSStreamType {
constexpr uint32_t Control = 14;
constexpr uint32_t SendFile = 15;
} // namespace RSStreamType

// Bits of the flags negotiated with the partner.
namespace RSNegotiatedFlag {
// The partner views the desktop only.
constexpr uint64_t ViewOnly = 8;
} // namespace RSNegotiatedFlag

class IRSModuleSession {
public:
    virtual ~IRSModuleSession() = default;

    // Sends on the stream of the type (kept until the partner subscribes to it).
    virtual void SendCommandOnStream(rdhelper::BCommand& command, uint32_t streamType) = 0;
    // The same, and the session waits for the command's answer before it ends.
    virtual void SendCommandAwaitingResponse(rdhelper::BCommand& command, uint32_t streamType) = 0;
    // A copy: this side's access control combined with the partner's.
    virtual rdclientbase::RCAccessControl GetEffectiveAccessControl() const = 0;
    virtual uint64_t GetNegotiatedFlags() const = 0;
    // One of StatefulSessionState.
    virtual uint32_t getState() const = 0;
    // Starts the registration of a module's stream; false when nothing was sent.
    virtual bool CreateModuleStream(uint32_t streamType) = 0;
    // Asks the partner to end the session.
    virtual void SendSessionTeardown() = 0;
    // The session was asked for to send files and ends once they are received.
    virtual bool IsAutomatedSendFileSession() const = 0;
    // Empty when unknown.
    virtual std::wstring GetPartnerDisplayName() const = 0;
};

} // namespace rdremotesupport
