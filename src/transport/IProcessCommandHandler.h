// The command handler of a remote session: it interprets what the peer sends and is asked by the
// session's carriers at a few points of their life (a new peer address, a lost connection, a
// started reconnect). These are the hooks the session and carriers call; each answers as a plain
// handler does.
#pragma once

#include "core/CCommandType.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class CCommand;
class CRCmdAck;
} // namespace rdhelper

namespace rdasiolib {

class Carrier;

class IProcessCommandHandler {
public:
    using Ack = std::shared_ptr<rdhelper::CRCmdAck>;
    using CCommand = rdhelper::CCommand;
    using CarrierType = rdhelper::CarrierType;

    virtual ~IProcessCommandHandler() = default;

    // Every received command of type 89 or below.
    virtual void ProcessGatewayCommand(const CCommand&, CarrierType, const Ack&) {}
    // Data commands above 89 but CMD_DATA_STREAM and CMD_DATA_DIRECTED.
    virtual void ProcessRoutedData(const CCommand&, CarrierType) {}
    virtual void CmdDataStream(const CCommand&) {}
    virtual void CmdDataDirected(const CCommand&) {}
    // The session's last carrier has gone (after CancelHandlerTimers).
    virtual void RemoteSessionEnded(const std::shared_ptr<Carrier>&, bool /*endFlag*/) {}
    virtual void CancelHandlerTimers() {}

    // Before a carrier stores a new peer IPv4 address (first group in the high byte).
    virtual bool AcceptPeerAddress(uint32_t /*address*/, rdhelper::CarrierType /*carrierKind*/) { return true; }
    // An incoming carrier waited in vain for a new connection and ends.
    virtual void RemoteSessionLost() {}
    // An outgoing carrier lost its last connection and has started to reconnect.
    virtual void ReconnectStarted() {}
};

} // namespace rdasiolib
