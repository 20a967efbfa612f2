#include "network/KeepAliveSecureNetworkRouter.h"

#include "core/AckWrapper.h"
#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "network/CKeepAliveClientClient.h"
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
        if (callback)
            callback(boost::system::errc::make_error_code(boost::system::errc::network_unreachable),
                     rdhelper::BCommand());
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
    const auto clock = client ? client->GetRouterClock() : nullptr;
    const boost::posix_time::ptime now = clock ? clock->GetTime() : boost::posix_time::not_a_date_time;
    if (auto* service = rdhelper::CIOService::GetIOService())
        boost::asio::post(*service, [callback = std::move(callback), now] { callback(now); });
    else
        callback(now);
}

} // namespace rdnetwork
