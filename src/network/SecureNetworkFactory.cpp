#include "network/SecureNetworkFactory.h"

#include "network/KeepAliveSecureNetworkRouter.h"
#include "network/NetworkSingletons.h"
#include "network/SecureNetwork.h"
#include "network/SecureNetworkSender.h"
#include "settings/Settings.h"

namespace rdnetwork {

SecureNetworkFactory::Environment SecureNetworkFactory::GetEnvironment()
{
    // The router path keeps no state of its own: one serves every front.
    static const auto router = std::make_shared<KeepAliveSecureNetworkRouter>();
    return {std::dynamic_pointer_cast<rdhelper::Settings>(MachineSettingsInstance.Get()), router,
            SecureNetwork::ProcessState()};
}

std::shared_ptr<SecureNetwork> SecureNetworkFactory::Create()
{
    Environment environment = GetEnvironment();
    if (!environment)
        return nullptr;
    return std::make_shared<SecureNetwork>(std::move(environment.settings), std::move(environment.router),
                                           std::move(environment.state));
}

std::shared_ptr<SecureNetworkSender> SecureNetworkFactory::CreateSender(uint32_t senderID)
{
    Environment environment = GetEnvironment();
    if (!environment)
        return nullptr;
    return std::make_shared<SecureNetworkSender>(senderID, std::move(environment.settings),
                                                 std::move(environment.router), std::move(environment.state));
}

} // namespace rdnetwork
