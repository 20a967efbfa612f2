// The creator of a routed session's UDP carrier to the router: makes a UDP connection with
// packet-loss control and the router-link machine over it, starts and stops the machine on the
// connection's strand, and hands it the session's CMD_REQUEST_UDP_TO_ROUTER commands. The machine
// reports through the producer's callbacks; a working link's connection has the router's UDP
// endpoint as its partner.
#pragma once

#include "network/UdpToRouterMachine.h"
#include "transport/UdpConnectionCreatorFrontend.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdnetwork {

class UdpToRouterConnector : public rdasiolib::UdpConnectionCreatorFrontend {
public:
    // A UDP connection for the link; by default a new one with packet-loss control, registered
    // with the connection manager.
    using ConnectionSource = std::function<std::shared_ptr<rdasiolib::IUdpConnectionSetup>()>;

    explicit UdpToRouterConnector(ConnectionSource connections = {});
    ~UdpToRouterConnector() override;

    // initiator: this side asks for the link; otherwise it waits for the router's init.
    void Start(const std::shared_ptr<rdasiolib::RemoteSession>& session, bool initiator, ResultHandler onResult,
               AbortHandler onAbort) override;
    // A command of the router session for the link.
    void ProcessCommand(const rdhelper::CCommand& command) override;
    // An unfinished link fails; a connection no carrier took is closed.
    void Stop() override;

    // 0 before the start.
    uint64_t DroppedInput() const { return m_Machine ? m_Machine->DroppedInput() : 0; }

private:
    const ConnectionSource m_Connections;
    std::shared_ptr<UdpToRouterMachine> m_Machine;
};

} // namespace rdnetwork
