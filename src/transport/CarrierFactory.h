// Turns a transport connection into a carrier of a remote session: the connection's kind decides
// the carrier class, and every carrier comes with its connection container. Used by the session
// creators for the first carrier and by the UDP producers for the carriers they make.
#pragma once

#include "core/CCommandType.h"

#include <memory>

namespace rdasiolib {

class Carrier;
class IConnection;
class RemoteSession;

class CarrierFactory {
public:
    static std::shared_ptr<Carrier> CreateTcpCarrier(const std::shared_ptr<RemoteSession>& session);
    static std::shared_ptr<Carrier> CreateHttpCarrier(const std::shared_ptr<RemoteSession>& session);
    // Raises rdhelper::CException for a carrier type that is not one of the UDP ones, or a
    // connection that is not a UDP connection. The carrier holds the connection, which takes it as
    // its carrier and starts its transmission control; the flag goes into the carrier's
    // deactivation state.
    static std::shared_ptr<Carrier> CreateUdpCarrier(const std::shared_ptr<RemoteSession>& session,
                                                     const std::shared_ptr<IConnection>& connection,
                                                     rdhelper::CarrierType carrierType, bool deactivationFlag);
};

} // namespace rdasiolib
