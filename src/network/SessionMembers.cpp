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

} // namespace rdnetwork
