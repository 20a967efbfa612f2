#include "network/IPCHandler.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CStrand.h"
#include "network/CInterProcessNetwork.h"
#include "network/CommandHandlerRouting.h"
#include "network/IncomingSessionReport.h"
#include "network/NetworkSingletons.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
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
    return network->SendBCommand(command, mask, m_Session.OSSessionID, noQueue);
}

void IPCHandler::SendConnectionState(bool interrupted, const rdhelper::ParticipantIdentifier& participant)
{
    if (interrupted) {
        // Only news while the transport still tries to carry the session.
        const auto transport = m_Session.RemoteSession.lock();
        if (!transport || !transport->IsRouterCarrierGone())
            return;
    }
    rdhelper::BCommand command(kTypeConnectionState, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU8(1, interrupted ? 1 : 0);
    command.SetParamBuffer(2, participant.ToBuffer());
    SendCommand(command, kBothProcesses, false);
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

void IPCHandler::ReceiveCommand(const rdhelper::BCommand& command, uint32_t senderProcessType)
{
    switch (command.GetType()) {
    case kTypeAuthenticated:
        LoginSucceeded(senderProcessType);
        return;
    case kTypeTerminate:
        if (m_Session.SessionControlMember)
            m_Session.SessionControlMember->EndSession(TerminateReason(command.GetParamU32(6).value));
        return;
    case SessionStatistics::kTypeUsageValue:
        if (m_Session.SessionStatisticsMember)
            m_Session.SessionStatisticsMember->SetUsageValue(command);
        return;
    case RDConsoleHandler::kTypeLoggingRequest:
        if (m_Session.ConsoleHandlerMember)
            m_Session.ConsoleHandlerMember->Received_Session_RDConsole(command);
        return;
    case DirectionControl::kTypeDirectionChange:
        if (m_Session.DirectionControlMember)
            m_Session.DirectionControlMember->Process_SessionDirectionChange(command);
        return;
    default:
        // The partner's commands have no handler in this build.
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"IPCHandler[%1%]::ReceiveCommand(): %2% not handled") % m_Session.RemoteSessionID %
                   command.ToString());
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

void IPCHandler::HandleMeetingCommand(const rdhelper::BCommand& command)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"IPCHandler::HandleMeetingCommand() type %1% of session %2%") % unsigned(command.GetType()) %
               m_Session.RDSessionID);
}

void IPCHandler::ForwardMeetingAuthentication(const rdhelper::BCommand& command)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"IPCHandler::ForwardMeetingAuthentication() type %1% of session %2%") %
               unsigned(command.GetType()) % m_Session.RDSessionID);
}

void IPCHandler::ForwardRemoteSupportCommand(const rdhelper::BCommand& command)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"IPCHandler::ForwardRemoteSupportCommand() type %1% of session %2%") %
               unsigned(command.GetType()) % m_Session.RDSessionID);
}

} // namespace rdnetwork
