#include "network/SessionMembers.h"
#include "network/IPCHandler.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandSender.h"
#include "network/DataCmdSender.h"
#include "network/MeetingCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "session/DataStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>

namespace rdnetwork {

void MemberCallLog::Record(const char* operation)
{
    std::lock_guard lock(m_Lock);
    if (m_Calls.size() == kMaxCalls)
        m_Calls.pop_front();
    m_Calls.emplace_back(operation);
}

std::vector<std::string> MemberCallLog::Calls() const
{
    std::lock_guard lock(m_Lock);
    return {m_Calls.begin(), m_Calls.end()};
}

void RecordingClassHandler::HandleBCommandInternal(rdhelper::BCommand&)
{
    Log.Record("HandleBCommandInternal");
}

namespace {

std::unique_ptr<rdhelper::LogRepeatLimiter> MemberLogLimiter(const RDSessionInformation& session, const wchar_t* name)
{
    return std::make_unique<rdhelper::LogRepeatLimiter>(
        [&session, name] { return std::wstring(name) + L"[" + std::to_wstring(session.RemoteSessionID) + L"]"; });
}

// The session switched to the streamed data-command sender when it joined its meeting.
bool HasJoinedMeeting(const RDSessionInformation& session)
{
    const DataCmdSender* const streamed = session.StreamedDataCmdSenderMember.get();
    return streamed && session.GetCurrentDataCmdSender() == streamed;
}

} // namespace

MeetingCommandSender::MeetingCommandSender(RDSessionInformation& session)
    : RecordingClassHandler(session), m_LogLimiter(MemberLogLimiter(session, L"MeetingCommandSender"))
{
}

MeetingCommandSender::~MeetingCommandSender() = default;

// A classic session has no meeting of its own: it takes part in the one its router keeps for it
// from the moment it joined (the stream manager's own participant goes out first).
bool MeetingCommandSender::IsInMeeting() const
{
    return m_Session.IsMeeting || HasJoinedMeeting(m_Session);
}

void MeetingCommandSender::HandleBCommandInternal(rdhelper::BCommand& command)
{
    Log.Record("HandleBCommandInternal");
    if (!IsInMeeting()) {
        RD_LOG_LIMITED(*m_LogLimiter, L"DefaultHandler(): m_PartnerCanMeetingCommands==false", rdhelper::LogLevel::Error,
                       L"MeetingCommandSender::DefaultHandler(): m_PartnerCanMeetingCommands==false: invalid "
                       L"MeetingCommand " +
                           command.ToString());
        return;
    }
    constexpr uint8_t kParamSource = 1;
    if (!command.HasParam(kParamSource) && m_Session.ParticipantManagerMember) {
        const rdhelper::ParticipantIdentifier own = m_Session.ParticipantManagerMember->GetMyParticipantIdentifier();
        command.SetParamBuffer(kParamSource, own.ToBuffer());
    }
    rdhelper::ByteArrayTuple bytes;
    try {
        bytes = command.Serialize();
    } catch (const rdhelper::CException&) {
    }
    if (!bytes.data || bytes.length == 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"MeetingCommandSender[%1%]::HandleBCommandInternal(): bcmd serialize failed!") %
                   m_Session.RemoteSessionID);
        return;
    }
    if (m_Session.PseudoRoutableCmdHandlerMember)
        m_Session.PseudoRoutableCmdHandlerMember->SendCCommand(
            rdhelper::CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length), {});
}

void DirectionControl::Process_SessionDirectionChange(const rdhelper::BCommand& command)
{
    Log.Record("Process_SessionDirectionChange");
    m_Session.DirectionFlag = command.GetParamBool(kParamDirectionFlag).value;
    // The streams take their key when they start and keep it: started before the negotiation has
    // put the session key in place, they would never be encrypted.
    if (!m_Session.IsEncryptionReady() || !m_Session.SessionKey) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"DirectionControl[%1%]::Process_SessionDirectionChange(): encryption not ready, the "
                              L"session stays on its data commands") %
                   m_Session.RemoteSessionID);
        return;
    }
    // A local process may ask again and again; the session joins its meeting once.
    if (HasJoinedMeeting(m_Session))
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DirectionControl[%1%]::Process_SessionDirectionChange(): direction flag %2%, the session "
                          L"moves to streams") %
               m_Session.RemoteSessionID % m_Session.DirectionFlag);
    // A session that is no meeting of its own joins the one its router keeps for it: no
    // authentication or hand-over will decide for a pseudo router, so the router routes, and
    // whatever came for the session while undecided is delivered now.
    if (!m_Session.IsMeeting && m_Session.PseudoRoutableCmdHandlerMember &&
        m_Session.PseudoRoutableCmdHandlerMember->GetPseudoRouter())
        m_Session.PseudoRoutableCmdHandlerMember->StopPseudoRouter();
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->JoinMeeting(false);
}

