#include "network/CInterProcessNetwork.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"

#include <boost/format.hpp>

namespace rdnetwork {

bool CInterProcessNetwork::SendBCommand(rdhelper::BCommand& command, uint32_t, int, bool)
{
    if (command.GetParamU32(rdhelper::BCommand::ParamRequestId).length == 0)
        command.SetParamU32(rdhelper::BCommand::ParamRequestId, rdhelper::BCommand::NextRequestId());
    // No process can connect yet: none takes it, and none will come for a queued copy.
    return false;
}

void CInterProcessNetwork::Received_ProviderRegistration(const rdhelper::BCommand& command,
                                                         const std::shared_ptr<rdhelper::CProcessConnector>& sender)
{
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CInterProcessNetwork::Received_ProviderRegistration(): %1% from client %2% dropped, "
                          L"provider registrations are not handled") %
               command.ToString() % (sender ? sender->GetHalvornID() : 0));
}

} // namespace rdnetwork
