// The creator of a remote-control, file-transfer or VPN session to a partner: a partner given as a
// client ID is routed by the master and reached through the router it names; an address or host
// name is connected to directly over the LAN. It reports progress to the GUI with status
// messages and answers the connect request once.
#pragma once

#include "core/ByteArrayTuple.h"
#include "network/AcceptRequestConnect.h"
#include "network/CCreateOutgoingGatewaySession.h"
#include "network/CMasterConnectorAsio.h"
#include "network/RDSessionInformation.h"
#include "transport/IConnection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdnetwork {

class CommandHandlerRouting;

// What a route answer gives the new session, taken from the answer's tokens: 2 the session
// mode's first word, 3 its bandwidth limit, 4 the action ID, 5 the partner's client ID, 6 (over
// 10000) its byte 17, 7 the router text, 8 the route-answer flag, 9 the session mode's byte 16,
// 10 and 11 its words 8 and 20, 12 the stream limits, 13 and 14 the two route-answer words; the
// binary part is the route data.
struct RouteAnswerValues {
    tSessionMode SessionMode;
    uint32_t PartnerID = 0;
    uint32_t RouteWord1 = 0;
    uint32_t RouteWord2 = 0;
    std::wstring RouterText;
    uint8_t RouteAnswerFlag = 0;
    std::wstring StreamLimits;
    rdhelper::ByteArrayTuple Data;

    static RouteAnswerValues From(const RequestRouteResponse& answer);
};

class CCreateClassicSession : public CCreateOutgoingGatewaySession {
public:
    // Request parameters of this creator.
    static constexpr uint8_t kParamPartner = 1;
    static constexpr uint8_t kParamAccess = 2;
    static constexpr uint8_t kParamAccountId = 3;
    static constexpr uint8_t kParamTargetBuddyId = 4;
    static constexpr uint8_t kParamPasswordHash = 5;
    static constexpr uint8_t kParamAccountSessionId = 6;
    static constexpr uint8_t kParamAccessText = 7;
    static constexpr uint8_t kParamControlId = 11;
    static constexpr uint8_t kParamParticipantName = 14;
    static constexpr uint8_t kParamActionId = 24;
    static constexpr uint8_t kParamValue25 = 25;
    static constexpr uint8_t kParamSessionSecret = 26;
    static constexpr uint8_t kParamLogSessionInConsole = 40;

    // Status message keys.
    static constexpr const wchar_t* kStatusConnected = L"IDS_STATUS_MSG_CONNECTED_EXTERNALOUT";
    static constexpr const wchar_t* kStatusNoRoute = L"IDS_STATUS_NOROUTE_Error";

    CCreateClassicSession(std::shared_ptr<rdhelper::BCommand> request,
                          std::shared_ptr<rdhelper::CProcessConnector> connector);

    void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) override;
    void AddAnswerParameters(rdhelper::BCommand&) override {}

    void HandleRequestRouteResponse(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                                    const RequestRouteResponse& answer);
    void HandleConnectResult(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                             CommandHandlerRouting& handler, rdasiolib::ConnectResult result);

    // Lower case, without a leading "#", cut at the first "@".
    static std::wstring NormalisePartnerText(std::wstring text);
    // The text's decimal value when it is nothing but digits and fits 32 bits, else 0.
    static uint32_t PartnerNumber(const std::wstring& text);

private:
    void RequestRoute(const std::shared_ptr<CCreateOutgoingGatewaySession>& self);
    void ConnectLan(const std::shared_ptr<CCreateOutgoingGatewaySession>& self);
    // The router or LAN connection failed (or could not be begun).
    void ConnectFailed();
    void StatusMessage(uint32_t kind, const wchar_t* key) const;
    ServiceAccessData ServiceAccess() const;

    std::wstring PartnerText;
    std::wstring ControlID;
    uint32_t ActionID = 0;
    AccountAccessData AccessData;
    RequestRouteResponse RouteAnswer;
};

} // namespace rdnetwork
