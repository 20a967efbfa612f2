#include "network/CCreateMeetingSession.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "core/RandomInRange.h"
#include "crypto/PasswordDerivedKey.h"
#include "crypto/SecureNetwork.h"
#include "ipc/CProcessConnector.h"
#include "network/CommandHandlerRouting.h"
#include "network/ConnectionGuard.h"
#include "network/DataCmdSender.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/SecureNetwork.h"
#include "network/SecureNetworkFactory.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <limits>
#include <mutex>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;

namespace {

constexpr uint32_t kMeetingDirectionOutgoing = 2;
// The directed-data target that sends a session's legacy data as directed data.
constexpr uint64_t kMeetingDirectedToAll = std::numeric_limits<uint64_t>::max();
// Set by the meeting set-up once connected: the session's key comes with the meeting.
constexpr uint32_t kEncryptionStatusMeeting = 2;

std::mutex g_KeySourceLock;
CCreateMeetingSession::OwnKeySource g_KeySource;

CCreateMeetingSession::OwnKeySource KeySourceInUse()
{
    std::lock_guard held(g_KeySourceLock);
    return g_KeySource;
}

rdasiolib::ConnectionTables::ConnectionProtocol MeetingConnectionProtocol()
{
    const auto settings = MachineSettingsInstance.Get();
    const int32_t network = settings && settings->HasProperty(MachineSettings::kConnectionProtocol)
                                ? settings->GetInt(MachineSettings::kConnectionProtocol)
                                : 0;
    return NetworkToConnectionProtocol(static_cast<uint32_t>(network));
}

} // namespace

MeetingRequestRecords MeetingRequestRecords::From(const BCommand& request)
{
    MeetingRequestRecords records;
    if (request.HasParam(CCreateMeetingSession::kParamAccessControl))
        records.AccessControl =
            std::make_shared<MeetingAccessControl>(CCreateMeetingSession::kParamAccessControl, request);
    if (request.HasParam(CCreateMeetingSession::kParamInteractionDefaults)) {
        // Logged and left out rather than ending the set-up with the exception.
        try {
            records.InteractionDefaults = std::make_shared<rdclientbase::CInteractionDefaults>(
                CCreateMeetingSession::kParamInteractionDefaults, request);
        } catch (const rdhelper::CException& e) {
            rdhelper::LogException(L"CCreateMeetingSession.ReadInteractionDefaults", e);
        }
    }
    return records;
}

MeetingAnswerValues MeetingAnswerValues::From(const ConnectToMeetingResponse& answer)
{
    MeetingAnswerValues values;
    values.SessionMode = SessionModeOf(answer.terms);
    values.Identifier = answer.meetingId;
    values.SessionModeFlag = answer.connectSession;
    values.SaltWord = answer.passwordSalt;
    values.StreamLimits = answer.streamSettings;
    values.RouteWord1 = answer.forwardedValueC;
    values.RouteAnswerFlag = answer.statisticsWanted ? 1 : 0;
    values.ErrorText = answer.noRouteReason;
    return values;
}

rdhelper::ByteArrayTuple CCreateMeetingSession::PasswordProof(const std::wstring& password, uint32_t salt)
{
    rdhelper::ByteArrayTuple proof;
    uint32_t length = kProofLength;
    rdencrypt::DeriveKeyFromText(password, salt, proof, length);
    return proof;
}

void CCreateMeetingSession::SetOwnKeySource(OwnKeySource source)
{
    std::lock_guard held(g_KeySourceLock);
    g_KeySource = std::move(source);
}

CCreateMeetingSession::CCreateMeetingSession(std::shared_ptr<BCommand> request,
                                             std::shared_ptr<rdhelper::CProcessConnector> connector)
    : CCreateOutgoingGatewaySession(std::move(request), std::move(connector), kKindMeeting)
{
}

CCreateMeetingSession::~CCreateMeetingSession() = default;

void CCreateMeetingSession::Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self)
{
    RD_LOG(LogLevel::Verbose, boost::wformat(L"Thread: %1%") % L"CreateMeetingSession_Network");
    const auto creator = std::static_pointer_cast<CCreateMeetingSession>(shared_from_this());
    KeyCallback handle = [creator, self](const std::shared_ptr<rdencrypt::CryptoKey>& key) {
        creator->HandleOwnKey(key, self);
    };
    if (const OwnKeySource source = KeySourceInUse())
        return source(std::move(handle));
    SecureChannel = SecureNetworkFactory::Create();
    if (!SecureChannel)
        return handle(nullptr);
    SecureChannel->GetOwnPrivateKey(std::move(handle));
}

