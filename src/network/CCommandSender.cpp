#include "network/CCommandSender.h"

#include "core/CCommand.h"
#include "network/RDSessionInformation.h"
#include "transport/RemoteSession.h"

#include <boost/asio/error.hpp>

namespace rdnetwork {

void CCommandSender::Send(const rdhelper::CCommand& command, Completion first, Completion second, int carrierSelector)
{
    NotifySignal(command);
    boost::system::error_code result;
    if (!FilterSignal(command)) {
        if (const auto transport = m_Session.RemoteSession.lock()) {
            transport->SendCmd(command, std::move(first), std::move(second), static_cast<uint32_t>(carrierSelector));
            AfterSignal(command);
            return;
        }
        result = boost::asio::error::not_connected;
    }
    if (first)
        first(result);
    if (second)
        second(result);
}

} // namespace rdnetwork
