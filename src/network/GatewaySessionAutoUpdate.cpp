#include "network/GatewaySessionAutoUpdate.h"

#include "network/RDSessionInformationManager.h"

#include <climits>

namespace rdnetwork {

int GatewaySessionAutoUpdate::sessionCount()
{
    RDSessionInformationManager::CreateInstance();
    const std::size_t count = RDSessionInformationManager::GetInstance()->CountActiveSessions();
    return count > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

} // namespace rdnetwork

extern "C" __attribute__((used)) int GatewaySessionAutoUpdate_sessionCount()
{
    return rdnetwork::GatewaySessionAutoUpdate::sessionCount();
}
