#include "network/CCreateOutgoingGatewaySession.h"
#include "session/HelperFuncs.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"
#include "network/AcceptRequestConnect.h"
#include "network/CCommandSender.h"
#include "network/CCreateClassicSession.h"
#include "network/CCreateMeetingSession.h"
#include "network/CCreateInstantSupportSession.h"
#include "network/CMasterConnectorAsio.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace rdnetwork {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

tSessionMode SessionModeOf(const SessionTerms& terms)
{
    tSessionMode mode;
    mode.Word0 = terms.timeLimit;
    mode.BandwidthLimit = terms.packetRateLimit;
    mode.ActionID = terms.actionId;
    mode.Word8 = terms.termValueA;
    mode.Word20 = terms.termValueB;
    mode.Byte16 = terms.byteA;
    mode.Byte17 = terms.byteB;
    return mode;
}

namespace {

constexpr uint32_t kDirectionOutgoing = 2;
// The gateway kind sits in the last byte of the request's router-address field.
constexpr uint32_t kGatewayKindOffset =
    rdhelper::tRequestConnect::kRouterAddressOffset + rdhelper::tRequestConnect::kRouterAddressMaxLength;

uint32_t CreatorOwnClientID()
{
    const auto settings = MachineSettingsInstance.Get();
    return settings ? static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID)) : 0;
}

BCommand CreatorAnswerTo(const std::shared_ptr<BCommand>& request)
{
    BCommand answer(CCreateOutgoingGatewaySession::kCommandType, BCommand::ClassSessionControl);
    if (request)
        answer.SetParamU32(BCommand::ParamAnsweredRequest, request->GetParamU32(BCommand::ParamRequestId).value);
    return answer;
}

std::mutex g_WaitingLock;
std::map<int32_t, std::size_t> g_WaitingPerOSSession;

bool AdmitWaiting(int32_t osSession)
{
    std::lock_guard held(g_WaitingLock);
    std::size_t& waiting = g_WaitingPerOSSession[osSession];
    if (waiting >= CCreateOutgoingGatewaySession::kMaxWaitingPerOSSession)
        return false;
    ++waiting;
    return true;
}

void ReleaseWaiting(int32_t osSession)
{
    std::lock_guard held(g_WaitingLock);
    const auto found = g_WaitingPerOSSession.find(osSession);
    if (found != g_WaitingPerOSSession.end() && --found->second == 0)
        g_WaitingPerOSSession.erase(found);
}

} // namespace

CCreateOutgoingGatewaySession::CCreateOutgoingGatewaySession(std::shared_ptr<BCommand> request,
                                                             std::shared_ptr<rdhelper::CProcessConnector> connector,
                                                             int32_t kind)
    : Request(std::move(request)), Connector(std::move(connector)), GatewayKind(kind)
{
    if (Request) {
        ConnectionMode = Request->GetParamU32(kParamConnectionMode).value;
        RouterAddress = Request->GetParamString(kParamRouterAddress).value;
    }
    if (Connector)
        OSSession = Connector->GetSessionID();
}

CCreateOutgoingGatewaySession::CCreateOutgoingGatewaySession(std::shared_ptr<rdhelper::CProcessConnector> connector,
                                                             int32_t kind)
    : CCreateOutgoingGatewaySession(nullptr, std::move(connector), kind)
{
}

CCreateOutgoingGatewaySession::~CCreateOutgoingGatewaySession()
{
    if (m_Waiting.exchange(false))
        ReleaseWaiting(OSSession);
}

void CCreateOutgoingGatewaySession::CreateAndStart(std::shared_ptr<BCommand> request,
                                                   std::shared_ptr<rdhelper::CProcessConnector> connector)
{
    if (!request)
        return;
    const uint32_t mode = request->GetParamU32(kParamConnectionMode).value;
    std::shared_ptr<CCreateOutgoingGatewaySession> creator;
    switch (mode) {
    case kModeRemoteControl:
    case kModeFileTransfer:
    case kModeVpn:
        if (request->GetParamU32(kParamInstantSupport).value != 0)
            creator = std::make_shared<CCreateInstantSupportSession>(request, connector);
        else
            creator = std::make_shared<CCreateClassicSession>(request, connector);
        break;
    case kModeMeeting:
        creator = std::make_shared<CCreateMeetingSession>(request, connector);
        break;
    default:
        // The requesting process waits for exactly one answer: a mode no creator serves gets one too.
        return Refuse(request, connector, (boost::wformat(L"unknown connection mode %1%") % mode).str());
    }
    // A process that sends request after request must not have a record and a connection held
    // for every one of them.
    if (!AdmitWaiting(creator->OSSession))
        return Refuse(request, connector,
                      (boost::wformat(L"%1% requests of OS session %2% wait already") % kMaxWaitingPerOSSession %
                       creator->OSSession)
                          .str(),
                      kResultConnectFailed);
    creator->m_Waiting = true;
    creator->Start(creator);
}

