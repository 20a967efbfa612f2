#include "network/CreateRouterClock.h"

#include "network/NetworkSingletons.h"
#include "network/RDRouterClock.h"
#include "session/DurationClock.h"
#include "settings/ISettings.h"

namespace rdnetwork {

void CreateRouterClock(std::shared_ptr<RDRouterClock>& holder)
{
    auto durationClock = std::make_shared<rdclientbase::DurationClock>();
    holder = std::make_shared<RDRouterClock>(std::move(durationClock), MachineSettingsInstance.Get());
    holder->SubscribeToLoginState();
}

} // namespace rdnetwork
