// The network side's link to the product's local processes (the GUI, the desktop processes and the
// monitoring service): commands from the server network for them leave through SendBCommand. The
// start-up keeps the one instance in InterProcessNetworkInstance. The accept server that lets
// those processes connect is not part of it yet, so there is nobody to deliver to.
#pragma once

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class CInterProcessNetwork {
public:
    // The OS session argument that stands for every session.
    static constexpr int kAllSessions = -1;

    CInterProcessNetwork() = default;
    virtual ~CInterProcessNetwork() = default;
    CInterProcessNetwork(const CInterProcessNetwork&) = delete;
    CInterProcessNetwork& operator=(const CInterProcessNetwork&) = delete;

    // Gives the command a request number (parameter 255) when it has none, then sends it to every
    // connected process of a type in the mask in that OS session; what finds no process waits for
    // one that connects later, unless noQueue is set. True when a process took it.
    virtual bool SendBCommand(rdhelper::BCommand& command, uint32_t processTypeMask, int session, bool noQueue);

    // A provider registration (IPC control type 72) as though `sender` had sent it. Provider
    // registrations are not passed on to the server network yet: this logs and drops it.
    virtual void Received_ProviderRegistration(const rdhelper::BCommand& command,
                                               const std::shared_ptr<rdhelper::CProcessConnector>& sender);
};

} // namespace rdnetwork
