#include "network/CCreateInstantSupportSession.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "ipc/CProcessConnector.h"
#include "network/CCreateClassicSession.h"
#include "network/CInterProcessNetwork.h"
#include "network/CommandHandlerRouting.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/AsioSettings.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <utility>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;

namespace {

using Block = SessionSupportBlock;

// Route parameters of the case texts, by text index.
constexpr uint8_t kSupportCaseTextParams[Block::kCaseTextCount] = {208, 209, 210, 211, 212, 213, 214, 215,
                                                            216, 217, 207, 224, 225, 206, 204, 205};

std::wstring SupportTransportSetting(const wchar_t* key)
{
    const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings();
    return settings && settings->HasProperty(key) ? settings->GetString(key) : std::wstring();
}

rdasiolib::ConnectionTables::ConnectionProtocol SupportConnectionProtocol()
{
    const auto settings = MachineSettingsInstance.Get();
    const int32_t network = settings && settings->HasProperty(MachineSettings::kConnectionProtocol)
                                ? settings->GetInt(MachineSettings::kConnectionProtocol)
                                : 0;
    return NetworkToConnectionProtocol(static_cast<uint32_t>(network));
}

} // namespace

CCreateInstantSupportSession::Route CCreateInstantSupportSession::Route::From(const RequestInstantSupportResponse& answer)
{
    Route route;
    route.known = answer.result == RoutingAnswer::kConnect;
    route.routerAddress = answer.routerAddress;
    route.errorText = answer.noRouteReason;
    route.sessionMode = SessionModeOf(answer.terms);
    route.streamLimits = answer.streamSettings;
    route.routeAnswerFlag = answer.statisticsWanted ? 1 : 0;
    route.routeWord1 = answer.forwardedValueC;
    route.routeWord2 = answer.extraValue;
    route.parameters = answer.sessionData;
    return route;
}

CCreateInstantSupportSession::CCreateInstantSupportSession(std::shared_ptr<BCommand> request,
                                                           std::shared_ptr<rdhelper::CProcessConnector> connector)
    : CCreateOutgoingGatewaySession(std::move(request), std::move(connector), kKindInstantSupport)
{
    if (!Request)
        return;
    SupportSession = rdhelper::SupportSessionIdentifier(Request->GetParamString(kParamSupportSessionCode).value);
    SupportSessionFlags = Request->GetParamU32(kParamInstantSupport).value;
}

CCreateInstantSupportSession::CCreateInstantSupportSession(const BCommand& announcement,
                                                           std::shared_ptr<BCommand> metadata,
                                                           std::shared_ptr<rdhelper::CProcessConnector> connector,
                                                           std::optional<uint32_t> presetValue)
    : CCreateOutgoingGatewaySession(std::move(connector), kKindInstantSupport),
      SupportSession(static_cast<int32_t>(announcement.GetParamU32(kAnnouncementCode).value)),
      SupportSessionFlags(Block::kProviderSide), Metadata(std::move(metadata)), PresetValue(presetValue)
{
    ConnectionMode = kModeRemoteControl;
    RouteAnswer.known = true;
    RouteAnswer.routerAddress = announcement.GetParamString(kAnnouncementRouter).value;
    if (Metadata)
        RouteAnswer.parameters = *Metadata;
}

bool CCreateInstantSupportSession::IsCallingSide() const
{
    return (SupportSessionFlags & Block::kCallingSide) != 0;
}

void CCreateInstantSupportSession::Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self)
{
    PrepareSessionInformation();
    if (!SessionInfo)
        return SendAnswer(kResultConnectFailed);
    RDSessionInformation& record = *SessionInfo;
    record.IsOutgoing = IsCallingSide();
    record.SupportBlock.Identifier = SupportSession;
    record.SupportBlock.SupportSessionFlags = SupportSessionFlags;
    record.PresetValue = PresetValue;

    if (Metadata) {
        record.PartnerID = record.DialledPartnerID = Metadata->GetParamU32(kRoutePartnerId).value;
        return ConnectToRemote(self, RouteAnswer);
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"CCreateInstantSupportSession::Start(): instant-support request for %1%, "
                                          L"session %2%") %
                               SupportSession.ToString() % record.RDSessionID);
    const auto creator = std::static_pointer_cast<CCreateInstantSupportSession>(shared_from_this());
    CMasterConnectorAsio::RequestInstantSupport(
        SupportSession, static_cast<int32_t>(SupportSessionFlags), static_cast<int32_t>(ConnectionMode),
        record.TargetID, SupportTransportSetting(rdclientbase::ClientSettingsKeys::kCustomRouter),
        [creator, self](const RequestInstantSupportResponse& answer) {
            creator->ConnectToRemote(self, Route::From(answer));
        });
}

