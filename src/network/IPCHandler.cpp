#include "network/IPCHandler.h"

#include "core/BCommand.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"

namespace rdnetwork {

bool IPCHandler::SendCommand(rdhelper::BCommand& command, uint32_t processTypeMask, bool noQueue)
{
    const auto network = InterProcessNetworkInstance.Get();
    if (!network)
        return false;
    command.SetParamU32(252, m_Session.RDSessionID);
    const uint32_t mask = processTypeMask != 0 ? processTypeMask : m_Session.Direction;
    return network->SendBCommand(command, mask, m_Session.OSSessionID, noQueue);
}

void IPCHandler::SendConnectionState(bool, const rdhelper::ParticipantIdentifier&) {}

} // namespace rdnetwork
