// The commit handler, and the pseudo router's half of the hand-over: the move onto the Router
// carrier and the sending of the configuration.
#include "network/StreamSendHandler.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "network/CarrierControl.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/ParticipantRouter.h"
#include "network/PseudoRemoteSenders.h"
#include "network/PseudoRouter.h"
#include "network/RDSessionInformation.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {

namespace {

using rdasiolib::CMeetingControl;

// Every command of the configuration is a replay (parameter 5), so the router takes it as its
// own state rather than as a participant's new request.
rdhelper::BCommand ConfigurationCommand(uint8_t type)
{
    rdhelper::BCommand command(type, rdhelper::BCommand::ClassMeeting);
    command.SetParamU8(CMeetingControl::kParamReplay, 1);
    return command;
}

rdhelper::BCommand StepCommand(uint32_t step)
{
    rdhelper::BCommand command = ConfigurationCommand(CMeetingControl::MeetingStreamCommit);
    command.SetParamU32(CStreamSendHandler::kParamStep, step);
    command.SetParamU32(CMeetingControl::kParamResult, CMeetingControl::ResultSuccess);
    return command;
}

void SendToRouter(CRelaySender& relay, const rdhelper::BCommand& command)
{
    relay.Send(CMeetingControl::ToMeetingControlCCommand(command), {}, {}, rdasiolib::IRemoteSender::kActiveCarrier);
}

} // namespace

CStreamSendHandler::CStreamSendHandler(std::weak_ptr<CPseudoRouter> router) : m_Router(std::move(router)) {}

void CStreamSendHandler::ProcessCommitCommand(const rdhelper::BCommand& command, const SenderPtr& sender)
{
    const auto router = m_Router.lock();
    if (!router)
        return;
    const auto session = router->GetRoutingSession();
    if (!session)
        return;
    // Only this session's own participant and its partner take part in a pseudo-routed meeting.
    if (!sender || (sender != session->GetLoopbackSender() && sender != session->GetRelaySender()))
        return;
    const rdhelper::ParamResult<uint32_t> step = command.GetParamU32(kParamStep);
    if (step.length != 4)
        return;
    switch (step.value) {
    case StepHandOver:
        // From here on the pseudo router is not active: the hand-over runs once per routing session.
        if (!session->TakeHandOver())
            return;
        session->SetMode(CPseudoRouter::kModeHandingOver);
        // The router routes from now on: this session's wait for an organizer would end the
        // meeting the router keeps.
        session->CancelEndMeetingTimer();
        router->CommitToRouter();
        return;
    case StepRouterTookOver:
        RD_LOG(rdhelper::LogLevel::Info, L"CPseudoRouter: MeetingControl was sent to router");
        return;
    default:
        return;
    }
}

void CStreamSendHandler::SendMeetingControlToRemoteSender(const std::shared_ptr<CLoopbackSender>& loopbackSender,
                                                          const std::shared_ptr<CRelaySender>& relaySender)
{
    const auto router = m_Router.lock();
    const auto session = router ? router->GetRoutingSession() : nullptr;
    if (!session || !relaySender)
        return;
    rdhelper::BCommand begin = StepCommand(StepConfigBegins);
    begin.SetParamU32(kParamOptionValue, session->GetOptionValue());
    SendToRouter(*relaySender, begin);

    // Held until the last command is sent, so the router gets one consistent picture.
    const std::unique_lock<std::recursive_mutex> lock = session->LockParticipants();
    CMeetingControl::RouterPtr local;
    CMeetingControl::RouterPtr remote;
    for (const CMeetingControl::RouterPtr& participant : session->GetParticipants())
        (participant->IsRemoteSession(loopbackSender) ? local : remote) = participant;
    SendParticipantToRemoteSender(local, relaySender);
    if (remote)
        SendParticipantToRemoteSender(remote, relaySender);
    for (const uint32_t streamId : session->GetStreamIds())
        SendStreamToRemoteSender(session->GetStream(streamId), relaySender);
    SendToRouter(*relaySender, StepCommand(StepConfigEnds));
}

