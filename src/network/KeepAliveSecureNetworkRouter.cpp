#include "network/KeepAliveSecureNetworkRouter.h"

#include "core/AckWrapper.h"
#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/RCmdErrorCategory.h"
#include "ipc/CIOService.h"
#include "network/CKeepAliveClientClient.h"
#include "network/CTerminalServer.h"
#include "network/NetworkSingletons.h"
#include "network/RDRouterClock.h"
#include "transport/CRouterCommandHandlerSend.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace rdnetwork {

void KeepAliveSecureNetworkRouter::SendRouterCommand(uint32_t, uint32_t destinationID,
                                                     const rdhelper::BCommand& command, ResponseCallback callback)
{
    const auto factory = rdasiolib::CRouterCommandHandlerSendFactory::Get();
    if (!factory) {
        RD_LOG(rdhelper::LogLevel::Warning, L"SecureNetwork::SendBCommand(): Error");
        if (callback)
            callback(rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown), rdhelper::BCommand());
        return;
    }
    factory->Create(nullptr)->Send(destinationID, command, rdrcmd::BindAckWrapper(std::move(callback)),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerTimeout));
}

void KeepAliveSecureNetworkRouter::RequestRouterTime(TimeCallback callback)
{
    if (!callback)
        return;
    const auto client = KeepAliveClientInstance.Get();
    if (const auto clock = client ? client->GetRouterClock() : nullptr) {
        clock->SetTimeAvailableCallback(std::move(callback));
        return;
    }
    const boost::posix_time::ptime now = boost::posix_time::not_a_date_time;
    if (auto* service = rdhelper::CIOService::GetIOService())
        boost::asio::post(*service, [callback = std::move(callback), now] { callback(now); });
    else
        callback(now);
}

std::vector<uint32_t> KeepAliveSecureNetworkRouter::GetAdditionalIDs()
{
    return CTerminalServer::GetInstance()->GetSessionIDs();
}

} // namespace rdnetwork
