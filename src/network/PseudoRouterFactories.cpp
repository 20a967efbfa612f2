#include "network/PseudoRouterFactories.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/PseudoRemoteSenders.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"
#include "transport/PriorizedCommmand.h"

#include <boost/format.hpp>

namespace rdnetwork {

CParticipantPseudoRouter::CParticipantPseudoRouter(const rdhelper::BCommand& participantCommand)
    : CParticipantRouter(participantCommand),
      m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [name = L"CParticipantPseudoRouter" + rdasiolib::CMeetingControl::IdText(GetId())] { return name; }))
{
}

CParticipantPseudoRouter::~CParticipantPseudoRouter() = default;

void CParticipantPseudoRouter::SendPriorizedCommand(const CommandPtr& command)
{
    if (!command)
        return;
    const std::shared_ptr<rdasiolib::IRemoteSender> sender = GetRemoteSession();
    if (!sender) {
        RD_LOG_LIMITED(*m_LogLimiter, L"SendPriorizedCommand(): RemoteSession not valid", rdhelper::LogLevel::Error,
                       boost::wformat(L"CParticipantPseudoRouter%1%::SendPriorizedCommand(): RemoteSession not valid") %
                           rdasiolib::CMeetingControl::IdText(GetId()));
        rdasiolib::PostCompletionHandlers(command->m_CompletionHandler, command->m_AcknowledgeHandler,
                                          rdasiolib::error::make_error_code(rdasiolib::error::no_gateway_session));
        return;
    }
    if (command->m_OnDequeued)
        command->m_OnDequeued();
    // The pseudo router's own senders keep the shared record rather than a copy of the packet.
    if (auto* const pseudo = dynamic_cast<CPseudoRemoteSender*>(sender.get())) {
        pseudo->SendRouted(command);
        return;
    }
    sender->SendCommand(command->m_Command, command->m_CompletionHandler, command->m_AcknowledgeHandler,
                        rdasiolib::IRemoteSender::kActiveCarrier);
}

std::shared_ptr<rdasiolib::CParticipantRouter>
CParticipantPseudoRouterFactory::CreateRouter(const rdhelper::BCommand& participantCommand)
{
    return std::make_shared<CParticipantPseudoRouter>(participantCommand);
}

} // namespace rdnetwork