void CCreateInstantSupportSession::ConnectToRemote(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                                                   const Route& answer)
{
    const std::shared_ptr<RDSessionInformation> record = SessionInfo;
    RouteAnswer = answer;
    record->RouteAnswerFlag = answer.routeAnswerFlag;
    // Ended while the master was asked: a connection now would carry a session that nothing ends.
    if (record->SessionControlMember && record->SessionControlMember->IsEndReported())
        return SendAnswer(kResultConnectFailed);
    if (!answer.known) {
        StatusMessage(CInterProcessNetwork::kStatusError, kStatusNoRoute);
        // A failed master request gives no reason; the GUI still must not read it as success.
        return SendAnswer(RefusalResult(answer.errorText));
    }
    record->SessionMode = answer.sessionMode;
    record->RouteWord1 = answer.routeWord1;
    record->RouteWord2 = answer.routeWord2;
    if (record->StreamManagerMember)
        record->StreamManagerMember->SetStreamLimits(answer.streamLimits, true, false);

    const BCommand& parameters = RouteAnswer.parameters;
    if (!IsCallingSide()) {
        if (parameters.GetParam(kRoutePasswordVerifier).length == 0 || parameters.GetParam(kRouteSalt).length == 0) {
            RD_LOG(LogLevel::Error, L"CCreateInstantSupportSession::ConnectToRemote() PasswordVerifier/Salt empty!");
            return SendAnswer(kResultInvalidParameter);
        }
        ReadCaseData(parameters, *record);
    }
    AnswerText = parameters.GetParamString(kRouteAnswerText).value;
    if (record->ParticipantManagerMember)
        record->ParticipantManagerMember->SetMyParticipantIdentifier(rdhelper::ParticipantIdentifier::FromClientAndSession(
            static_cast<int32_t>(record->TargetID), record->RDSessionID));

    RouterAddress = RouteAnswer.routerAddress;
    // An announcement or answer without a router names none: connecting to an empty address would
    // reach whatever listens on this machine's router port.
    if (RouterAddress.empty())
        return SendAnswer(kResultConnectFailed);
    const auto creator = std::static_pointer_cast<CCreateInstantSupportSession>(shared_from_this());
    const auto transport = CommandHandlerRouting::CreateActiveSession(
        RouterAddress, SupportConnectionProtocol(), record,
        [creator, self](CommandHandlerRouting& handler, rdasiolib::ConnectResult result) {
            creator->HandleConnectResult(self, handler, result);
        });
    if (!transport)
        SendAnswer(kResultConnectFailed);
}

void CCreateInstantSupportSession::ReadCaseData(const BCommand& parameters, RDSessionInformation& record)
{
    Block& block = record.SupportBlock;
    block.PasswordVerifier = parameters.GetParam(kRoutePasswordVerifier);
    block.Salt = parameters.GetParam(kRouteSalt);
    block.SupportAccountID = parameters.GetParamU32(kRouteSupportAccount).value;
    block.SupportCompanyID = parameters.GetParamU32(kRouteSupportCompany).value;
    block.AssignedAccount = parameters.GetParamU32(kRouteAssignedAccount).value;
    block.AssignedAt = parameters.GetParamString(kRouteAssignedAt).value;
    for (std::size_t index = 0; index < Block::kCaseTextCount; ++index)
        block.CaseTexts[index] = parameters.GetParamString(kSupportCaseTextParams[index]).value;
}

void CCreateInstantSupportSession::HandleConnectResult(const std::shared_ptr<CCreateOutgoingGatewaySession>&,
                                                       CommandHandlerRouting& handler, rdasiolib::ConnectResult result)
{
    if (result != rdasiolib::ConnectResult_Connected || !SessionInfo)
        return SendAnswer(kResultConnectFailed);
    handler.SendIdentify();
    // The router finds the partner by the code: the request names no partner ID.
    SendRequestConnect(0);
    if (IsCallingSide())
        SendSessionMode();
    if (const auto carrier = handler.GetRemoteSession().GetCarrier(rdasiolib::RemoteSession::kActiveCarrierSelector))
        carrier->StartReading();
    SendAnswer(kResultSuccess);
}

void CCreateInstantSupportSession::AddAnswerParameters(BCommand& answer)
{
    answer.SetParamString(kAnswerText, AnswerText);
}

void CCreateInstantSupportSession::StatusMessage(uint32_t kind, const wchar_t* key) const
{
    if (const auto ipc = InterProcessNetworkInstance.Get())
        ipc->SendStatusMessage(OSSession, kind, key, std::wstring(), std::wstring());
}

} // namespace rdnetwork
