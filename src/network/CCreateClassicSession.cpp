#include "network/CCreateClassicSession.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "network/CGUIStateBeaconNetwork.h"
#include "network/CInterProcessNetwork.h"
#include "network/CommandHandlerRouting.h"
#include "network/CommandHandlerRoutingLan.h"
#include "network/DataCmdSender.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <cwctype>
#include <limits>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;

namespace {

constexpr wchar_t kPartnerHash = L'#';
constexpr wchar_t kPartnerAt = L'@';
// The directed-data target that sends a session's legacy data as directed data.
constexpr uint64_t kDirectedToAll = std::numeric_limits<uint64_t>::max();

std::shared_ptr<rdhelper::ISettings> ClassicSettings() { return MachineSettingsInstance.Get(); }

rdasiolib::ConnectionTables::ConnectionProtocol ConnectionProtocolSetting()
{
    const auto settings = ClassicSettings();
    const int32_t network = settings && settings->HasProperty(MachineSettings::kConnectionProtocol)
                                ? settings->GetInt(MachineSettings::kConnectionProtocol)
                                : 0;
    return NetworkToConnectionProtocol(static_cast<uint32_t>(network));
}

bool SettingIsTrue(const wchar_t* key)
{
    const auto settings = ClassicSettings();
    return settings && settings->HasProperty(key) && settings->GetBool(key);
}

CGUIStateBeaconNetwork ConnectingBeacon(int32_t osSession)
{
    return CGUIStateBeaconNetwork(CGUIStateBeaconNetwork::kKindConnecting, 0, osSession, true);
}

} // namespace

RouteAnswerValues RouteAnswerValues::From(const RequestRouteResponse& answer)
{
    RouteAnswerValues values;
    values.SessionMode = SessionModeOf(answer.terms);
    values.PartnerID = answer.partnerId;
    values.RouteWord1 = answer.forwardedValueC;
    values.RouteWord2 = answer.extraValue;
    values.RouterText = answer.routeText;
    values.RouteAnswerFlag = answer.statisticsWanted ? 1 : 0;
    values.StreamLimits = answer.streamSettings;
    values.Data = answer.routeData;
    return values;
}

CCreateClassicSession::CCreateClassicSession(std::shared_ptr<BCommand> request,
                                             std::shared_ptr<rdhelper::CProcessConnector> connector)
    : CCreateOutgoingGatewaySession(std::move(request), std::move(connector), kKindClassic)
{
    if (!Request)
        return;
    PartnerText = Request->GetParamString(kParamPartner).value;
    AccessData.Access = Request->GetParamU32(kParamAccess).value;
    AccessData.AccountID = Request->GetParamU32(kParamAccountId).value;
    AccessData.TargetBuddyID = Request->GetParamU32(kParamTargetBuddyId).value;
    AccessData.PasswordHash = rdhelper::WStringToUtf8(Request->GetParamString(kParamPasswordHash).value);
    AccessData.SessionSecret = Request->GetParam(kParamSessionSecret);
    AccessData.SessionID = Request->GetParamU32(kParamAccountSessionId).value;
    AccessData.Text = Request->GetParamString(kParamAccessText).value;
    ControlID = Request->GetParamString(kParamControlId).value;
    ActionID = Request->GetParamU32(kParamActionId).value;
    if (ActionID != 0)
        GatewayKind = kKindClassicWithAction;
}

std::wstring CCreateClassicSession::NormalisePartnerText(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (!text.empty() && text.front() == kPartnerHash)
        text.erase(0, 1);
    const std::size_t at = text.find(kPartnerAt);
    if (at != std::wstring::npos)
        text.erase(at);
    return text;
}

uint32_t CCreateClassicSession::PartnerNumber(const std::wstring& text)
{
    if (text.empty())
        return 0;
    uint64_t number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return 0;
        number = number * 10 + uint64_t(c - L'0');
        if (number > std::numeric_limits<uint32_t>::max())
            return 0;
    }
    return static_cast<uint32_t>(number);
}

