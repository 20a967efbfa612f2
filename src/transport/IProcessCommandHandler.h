// The command handler of a remote session: it interprets what the peer sends and is asked by the
// session's carriers at a few points of their life (a new peer address, a lost connection, a
// started reconnect). These are the hooks the carriers call; each answers as a plain handler does.
#pragma once

#include "core/CCommandType.h"

#include <cstdint>

namespace rdasiolib {

class IProcessCommandHandler {
public:
    virtual ~IProcessCommandHandler() = default;

    // Before a carrier stores a new peer IPv4 address (first group in the high byte).
    virtual bool AcceptPeerAddress(uint32_t /*address*/, rdhelper::CarrierType /*carrierKind*/) { return true; }
    // An incoming carrier waited in vain for a new connection and ends.
    virtual void RemoteSessionLost() {}
    // An outgoing carrier lost its last connection and has started to reconnect.
    virtual void ReconnectStarted() {}
};

} // namespace rdasiolib