void CCreateMeetingSession::HandleOwnKey(const std::shared_ptr<rdencrypt::CryptoKey>& key,
                                         const std::shared_ptr<CCreateOutgoingGatewaySession>& self)
{
    if (!key) {
        RD_LOG(LogLevel::Error, L"CCreateMeetingSession::Start(): could not get own private key!");
        // No record exists yet: the answer carries the result and the request's number only.
        BCommand answer(kCommandType, BCommand::ClassSessionControl);
        if (Request)
            answer.SetParamU32(BCommand::ParamAnsweredRequest, Request->GetParamU32(BCommand::ParamRequestId).value);
        answer.SetParamString(kAnswerResult, kResultKeyError);
        if (Connector)
            Connector->SendBCommand(answer);
        return;
    }

    PrepareSessionInformation();
    if (!SessionInfo || !Request)
        return SendAnswer(kResultConnectFailed);
    RDSessionInformation& record = *SessionInfo;
    const BCommand& request = *Request;

    if (CPersistentParticipantManager* participants = record.ParticipantManagerMember.get()) {
        if (const auto pattern = request.GetParamString(kParamDefaultParticipantName); pattern.length)
            participants->SetDefaultNameTemplate(pattern.value);
        if (const auto videoCall = request.GetParamBool(kParamVideoCall); videoCall.length)
            participants->SetDefaultSessionOptions(videoCall.value);
    }

    SessionMeetingBlock& meeting = record.MeetingBlock;
    record.ParticipantName = request.GetParamString(kParamParticipantName).value;
    record.IsMeeting = true;
    MeetingRequestRecords records = MeetingRequestRecords::From(request);
    meeting.AccessControl = std::move(records.AccessControl);
    meeting.InteractionDefaults = std::move(records.InteractionDefaults);
    meeting.Identifier = rdhelper::MeetingIdentifier(request.GetParamString(kParamMeetingId).value);
    meeting.Flags = request.GetParamU32(kParamMeetingFlags).value;
    AccountID = request.GetParamU32(kParamAccountId).value;
    meeting.AccountID = AccountID;
    meeting.Password = request.GetParamString(kParamPassword).value;
    meeting.RequestValue23 = request.GetParamBool(kParamValue23).value;
    meeting.LoggedInAccountID = request.GetParamU32(kParamLoggedInAccountId).value;
    meeting.AccountPicture = request.GetParam(kParamAccountPicture);

    const bool passwordProtected = (meeting.Flags & SessionMeetingBlock::kFlagPassword) != 0;
    if (passwordProtected) {
        meeting.SaltWord = rdhelper::RandomInRange(0, std::numeric_limits<uint32_t>::max());
        Proof = PasswordProof(meeting.Password, meeting.SaltWord);
    }

    if (!PassGuard())
        return;

    if (record.ParticipantManagerMember)
        record.ParticipantManagerMember->SetMyParticipantIdentifier(
            rdhelper::ParticipantIdentifier::FromClientAndSession(static_cast<int32_t>(record.TargetID),
                                                                  record.RDSessionID));

    RD_LOG(LogLevel::Info, boost::wformat(L"CCreateMeetingSession::Start(): meeting request for %1%, session %2%") %
                               meeting.Identifier.ToString() % record.RDSessionID);
    const auto creator = std::static_pointer_cast<CCreateMeetingSession>(shared_from_this());
    CMasterConnectorAsio::ConnectToMeeting(
        request.GetParamString(kParamMeetingId).value, static_cast<int32_t>(meeting.Flags), AccountID,
        request.GetParamU32(kParamAccountSessionId).value, request.GetParam(kParamAccountSessionSecret),
        request.GetParam(kParamAccountProof), Proof, meeting.SaltWord, record.TargetID,
        [creator, self](const ConnectToMeetingResponse& answer) { creator->HandleConnectToMeetingResponse(self, answer); });
}

bool CCreateMeetingSession::PassGuard()
{
    RDSessionInformation& record = *SessionInfo;
    LocalConnectionGuard* const guard = record.LocalConnectionGuardMember.get();
    if (!guard) {
        SendAnswer(kResultConnectForbidden);
        return false;
    }
    const bool videoCall = record.ParticipantManagerMember && record.ParticipantManagerMember->CheckSessionOptions();
    if (videoCall) {
        if (guard->TryJoinVideoCall())
            return true;
        SendAnswer(kResultVideoChatRunning);
        return false;
    }
    if (record.MeetingBlock.Identifier.IsSpecial() || AccountID != 0) {
        if (guard->TryHostMeeting())
            return true;
        SendAnswer(kResultConnectForbidden);
        return false;
    }
    if (guard->TryJoinMeeting())
        return true;
    SendAnswer(kResultAlreadyJoined);
    return false;
}

