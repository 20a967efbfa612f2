#include "network/IPCHandler.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "ipc/CStrand.h"
#include "network/CInterProcessNetwork.h"
#include "network/CommandHandlerRouting.h"
#include "network/IncomingSessionReport.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/NetworkSingletons.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RSCommandSender.h"
#include "network/SendStatusText.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

namespace rdnetwork {

bool IPCHandler::SendCommand(rdhelper::BCommand& command, uint32_t processTypeMask, bool noQueue)
{
    const auto network = InterProcessNetworkInstance.Get();
    if (!network)
        return false;
    // A session that no OS session has taken (yet) has no processes: the IPC server reads -1 as
    // every OS session, and the partner's commands must not reach every user.
    if (m_Session.OSSessionID == CInterProcessNetwork::kAllSessions)
        return false;
    command.SetParamU32(252, m_Session.RDSessionID);
    const uint32_t mask = processTypeMask != 0 ? processTypeMask : m_Session.Direction;
    const bool sent = network->SendBCommand(command, mask, m_Session.OSSessionID, noQueue);
    HoldReadingWhileLagging(*network, mask);
    return sent;
}

// The partner's commands reach the processes faster than a slow one may read them: while one of
// them lags, the session's links are not read, so that the sender slows down rather than this
// side holding all it sends. One hold at a time; the process's catching up (or going) ends it.
void IPCHandler::HoldReadingWhileLagging(CInterProcessNetwork& network, uint32_t mask)
{
    const auto transport = m_Session.RemoteSession.lock();
    if (!transport)
        return;
    const std::shared_ptr<rdasiolib::ReadGate> gate = transport->GetReadGate();
    if (gate->IsHeld())
        return;
    if (network.WhenSendQueuesDrain(mask, m_Session.OSSessionID, [gate] { gate->Release(); }))
        gate->Hold();
}

void IPCHandler::SendReconnectState(bool interrupted, const rdhelper::ParticipantIdentifier& participant)
{
    rdhelper::BCommand command(kTypeConnectionState, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU8(1, interrupted ? 1 : 0);
    command.SetParamBuffer(2, participant.ToBuffer());
    // A state of the moment: a process that connects later has no use for it.
    SendCommand(command, kBothProcesses, true);
}

void IPCHandler::ReportConnectionInterrupted(const rdhelper::ParticipantIdentifier& participant)
{
    // Only news while the transport can still carry the session: on the router's carrier, which
    // reconnects, or on a live direct one.
    const auto transport = m_Session.RemoteSession.lock();
    if (!transport)
        return;
    if (transport->GetActiveCarrierType() != int(rdhelper::CarrierType::Router) &&
        !transport->IsCarrierLive(rdhelper::CarrierType::UdpToPartner))
        return;
    SendReconnectState(true, participant);
}

void IPCHandler::ReportConnectionRestored(const rdhelper::ParticipantIdentifier& participant)
{
    SendReconnectState(false, participant);
}

void IPCHandler::OnSessionShutdown()
{
    if (const auto network = InterProcessNetworkInstance.Get())
        network->DropQueuedCommands(m_Session.OSSessionID, m_Session.RDSessionID);
    const auto transport = m_Session.RemoteSession.lock();
    if (!transport || !transport->HasSavedEndReason(kEndReasonRouterRefused))
        return;
    const bool triedPassword = m_Session.MeetingRouterAuthenticationMember &&
                               m_Session.MeetingRouterAuthenticationMember->GetAttemptCount() != 0;
    SendStatusTextError(m_Session.OSSessionID,
                        triedPassword ? "IDS_STATUS_AUTHENTICATIONFAILED" : "IDS_STATUS_BLOCKED_BY_ROUTER");
}

uint32_t IPCHandler::TerminateReason(uint32_t cause)
{
    switch (cause) {
    case 1:
        return 26;
    case 2:
        return 25;
    case 3:
        return 28;
    default:
        return kReasonTerminated;
    }
}

void IPCHandler::LoginSucceeded(uint32_t senderProcessType)
{
    if (senderProcessType != kGuiProcess && senderProcessType != kDesktopProcess) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"IPCHandler[%1%]::ReceiveCommand(): login notice of process type %2% refused") %
                   m_Session.RemoteSessionID % senderProcessType);
        return;
    }
    if (!m_Session.LoginPending.exchange(false))
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"IPCHandler[%1%]::ReceiveCommand(): login succeeded") % m_Session.RemoteSessionID);
    const std::shared_ptr<rdasiolib::RemoteSession> transport = m_Session.RemoteSession.lock();
    if (!transport)
        return;
    transport->GetStrand().Dispatch([transport] {
        if (auto* routing = dynamic_cast<CommandHandlerRouting*>(transport->GetProcessCommandHandler()))
            routing->LoginSucceeded();
    });
}

