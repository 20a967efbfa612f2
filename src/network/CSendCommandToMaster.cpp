#include "network/CSendCommandToMaster.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/ClientIdForServer.h"
#include "core/Logging.h"
#include "core/ToCCommands.h"
#include "crypto/CEncryption.h"
#include "network/NetworkSingletons.h"
#include "transport/CKeepAliveClient.h"
#include "transport/MasterEncryption.h"

#include <boost/format.hpp>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace rdnetwork {

using rdhelper::BCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Info;

uint32_t CSendCommandToMaster::SendBCommandToMaster(BCommand& command, uint32_t sessionHalvornId)
{
    RD_LOG(Info, boost::wformat(L"CSendCommandToMaster::SendBCommandToMaster: %1%") % command.ToString());
    const uint32_t machineId = static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L""));
    if (machineId == 0 || sessionHalvornId == 0) {
        RD_LOG(Critical, boost::wformat(L"SendBCommandToMaster: machine Halvorn ID = %1%, session Halvorn ID = %2%") %
                             machineId % sessionHalvornId);
        return 0;
    }
    if (command.GetParamU32(BCommand::ParamRequestId).length == 0)
        command.SetParamU32(BCommand::ParamRequestId, BCommand::NextRequestId());
    const uint32_t requestId = command.GetParamU32(BCommand::ParamRequestId).value;

    const rdhelper::CommandRoutingPrefix prefix = sessionHalvornId == machineId
                                                      ? rdhelper::CommandRoutingPrefix::For(sessionHalvornId)
                                                      : rdhelper::CommandRoutingPrefix::For(sessionHalvornId, machineId);
    const std::shared_ptr<const rdhelper::CEncryption> masterEncryption = rdasiolib::GetMasterEncryption();
    std::vector<rdhelper::CCommand> pieces;
    try {
        // A copy: the splitter may add the session key to a key-delivery record, which is not
        // the caller's to see.
        BCommand record = command;
        pieces = rdhelper::ToCCommands(record, prefix, masterEncryption.get(), SessionKeyInstance.Get(),
                                       rdhelper::CMD_BUDDY);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CSendCommandToMaster::SendBCommandToMaster: " + command.ToString(), e);
        return 0;
    }
    // Queued to survive a reconnection: a record half sent before it would reach the master torn.
    if (const auto keepAlive = Rondelmark_ClientFunctions::CKeepAliveClient::GetInstance())
        keepAlive->SendCommands(std::move(pieces), true);
    return requestId;
}

} // namespace rdnetwork
