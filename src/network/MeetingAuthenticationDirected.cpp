// Directed data: legacy payloads that a meeting router hands to a session it names, outside the
// numbered packets. The payload goes to that session's legacy data accumulator: a participant this
// session is admitting, or the receiving session, or another session of the same meeting; any
// other local session, whose partner it is not, stays out of its reach. Once either session holds
// its key, only encrypted payloads pass.
#include "network/MeetingAuthentication.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "network/CCommandReceiver.h"
#include "network/DataCmdSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <boost/format.hpp>

#include <memory>

namespace rdnetwork {
namespace {

// The header's fields; header length and session ID are little-endian.
constexpr uint32_t kDirectedHeaderLengthAt = 0;
constexpr uint32_t kDirectedEncryptedAt = 4;
constexpr uint32_t kDirectedSendClassAt = 5;
constexpr uint32_t kDirectedSessionIdAt = 8;

uint64_t ReadDirectedU64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

bool NamesAMeeting(const rdhelper::MeetingIdentifier& meeting)
{
    return !meeting.IsSpecial() && meeting.GetNumber() != 0;
}

// Another live record under that transport ID in the same meeting as `own`; null otherwise.
std::shared_ptr<RDSessionInformation> FindMeetingSession(const RDSessionInformation& own, uint64_t remoteSessionID)
{
    const rdhelper::MeetingIdentifier& meeting = own.MeetingBlock.Identifier;
    const auto registry = RDSessionInformationManager::GetInstance();
    if (!registry || !NamesAMeeting(meeting))
        return nullptr;
    for (auto& session : registry->GetSessions(-1))
        if (session->RemoteSessionID == remoteSessionID && session->MeetingBlock.Identifier == meeting)
            return std::move(session);
    return nullptr;
}

} // namespace

void MeetingAuthentication::ReceivedCmdDataDirected(const rdhelper::CCommand& command)
{
    Log.Record("ReceivedCmdDataDirected");
    const uint32_t length = command.GetLength();
    if (length < LegacyDataCmdSender::kDirectedHeaderSize)
        return;
    const uint8_t* data = command.GetData();
    const uint32_t headerLength = data[kDirectedHeaderLengthAt] | uint32_t(data[kDirectedHeaderLengthAt + 1]) << 8;
    // The partner can send these once per command: through the command receiver's limiter.
    const auto logDropped = [this](const wchar_t* line, const wchar_t* text, uint64_t value) {
        const auto message = [&] { return boost::wformat(text) % m_Session.RemoteSessionID % value; };
        if (m_Session.CCommandReceiverMember)
            RD_LOG_LIMITED(m_Session.CCommandReceiverMember->GetLogLimiter(), line, rdhelper::LogLevel::Error,
                           message());
        else
            RD_LOG(rdhelper::LogLevel::Error, message());
    };
    if (headerLength > length) {
        logDropped(L"ReceivedCmdDataDirected(): invalid len",
                   L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): invalid len %2%", length);
        return;
    }

    const uint64_t remoteSessionID = ReadDirectedU64(data + kDirectedSessionIdAt);
    std::shared_ptr<RDSessionInformation> other;
    if (remoteSessionID != 0)
        other = FindParticipantSession(remoteSessionID);
    if (!other && remoteSessionID != 0 && remoteSessionID != m_Session.RemoteSessionID) {
        other = FindMeetingSession(m_Session, remoteSessionID);
        if (!other) {
            logDropped(L"ReceivedCmdDataDirected(): no commandhandler found",
                       L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): no commandhandler found for "
                       L"remoteSessionID=%2%",
                       remoteSessionID);
            return;
        }
    }
    RDSessionInformation& target = other ? *other : m_Session;
    const bool encrypted = data[kDirectedEncryptedAt] != 0;
    // Our side sends directed data only encrypted, and only once the key is in place: a plain
    // payload on a keyed session, or for one, was put in by whoever carries the session.
    if (!encrypted && (m_Session.IsEncryptionReady() || target.IsEncryptionReady())) {
        logDropped(L"ReceivedCmdDataDirected(): unencrypted data dropped",
                   L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): unencrypted data for session %2% dropped, "
                   L"encryption ready",
                   target.RemoteSessionID);
        return;
    }
    // An encrypted payload on a record without a key is dropped (and counted) by the accumulator.
    if (target.LegacyDataCmdReceiverMember)
        target.LegacyDataCmdReceiverMember->AddDirectedData(data + headerLength, length - headerLength, encrypted,
                                                            data[kDirectedSendClassAt]);
}

} // namespace rdnetwork