void IPCHandler::HandleSessionControlCommand(rdhelper::BCommand& command, uint32_t senderProcessType)
{
    if (SessionControlNotifySignal.MayHaveSlots())
        SessionControlNotifySignal(command);
    if (SessionControlFilterSignal.MayHaveSlots() && SessionControlFilterSignal(command))
        return;
    DispatchSessionControl(command, senderProcessType);
    if (SessionControlAfterSignal.MayHaveSlots())
        SessionControlAfterSignal(command);
}

void IPCHandler::DispatchSessionControl(rdhelper::BCommand& command, uint32_t senderProcessType)
{
    RDSessionInformation& s = m_Session;
    switch (command.GetType()) {
    case kTypeAuthenticated:
        LoginSucceeded(senderProcessType);
        return;
    case DirectionControl::kTypeChangeMode:
        if (s.DirectionControlMember)
            s.DirectionControlMember->Process_SessionChangeMode(command, senderProcessType);
        return;
    case kTypeTerminate:
        if (s.SessionControlMember)
            s.SessionControlMember->EndSession(TerminateReason(command.GetParamU32(kParamTerminateCause).value));
        return;
    case DirectionControl::kTypeDirectionChange:
        if (s.DirectionControlMember)
            s.DirectionControlMember->Process_SessionDirectionChange(command, senderProcessType);
        return;
    case SessionStatistics::kTypeUsageValue:
        if (s.SessionStatisticsMember)
            s.SessionStatisticsMember->SetUsageValue(command);
        return;
    case CPersistentParticipantManager::kTypeStartSynchronisations:
        if (s.ParticipantManagerMember)
            s.ParticipantManagerMember->StartSynchronisations(senderProcessType);
        return;
    case MeetingRouterAuthentication::kTypeNewPassword:
        if (s.MeetingRouterAuthenticationMember)
            s.MeetingRouterAuthenticationMember->Received_NewPassword(command);
        return;
    case RDConsoleHandler::kTypeLoggingRequest:
        if (s.ConsoleHandlerMember)
            s.ConsoleHandlerMember->Received_Session_RDConsole(command);
        return;
    case CPersistentParticipantManager::kTypeWrappedCommand:
        if (s.ParticipantManagerMember)
            s.ParticipantManagerMember->ProcessWrappedCommand(command);
        return;
    default:
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"IPCHandler[%1%]::HandleSessionControlCommand(): %2% has no receiver") %
                   s.RemoteSessionID % command.ToString());
    }
}

void IPCHandler::ForwardPartnerCommand(rdhelper::BCommand& command)
{
    // The incoming login runs in a local process; its answers to the partner say how the login
    // went, for the terminal. Past the login the same command type means something else.
    // The partner's text is written once the session is announced, on another thread: read only then.
    if (m_Session.Direction == kIncomingDirection && !m_LoginAnswered.load() && m_Session.SessionControlMember &&
        m_Session.SessionControlMember->IsAnnounced())
        if (const std::optional<std::string> words = LoginAnswerWords(command)) {
            const std::string& partner = m_Session.SessionControlMember->PartnerText();
            if (words->empty()) {
                m_LoginAnswered = true;
                ReportPartnerLoggedIn(partner);
            } else {
                ReportPartnerRefused(partner, *words);
            }
        }
    if (m_Session.RDCommandSenderMember)
        m_Session.RDCommandSenderMember->ProcessBCommand(command);
}

void IPCHandler::ForwardRemoteSupportCommand(rdhelper::BCommand& command)
{
    if (m_Session.RSCommandSenderMember)
        m_Session.RSCommandSenderMember->ProcessBCommand(command);
}

void IPCHandler::ForwardMeetingAuthentication(rdhelper::BCommand& command)
{
    if (m_Session.MeetingAuthenticationSenderMember)
        m_Session.MeetingAuthenticationSenderMember->ProcessBCommand(command);
}

void IPCHandler::HandleMeetingCommand(rdhelper::BCommand& command)
{
    if (MeetingNotifySignal.MayHaveSlots())
        MeetingNotifySignal(command);
    if (MeetingFilterSignal.MayHaveSlots() && MeetingFilterSignal(command))
        return;
    if (m_Session.MeetingCommandSenderMember)
        m_Session.MeetingCommandSenderMember->ProcessBCommand(command);
    if (MeetingAfterSignal.MayHaveSlots())
        MeetingAfterSignal(command);
}

} // namespace rdnetwork