void CCreateMeetingSession::HandleConnectToMeetingResponse(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                                                           const ConnectToMeetingResponse& answer)
{
    const std::shared_ptr<RDSessionInformation> record = SessionInfo;
    MeetingAnswer = answer;
    // Ended while the master was asked: the local processes were told so, and a connection now
    // would carry a session that nothing ends.
    if (record->SessionControlMember && record->SessionControlMember->IsEndReported())
        return SendAnswer(kResultConnectFailed);
    const MeetingAnswerValues values = MeetingAnswerValues::From(answer);
    if (!values.ErrorText.empty())
        return SendAnswer(RefusalResult(values.ErrorText));
    // A failed master request names no router: connecting to its empty address would reach
    // whatever listens on this machine's router port.
    if (answer.result != RoutingAnswer::kConnect || answer.routerAddress.empty())
        return SendAnswer(kResultConnectFailed);

    const bool videoCall = record->ParticipantManagerMember && record->ParticipantManagerMember->CheckSessionOptions();
    const bool wasNew = record->MeetingBlock.Identifier.IsSpecial();
    record->MeetingBlock.Identifier = values.Identifier;
    // The session's own pseudo routing goes under its record's number, unique in this process.
    record->MeetingBlock.MeetingControlNumber = record->RDSessionID;
    record->SessionMode = values.SessionMode;
    if (LocalConnectionGuard* guard = record->LocalConnectionGuardMember.get()) {
        if (videoCall)
            guard->UpdateVideoCall();
        else if (wasNew)
            guard->UpdateHostedMeeting();
    }
    record->MeetingBlock.SaltWord = values.SaltWord;
    record->MeetingBlock.SessionModeFlag = values.SessionModeFlag;
    if (record->StreamManagerMember)
        record->StreamManagerMember->SetStreamLimits(values.StreamLimits);
    record->RouteWord1 = values.RouteWord1;
    record->RouteAnswerFlag = values.RouteAnswerFlag;

    RouterAddress = answer.routerAddress;
    const auto creator = std::static_pointer_cast<CCreateMeetingSession>(shared_from_this());
    const auto transport = CommandHandlerRouting::CreateActiveSession(
        RouterAddress, MeetingConnectionProtocol(), record,
        [creator, self](CommandHandlerRouting& handler, rdasiolib::ConnectResult result) {
            creator->HandleConnectResult(self, handler, result);
        });
    if (!transport)
        ConnectFailed();
}

void CCreateMeetingSession::HandleConnectResult(const std::shared_ptr<CCreateOutgoingGatewaySession>&,
                                                CommandHandlerRouting& handler, rdasiolib::ConnectResult result)
{
    if (result != rdasiolib::ConnectResult_Connected || !SessionInfo)
        return ConnectFailed();
    const std::shared_ptr<RDSessionInformation> record = SessionInfo;
    const uint32_t meetingNumber = static_cast<uint32_t>(record->MeetingBlock.Identifier.GetNumber());
    handler.SendIdentify();
    if (record->MeetingBlock.SessionModeFlag != 0) {
        MeetingRole = kRoleWithSessionMode;
        GatewayKind = kKindMeetingWithSessionMode;
        SendRequestConnect(meetingNumber);
        SendSessionMode();
    } else {
        MeetingRole = kRoleParticipant;
        GatewayKind = kKindMeeting;
        SendRequestConnect(meetingNumber);
        record->Direction = kMeetingDirectionOutgoing;
        record->MeetingBlock.DirectedSessionID = kMeetingDirectedToAll;
    }
    record->EncryptionStatus = kEncryptionStatusMeeting;
    if (const auto carrier = handler.GetRemoteSession().GetCarrier(rdasiolib::RemoteSession::kActiveCarrierSelector))
        carrier->StartReading();
    SendAnswer(kResultSuccess);
}

void CCreateMeetingSession::ConnectFailed()
{
    if (SessionInfo) {
        const uint32_t actionID = SessionInfo->SessionMode.ActionID;
        const int32_t meetingNumber = SessionInfo->MeetingBlock.Identifier.GetNumber();
        if (actionID != 0 && meetingNumber != 0)
            CMasterConnectorAsio::ReportServerUnavailable(MeetingAnswer.routerAddress, static_cast<int32_t>(actionID),
                                                          meetingNumber, {});
    }
    SendAnswer(kResultConnectFailed);
}

void CCreateMeetingSession::AddAnswerParameters(BCommand& answer)
{
    if (!SessionInfo)
        return;
    answer.SetParamString(kAnswerMeetingId, SessionInfo->MeetingBlock.Identifier.ToString());
    if (MeetingRole != 0 && SessionInfo->MeetingInfoMember)
        SessionInfo->MeetingInfoMember->SendMeetingState(MeetingRole);
}

} // namespace rdnetwork
