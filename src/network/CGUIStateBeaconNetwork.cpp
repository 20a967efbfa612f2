#include "network/CGUIStateBeaconNetwork.h"

#include "core/BCommand.h"
#include "ipc/CProcessConnector.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"

namespace rdnetwork {

CGUIStateBeaconNetwork::CGUIStateBeaconNetwork(uint32_t kind, uint32_t detail, int32_t osSession, bool raise)
    : CGUIStateBeacon(static_cast<int32_t>(kind), static_cast<int32_t>(detail), raise), m_OSSession(osSession)
{
    if (raise)
        SendState(true);
}

CGUIStateBeaconNetwork::~CGUIStateBeaconNetwork()
{
    SetState(false);
}

void CGUIStateBeaconNetwork::Send(rdhelper::BCommand& command)
{
    const auto ipc = InterProcessNetworkInstance.Get();
    if (!ipc)
        return;
    // Kept for a GUI that has not connected yet: it learns the state, and its end, in order.
    ipc->SendBCommand(command, rdhelper::CProcessConnector::ProcessType_GUI, m_OSSession, false);
}

} // namespace rdnetwork
