#include "network/CommandHandlerRoutingLan.h"

namespace rdnetwork {

std::shared_ptr<rdasiolib::RemoteSession> CommandHandlerRoutingLan::CreateOutgoing(
    const std::wstring&, const std::shared_ptr<RDSessionInformation>&, ConnectCallback)
{
    return nullptr;
}

} // namespace rdnetwork
