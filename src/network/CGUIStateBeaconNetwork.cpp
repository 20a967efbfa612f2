#include "network/CGUIStateBeaconNetwork.h"

#include "core/BCommand.h"
#include "ipc/CProcessConnector.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"

namespace rdnetwork {

CGUIStateBeaconNetwork::CGUIStateBeaconNetwork(uint32_t kind, uint32_t detail, int32_t osSession, bool raise)
    : m_Kind(kind), m_Detail(detail), m_OSSession(osSession), m_Raised(raise)
{
    if (m_Raised)
        Send(1);
}

CGUIStateBeaconNetwork::~CGUIStateBeaconNetwork()
{
    if (m_Raised)
        Send(0);
}

void CGUIStateBeaconNetwork::Send(uint8_t state) const
{
    const auto ipc = InterProcessNetworkInstance.Get();
    if (!ipc)
        return;
    rdhelper::BCommand command(kControlType, rdhelper::BCommand::ClassIpcControl);
    command.SetParamU32(kParamKind, m_Kind);
    command.SetParamU32(kParamDetail, m_Detail);
    command.SetParamU8(kParamState, state);
    // A state of the moment: a GUI that connects later has no use for it.
    ipc->SendBCommand(command, rdhelper::CProcessConnector::ProcessType_GUI, m_OSSession, true);
}

} // namespace rdnetwork
