/*
 * Puts a command through two decisions: whether its type may arrive on this kind of session at
 * all, and which member of the session's record gets it. The members are looked up in the record
 * at each command, and one that is not there means the command is passed over without a log line,
 * while drops decided here go through LogDropped. The receiver adds no state of its own, and the
 * caller is not told what became of a command.
 */
#include "network/MeetingAuthenticationReceiver.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/BandwidthTest.h"
#include "network/CCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"

#include <boost/format.hpp>

namespace rdnetwork {

// Judges the number alone; whether a router carries the session is for the caller to ask. A new
// type that only the router sends has to be added here as well as to the switch, or a LAN session
// would dispatch it.
bool MeetingAuthenticationReceiver::IsRouterOnlyType(uint8_t type)
{
    return type == kTypeRouterAuthentication || type == kTypeRouterBandwidthResults ||
           type == kTypeConsoleLogSessionResponse;
}

void MeetingAuthenticationReceiver::HandleBCommandInternal(rdhelper::BCommand& command)
{
    RDSessionInformation& s = m_Session;
    const uint8_t type = command.GetType();
    // Stands before the switch, so on a LAN session types 4, 9 and 11 do not reach their members,
    // while type 1 or 2 passes on either kind of session.
    if (IsRouterOnlyType(type) && s.IsLanSession) {
        LogDropped(L"HandleBCommandInternal(): router command type from the partner",
                   L"MeetingAuthenticationReceiver[%1%]::HandleBCommandInternal(): command type %2% is the router's; "
                   L"dropped on a session without a router",
                   type);
        return;
    }
    switch (type) {
    case kTypeRequestAuthentication:
        if (s.MeetingAuthenticationMember)
            s.MeetingAuthenticationMember->Received_RequestAuthentication(command);
        return;
    case kTypeAuthenticationResult:
        if (s.MeetingAuthenticationMember)
            s.MeetingAuthenticationMember->Received_AuthenticationResult(command);
        return;
    case kTypeMeetingInfoUpdate:
        if (s.MeetingInfoMember)
            s.MeetingInfoMember->Received_MeetingInfo(command);
        return;
    case kTypeRouterAuthentication:
        if (s.MeetingRouterAuthenticationMember)
            s.MeetingRouterAuthenticationMember->Received_RouterAuthentication(command);
        return;
    case kTypeConferenceInfo:
        if (s.MeetingInfoMember)
            s.MeetingInfoMember->Received_ConferenceInfo(command);
        return;
    case kTypeRouterBandwidthResults:
        if (s.BandwidthTestMember)
            s.BandwidthTestMember->Received_RouterBandwidthResults(command);
        return;
    case kTypeConsoleLogSessionResponse:
        if (s.ConsoleHandlerMember)
            s.ConsoleHandlerMember->Received_RDConsoleLogSessionResponse(command);
        return;
    case kTypePendingParticipant:
        if (s.ParticipantManagerMember)
            s.ParticipantManagerMember->ProcessPendingParticipantCommand(command);
        return;
    // Type 5, for example, has no case and ends here.
    default:
        LogDropped(L"HandleBCommandInternal(): unknown command type",
                   L"MeetingAuthenticationReceiver[%1%]::HandleBCommandInternal(): unknown command type %2%", type);
        return;
    }
}

// The partner can cause these once per command: through the command receiver's limiter.
void MeetingAuthenticationReceiver::LogDropped(const wchar_t* line, const wchar_t* text, uint8_t type) const
{
    // A lambda, so that both branches share one text. Without a command receiver there is no
    // limiter to ask, and the line is logged each time.
    const auto message = [&] { return boost::wformat(text) % m_Session.RemoteSessionID % unsigned(type); };
    if (m_Session.CCommandReceiverMember)
        RD_LOG_LIMITED(m_Session.CCommandReceiverMember->GetLogLimiter(), line, rdhelper::LogLevel::Error, message());
    else
        RD_LOG(rdhelper::LogLevel::Error, message());
}

} // namespace rdnetwork
