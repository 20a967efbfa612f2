#include "network/RouterCommandHandlerRelayClient.h"

#include "transport/CRouterCommandHandlerSend.h"

#include <memory>

namespace rdnetwork {

RouterCommandHandlerRelayClient::~RouterCommandHandlerRelayClient() = default;

bool RouterCommandHandlerRelayClient::IsLocalTarget(uint32_t targetId, uint32_t)
{
    const uint32_t own = rdasiolib::CRouterCommandHandlerSend::OwnClientId();
    return own != 0 && targetId == own;
}

std::unique_ptr<rdasiolib::CRouterCommandHandlerRelay>
RouterCommandHandlerRelayFactoryClient::Create(rdasiolib::IProcessCommandHandler& handler)
{
    return std::make_unique<RouterCommandHandlerRelayClient>(handler);
}

void RouterCommandHandlerRelayFactoryClient::Install()
{
    rdasiolib::CRouterCommandHandlerRelayFactory::SetInstance(std::make_shared<RouterCommandHandlerRelayFactoryClient>());
}

} // namespace rdnetwork