void CCreateClassicSession::Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self)
{
    PrepareSessionInformation();
    if (!SessionInfo)
        return SendAnswer(kResultConnectFailed);
    if (Request)
        SessionInfo->ParticipantName = Request->GetParamString(kParamParticipantName).value;
    // A text that normalising empties (a lone "#") names no partner either: it must not become a
    // LAN connection to an empty address.
    PartnerText = NormalisePartnerText(PartnerText);
    if (PartnerText.empty())
        return SendAnswer(kResultInvalidParameter);

    const CGUIStateBeaconNetwork beacon = ConnectingBeacon(OSSession);
    if (PartnerNumber(PartnerText) != 0)
        RequestRoute(self);
    else
        ConnectLan(self);
}

ServiceAccessData CCreateClassicSession::ServiceAccess() const
{
    ServiceAccessData access;
    access.kind = static_cast<int32_t>(AccessData.Access);
    access.accountID = AccessData.AccountID;
    access.targetBuddyID = AccessData.TargetBuddyID;
    access.passwordMD5HashBase64 = AccessData.PasswordHash;
    access.sessionSecret = AccessData.SessionSecret;
    access.sessionID = AccessData.SessionID;
    return access;
}

void CCreateClassicSession::RequestRoute(const std::shared_ptr<CCreateOutgoingGatewaySession>& self)
{
    if (ActionID != 0)
        SessionInfo->MeetingBlock.DirectedSessionID = kDirectedToAll;
    if (Request)
        SessionInfo->ConnectRequestValue = Request->GetParamU32(kParamValue25).value;
    if (SessionInfo->ParticipantManagerMember)
        SessionInfo->ParticipantManagerMember->SetMyParticipantIdentifier(
            rdhelper::ParticipantIdentifier::FromClientAndSession(static_cast<int32_t>(SessionInfo->TargetID),
                                                                  SessionInfo->RDSessionID));
    RD_LOG(LogLevel::Info, boost::wformat(L"CCreateClassicSession::Start(): route request for %1%, session %2%") %
                               PartnerText % SessionInfo->RDSessionID);
    const auto creator = std::static_pointer_cast<CCreateClassicSession>(shared_from_this());
    CMasterConnectorAsio::RequestRoute(PartnerText, RouterAddress, ControlID, SessionInfo->TargetID,
                                       static_cast<int32_t>(ConnectionMode), ServiceAccess(),
                                       static_cast<int32_t>(ActionID),
                                       [creator, self](const RequestRouteResponse& answer) {
                                           creator->HandleRequestRouteResponse(self, answer);
                                       });
}

void CCreateClassicSession::ConnectLan(const std::shared_ptr<CCreateOutgoingGatewaySession>& self)
{
    RDSessionInformation& record = *SessionInfo;
    record.IsLanSession = true;
    record.PartnerID = record.DialledPartnerID = kLanPartnerId;
    record.RouteWord1 = record.RouteWord2 = kLanRouteWord;
    if (record.ParticipantManagerMember)
        record.ParticipantManagerMember->SetMyParticipantIdentifier(rdhelper::ParticipantIdentifier::FromClientAndSession(
            static_cast<int32_t>(rdhelper::GetLocalIPv4()), record.RDSessionID));
    RD_LOG(LogLevel::Info, boost::wformat(L"CCreateClassicSession::Start(): LAN connection to %1%, session %2%") %
                               PartnerText % record.RDSessionID);
    const auto creator = std::static_pointer_cast<CCreateClassicSession>(shared_from_this());
    const auto transport = CommandHandlerRoutingLan::CreateOutgoing(
        PartnerText, SessionInfo,
        [creator, self](CommandHandlerRouting& handler, rdasiolib::ConnectResult result) {
            creator->HandleConnectResult(self, handler, result);
        });
    if (!transport)
        ConnectFailed();
}