void CCreateOutgoingGatewaySession::Refuse(const std::shared_ptr<BCommand>& request,
                                           const std::shared_ptr<rdhelper::CProcessConnector>& connector,
                                           const std::wstring& why, const wchar_t* result)
{
    // A local process can send refused requests without end. Never destroyed: its summary must
    // not be logged while the process's logging goes away.
    static auto* const limiter =
        new rdhelper::LogRepeatLimiter([] { return std::wstring(L"CCreateOutgoingGatewaySession"); });
    RD_LOG_LIMITED(*limiter, result, LogLevel::Error, L"CCreateOutgoingGatewaySession::CreateAndStart(): " + why);
    BCommand answer = CreatorAnswerTo(request);
    answer.SetParamString(kAnswerResult, result);
    answer.SetParamString(kAnswerRouterAddress, request ? request->GetParamString(kParamRouterAddress).value
                                                        : std::wstring());
    if (connector)
        connector->SendBCommand(answer);
}

bool CCreateOutgoingGatewaySession::AdmitToWait(const std::shared_ptr<CCreateOutgoingGatewaySession>& creator)
{
    if (!creator)
        return false;
    if (!AdmitWaiting(creator->OSSession)) {
        Refuse(creator->Request, creator->Connector,
               (boost::wformat(L"%1% requests of OS session %2% wait already") % kMaxWaitingPerOSSession %
                creator->OSSession)
                   .str(),
               kResultConnectFailed);
        return false;
    }
    creator->m_Waiting = true;
    return true;
}

void CCreateOutgoingGatewaySession::PrepareSessionInformation()
{
    const uint32_t requested = Request ? Request->GetParamU32(kParamRequestedSessionId).value : 0;
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    SessionInfo.reset();
    if (!registry)
        return;
    SessionInfo = registry->CreateSession(requested);
    SessionInfo->TargetID = Connector ? Connector->GetHalvornID() : 0;
    SessionInfo->OwnID = CreatorOwnClientID();
    SessionInfo->OSSessionID = OSSession;
    SessionInfo->IsOutgoing = true;
    SessionInfo->Direction = kDirectionOutgoing;
    SessionInfo->ConnectionMode = ConnectionMode;
}

void CCreateOutgoingGatewaySession::SendRequestConnect(uint32_t target)
{
    if (!SessionInfo || !SessionInfo->CCommandSenderMember)
        return;
    std::array<uint8_t, rdhelper::tRequestConnect::kSize> payload{};
    rdhelper::WriteLittleEndian(payload.data() + rdhelper::tRequestConnect::kSourceClientIdOffset, SessionInfo->OwnID);
    rdhelper::WriteLittleEndian(payload.data() + rdhelper::tRequestConnect::kRemoteClientIdOffset, target);
    payload[kGatewayKindOffset] = static_cast<uint8_t>(GatewayKind);
    rdhelper::WriteLittleEndian(payload.data() + rdhelper::tRequestConnect::kActionIdOffset,
                                SessionInfo->SessionMode.ActionID);
    SessionInfo->CCommandSenderMember->Send(
        rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, payload.data(), static_cast<uint32_t>(payload.size())), {},
        {}, CCommandSender::kSelectorActive);
}

void CCreateOutgoingGatewaySession::SendSessionMode()
{
    if (!SessionInfo || !SessionInfo->CCommandSenderMember)
        return;
    const auto block = SessionInfo->SessionMode.ToBytes();
    SessionInfo->CCommandSenderMember->Send(
        rdhelper::CCommand(rdhelper::CMD_SESSIONMODE, block.data(), static_cast<uint32_t>(block.size())), {}, {},
        CCommandSender::kSelectorActive);
}

std::wstring CCreateOutgoingGatewaySession::RefusalResult(const std::wstring& reason)
{
    return reason.empty() || reason == kResultSuccess ? std::wstring(kResultConnectFailed) : reason;
}

void CCreateOutgoingGatewaySession::SendAnswer(const std::wstring& resultText)
{
    BCommand answer = CreatorAnswerTo(Request);
    answer.SetParamString(kAnswerResult, resultText);
    answer.SetParamString(kAnswerRouterAddress, RouterAddress);
    AddAnswerParameters(answer);
    if (SessionInfo) {
        const RDSessionInformation& record = *SessionInfo;
        const tSessionMode& mode = record.SessionMode;
        answer.SetParamU32(kAnswerActionId, mode.ActionID);
        answer.SetParamU32(kAnswerRouteWord1, record.RouteWord1);
        answer.SetParamU32(kAnswerRouteWord2, record.RouteWord2);
        answer.SetParamU32(kAnswerModeWord0, mode.Word0);
        answer.SetParamU32(kAnswerModeBandwidth, mode.BandwidthLimit);
        answer.SetParamU32(kAnswerActionIdAgain, mode.ActionID);
        answer.SetParamU32(kAnswerModeByte17, mode.Byte17);
        answer.SetParamU32(kAnswerDialledPartnerId, record.DialledPartnerID);
        answer.SetParamString(kAnswerRouterText, record.RouterText);
        answer.SetParamU8(kAnswerRouteAnswerFlag, record.RouteAnswerFlag);
    }
    RD_LOG(resultText == kResultSuccess ? LogLevel::Info : LogLevel::Error,
           boost::wformat(L"CCreateOutgoingGatewaySession[%1%]::SendAnswer(): %2%") %
               (SessionInfo ? SessionInfo->RemoteSessionID : 0) % rdclientbase::HelperFuncs::LogField(resultText, 256));
    if (Connector)
        Connector->SendBCommand(answer);
    if (m_Waiting.exchange(false))
        ReleaseWaiting(OSSession);
    if (resultText != kResultSuccess && SessionInfo && SessionInfo->SessionControlMember)
        SessionInfo->SessionControlMember->EndSession(kReasonCreationFailed);
}

} // namespace rdnetwork
