// Makes the network side's secure network fronts: each over the machine settings, the router path
// through the keep-alive channel and the process's shared state, so that every front of the
// process sees the same certificate and connections. The meeting network, the provider
// registrations, the IPC server and the session-key negotiation take theirs from here.
#pragma once

#include "crypto/SecureNetwork.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class Settings;
}

namespace rdnetwork {

class ISecureNetworkRouter;
class SecureNetwork;
class SecureNetworkSender;

class SecureNetworkFactory {
public:
    // What a front is made of; without settings no front can be made.
    struct Environment {
        std::shared_ptr<rdhelper::Settings> settings;
        std::shared_ptr<ISecureNetworkRouter> router;
        std::shared_ptr<rdencrypt::SecureNetwork::State> state;

        explicit operator bool() const { return settings && router && state; }
    };

    // The process's: its machine settings (empty before the network side made them), the
    // keep-alive router path and the process-wide state.
    static Environment GetEnvironment();
    // Null while there are no machine settings.
    static std::shared_ptr<SecureNetwork> Create();
    static std::shared_ptr<SecureNetworkSender> CreateSender(uint32_t senderID);
};

} // namespace rdnetwork