void CCreateClassicSession::HandleRequestRouteResponse(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                                                       const RequestRouteResponse& answer)
{
    const std::shared_ptr<RDSessionInformation> record = SessionInfo;
    RouteAnswer = answer;
    // Ended while the master was asked (going offline ends every session): the local processes
    // were told so, and a connection now would carry a session that nothing ends.
    if (record->SessionControlMember && record->SessionControlMember->IsEndReported())
        return SendAnswer(kResultConnectFailed);
    const RouteAnswerValues values = RouteAnswerValues::From(answer);
    record->RouteAnswerFlag = values.RouteAnswerFlag;
    if (answer.result == RoutingAnswer::kNoRoute) {
        StatusMessage(CInterProcessNetwork::kStatusError, kStatusNoRoute);
        return SendAnswer(RefusalResult(answer.noRouteReason));
    }
    // A failed master request names no router: connecting to its empty address would reach
    // whatever listens on this machine's router port.
    if (answer.result != RoutingAnswer::kConnect) {
        StatusMessage(CInterProcessNetwork::kStatusError, kStatusNoRoute);
        return SendAnswer(kResultConnectFailed);
    }

    RouterAddress = answer.routerAddress;
    record->SessionMode = values.SessionMode;
    record->RouterText = values.RouterText;
    record->HasConnectData = !ControlID.empty();
    record->PartnerID = record->DialledPartnerID = values.PartnerID;
    record->RouteWord1 = values.RouteWord1;
    record->RouteWord2 = values.RouteWord2;
    record->RouteBuffer = values.Data;
    // The answer's limit counts packets a second; the sender's counts bytes.
    if (record->LegacyDataCmdSenderMember)
        record->LegacyDataCmdSenderMember->SetBandwidthLimit(
            LegacyDataCmdSender::BandwidthOfPacketRate(values.SessionMode.BandwidthLimit));
    if (record->StreamManagerMember)
        record->StreamManagerMember->SetStreamLimits(values.StreamLimits);

    const CGUIStateBeaconNetwork beacon = ConnectingBeacon(OSSession);
    const auto creator = std::static_pointer_cast<CCreateClassicSession>(shared_from_this());
    const auto transport = CommandHandlerRouting::CreateActiveSession(
        RouterAddress, ConnectionProtocolSetting(), record,
        [creator, self](CommandHandlerRouting& handler, rdasiolib::ConnectResult result) {
            creator->HandleConnectResult(self, handler, result);
        });
    if (!transport)
        return ConnectFailed();
    if (Request && Request->GetParamBool(kParamLogSessionInConsole).value &&
        !SettingIsTrue(rdclientbase::ClientSettingsKeys::kUseUDPForLegacyClientsWithSessionReporting) &&
        record->ConsoleHandlerMember)
        record->ConsoleHandlerMember->SetLogSessionInConsole(true);
}

void CCreateClassicSession::HandleConnectResult(const std::shared_ptr<CCreateOutgoingGatewaySession>&,
                                                CommandHandlerRouting& handler, rdasiolib::ConnectResult result)
{
    if (result != rdasiolib::ConnectResult_Connected || !SessionInfo)
        return ConnectFailed();
    const std::shared_ptr<RDSessionInformation> record = SessionInfo;
    StatusMessage(CInterProcessNetwork::kStatusInformation, kStatusConnected);
    handler.SendIdentify();
    SendRequestConnect(record->PartnerID);
    SendSessionMode();
    // The master's limit for the session counts from the connection; 0 sets none.
    if (record->SessionControlMember)
        record->SessionControlMember->SetTimeLimit(RouteAnswer.terms.timeLimit);
    if (const auto carrier = handler.GetRemoteSession().GetCarrier(rdasiolib::RemoteSession::kActiveCarrierSelector))
        carrier->StartReading();
    SendAnswer(kResultSuccess);
    if (record->SessionStatisticsMember)
        record->SessionStatisticsMember->SendSnapshot(record);
}

void CCreateClassicSession::ConnectFailed()
{
    StatusMessage(CInterProcessNetwork::kStatusError, kStatusNoRoute);
    if (SessionInfo && SessionInfo->SessionControlMember)
        SessionInfo->SessionControlMember->EndSession(kReasonCreationFailed);
    if (SessionInfo && SessionInfo->SessionMode.ActionID != 0)
        CMasterConnectorAsio::ReportServerUnavailable(RouteAnswer.routerAddress,
                                                      static_cast<int32_t>(SessionInfo->SessionMode.ActionID), 0, {});
    // The session is ended already: the answer goes without the record, and ends nothing more.
    SessionInfo.reset();
    SendAnswer(kResultConnectFailed);
}

void CCreateClassicSession::StatusMessage(uint32_t kind, const wchar_t* key) const
{
    if (const auto ipc = InterProcessNetworkInstance.Get())
        ipc->SendStatusMessage(OSSession, kind, key, std::wstring(), std::wstring());
}

} // namespace rdnetwork