void DirectionControl::Process_SessionChangeMode(const rdhelper::BCommand& command, uint32_t senderProcessType)
{
    Log.Record("Process_SessionChangeMode");
    AnnounceServerSession(command, senderProcessType);
    DecidePseudoRouter(command);
}

void DirectionControl::DecidePseudoRouter(const rdhelper::BCommand& command)
{
    // Sessions with a meeting or support identifier are decided by their authentication.
    if (m_Session.MeetingBlock.Identifier.GetNumber() != 0 || m_Session.SupportBlock.Identifier.GetNumber() != 0 ||
        !command.GetParamBool(kParamIsMeeting).value || !m_Session.PseudoRoutableCmdHandlerMember)
        return;
    const auto mode = command.GetParamU32(kParamHandOverMode);
    const uint32_t connectionMode = mode.length ? mode.value : m_Session.ConnectionMode;
    const uint32_t mask = m_Session.Direction;
    bool run = mask == IPCHandler::kDesktopProcess;
    if (const auto kind = command.GetParamU32(kParamMeetingKind); kind.length && connectionMode == kModeMeetingConference) {
        const bool guiHandBack = rdhelper::IsFullHostOrOrvatineModule() && command.GetParamBool(kParamGuiHandBack).value;
        run = kind.value == kMeetingKindGuiRouted ? mask == IPCHandler::kGuiProcess
                                                  : guiHandBack || mask == IPCHandler::kDesktopProcess;
    }
    if (run)
        m_Session.PseudoRoutableCmdHandlerMember->StartPseudoRouter();
    else
        m_Session.PseudoRoutableCmdHandlerMember->StopPseudoRouter();
}

void DirectionControl::AnnounceServerSession(const rdhelper::BCommand& command, uint32_t senderProcessType)
{
    // The desktop process has logged the partner of an incoming session in: the GUI learns of the
    // session with the new-server-session command. Only the desktop process hands a session over so,
    // and only once the login has succeeded: before that nothing has proved the partner.
    if (senderProcessType != IPCHandler::kDesktopProcess || m_Session.Direction != IPCHandler::kIncomingDirection ||
        !m_Session.IPCHandlerMember || m_Session.LoginPending.load())
        return;
    if (m_Session.SessionControlMember && m_Session.SessionControlMember->IsEndReported())
        return;
    if (m_HandedOver.exchange(true))
        return;
    const auto mode = command.GetParamU32(kParamHandOverMode);
    if (mode.length)
        m_Session.ConnectionMode = mode.value;
    rdhelper::BCommand announcement(kTypeNewServerSession, rdhelper::BCommand::ClassSessionControl);
    announcement.SetParamU32(kParamNewSessionPartnerId, m_Session.PartnerID);
    if (m_Session.SessionControlMember && !m_Session.SessionControlMember->PartnerText().empty())
        announcement.SetParamString(kParamNewSessionPartnerText,
                                    rdhelper::Utf8ToWString(m_Session.SessionControlMember->PartnerText()));
    announcement.SetParamU32(kParamNewSessionMode, m_Session.ConnectionMode);
    announcement.SetParamBool(kParamNewSessionLan, m_Session.IsLanSession);
    m_Session.IPCHandlerMember->SendCommand(announcement, IPCHandler::kGuiProcess, false);
}

void MeetingInfo::SendMeetingState(uint32_t state)
{
    Log.Record("SendMeetingState");
    rdhelper::BCommand command(kTypeMeetingState, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU32(kParamMeetingState, state);
    if (m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, IPCHandler::kGuiProcess, false);
}

void MeetingInfo::ReceivedMeetingInfoUpdate(const rdhelper::BCommand&)
{
    Log.Record("ReceivedMeetingInfoUpdate");
}

void MeetingInfo::Received_ConferenceInfo(const rdhelper::BCommand&)
{
    Log.Record("Received_ConferenceInfo");
}

} // namespace rdnetwork
