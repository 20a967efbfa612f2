#include "network/CCommandSender.h"

#include "core/CCommand.h"
#include "network/RDSessionInformation.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {

void CCommandSender::Send(const rdhelper::CCommand& command, Completion first, Completion second, int carrierSelector)
{
    NotifySignal(command);
    if (!FilterSignal(command)) {
        if (const auto transport = m_Session.RemoteSession.lock()) {
            transport->SendCmd(command, std::move(first), std::move(second), static_cast<uint32_t>(carrierSelector));
            AfterSignal(command);
            return;
        }
    }
    const boost::system::error_code success;
    if (first)
        first(success);
    if (second)
        second(success);
}

} // namespace rdnetwork