void CStreamSendHandler::SendParticipantToRemoteSender(const std::shared_ptr<rdasiolib::CParticipantRouter>& participant,
                                                       const std::shared_ptr<CRelaySender>& relaySender)
{
    if (!participant) {
        RD_LOG(rdhelper::LogLevel::Error, L"CStreamSendHandler::SendParticipantToRemoteSender  participant is NULL");
        return;
    }
    if (!relaySender)
        return;
    rdhelper::BCommand command(CMeetingControl::MeetingAddParticipant, rdhelper::BCommand::ClassMeeting);
    participant->AddToCommand(command);
    command.SetParamU8(CMeetingControl::kParamReplay, 1);
    command.SetParamU32(CMeetingControl::kParamResult, CMeetingControl::ResultSuccess);
    SendToRouter(*relaySender, command);
}

void CStreamSendHandler::SendStreamToRemoteSender(const std::shared_ptr<rdasiolib::DataStreamRouter>& stream,
                                                  const std::shared_ptr<CRelaySender>& relaySender)
{
    if (!stream || !relaySender)
        return;
    rdhelper::BCommand registration = CMeetingControl::MakeRegisterStreamCommand(stream->m_Properties);
    registration.SetParamU8(CMeetingControl::kParamReplay, 1);
    SendToRouter(*relaySender, registration);

    for (const rdhelper::ParticipantIdentifier& subscriber : stream->GetSubscriberIds()) {
        rdhelper::BCommand subscription = ConfigurationCommand(CMeetingControl::MeetingSubscribeStream);
        subscription.SetParamU8(CMeetingControl::kParamValue, kSubscribed);
        subscription.SetParamU32(CMeetingControl::kParamStreamId, stream->GetStreamId());
        subscription.SetParamU32(CMeetingControl::kParamResult, CMeetingControl::ResultSuccess);
        subscription.SetParamBuffer(CMeetingControl::kParamSource, subscriber.ToBuffer());
        SendToRouter(*relaySender, subscription);
    }
}

void CPseudoRouter::CommitToRouter()
{
    const std::shared_ptr<rdasiolib::RemoteSession> remote = m_Session.RemoteSession.lock();
    if (!remote) {
        SendConfigToRouter(true);
        return;
    }
    // From now on the session's carrier container switches only to the Router carrier.
    constexpr int router = int(rdhelper::CarrierType::Router);
    remote->SetFixedCarrierType(router);
    const int active = m_Session.CarrierControlMember ? m_Session.CarrierControlMember->GetActiveCarrierType()
                                                      : remote->GetActiveCarrierType();
    if (active == router) {
        SendConfigToRouter(true);
        return;
    }
    // A refused or failed switch completes with false: the configuration goes all the same.
    remote->RequestCarrierSwitch([self = shared_from_this()](bool switched) { self->SendConfigToRouter(switched); });
}

void CPseudoRouter::SendConfigToRouter(bool carrierSwitchSucceeded)
{
    RD_LOG(rdhelper::LogLevel::Info, L"CPseudoRouter: send MeetingControl to router");
    if (!carrierSwitchSucceeded)
        RD_LOG(rdhelper::LogLevel::Critical, L"CPseudoRouter::SendConfigToRouter: carrier switch failed!");
    // Runs also in the session's strand once the switch is done, when the record may have gone:
    // only the router's own parts are touched here.
    if (const std::shared_ptr<CStreamSendHandler> handler = GetCommitHandler())
        handler->SendMeetingControlToRemoteSender(m_LoopbackSender, m_RelaySender);
    else
        RD_LOG(rdhelper::LogLevel::Critical, L"CPseudoRouter::SendConfigToRouter: commit handler is NULL!");
}

} // namespace rdnetwork
