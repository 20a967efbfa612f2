#include "network/CInterProcessNetwork.h"

#include "core/BCommand.h"

namespace rdnetwork {

bool CInterProcessNetwork::SendBCommand(rdhelper::BCommand& command, uint32_t, int, bool)
{
    if (command.GetParamU32(rdhelper::BCommand::ParamRequestId).length == 0)
        command.SetParamU32(rdhelper::BCommand::ParamRequestId, rdhelper::BCommand::NextRequestId());
    // No process can connect yet: none takes it, and none will come for a queued copy.
    return false;
}

} // namespace rdnetwork
