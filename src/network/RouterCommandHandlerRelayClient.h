// The router command handler of this client: the only local target is this client's own ID.
#pragma once

#include "transport/CRouterCommandHandlerRelay.h"

namespace rdnetwork {

class RouterCommandHandlerRelayClient : public rdasiolib::CRouterCommandHandlerRelay {
public:
    using CRouterCommandHandlerRelay::CRouterCommandHandlerRelay;
    ~RouterCommandHandlerRelayClient() override;

    bool IsLocalTarget(uint32_t targetId, uint32_t senderId) override;
};

class RouterCommandHandlerRelayFactoryClient : public rdasiolib::CRouterCommandHandlerRelayFactory {
public:
    std::unique_ptr<rdasiolib::CRouterCommandHandlerRelay> Create(rdasiolib::IProcessCommandHandler& handler) override;

    // Makes this kind the process-wide factory; before any session is made.
    static void Install();
};

} // namespace rdnetwork
