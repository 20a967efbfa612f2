// The creator of an instant-support session, on either side. The calling side asks the master for
// the way to the provider of a support-session code and connects to the router it names; the
// provider side is made when the router announces a caller for a registered code and connects to
// the router of that announcement, taking the case data from its meta data. Either side opens an
// active routed session, introduces it with CMD_REQUESTCONNECT and answers the GUI once; the
// provider side then takes the passive role when the partner identifies itself.
#pragma once

#include "core/BCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "network/CCreateOutgoingGatewaySession.h"
#include "network/CMasterConnectorAsio.h"
#include "network/RDSessionInformation.h"
#include "transport/IConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdnetwork {

class CommandHandlerRouting;

class CCreateInstantSupportSession : public CCreateOutgoingGatewaySession {
public:
    // Request parameter 30: the support-session code as the user typed it.
    static constexpr uint8_t kParamSupportSessionCode = 30;
    // Answer parameter 32: the master's text for the GUI.
    static constexpr uint8_t kAnswerText = 32;
    // The router's announcement: 1 the code number, 3 the router address, 4 the meta data,
    // 5 the preset value.
    static constexpr uint8_t kAnnouncementCode = 1;
    static constexpr uint8_t kAnnouncementRouter = 3;
    static constexpr uint8_t kAnnouncementMetadata = 4;
    static constexpr uint8_t kAnnouncementPresetValue = 5;
    // Route parameters (the master's answer, or the announcement's meta data).
    static constexpr uint8_t kRouteAnswerText = 203;
    static constexpr uint8_t kRoutePartnerId = 219;
    static constexpr uint8_t kRoutePasswordVerifier = 221;
    static constexpr uint8_t kRouteSalt = 222;
    static constexpr uint8_t kRouteSupportAccount = 228;
    static constexpr uint8_t kRouteSupportCompany = 229;
    static constexpr uint8_t kRouteAssignedAccount = 218;
    static constexpr uint8_t kRouteAssignedAt = 226;

    static constexpr const wchar_t* kStatusNoRoute = L"IDS_STATUS_NOROUTE_Error";

    // What the creator goes on with once the route is known, whichever side it comes from.
    struct Route {
        bool known = false;
        std::wstring routerAddress;
        std::wstring errorText;
        tSessionMode sessionMode;
        std::wstring streamLimits;
        uint8_t routeAnswerFlag = 0;
        uint32_t routeWord1 = 0;
        uint32_t routeWord2 = 0;
        rdhelper::BCommand parameters;

        static Route From(const RequestInstantSupportResponse& answer);
    };

    // The calling side, from a GUI's connect request.
    CCreateInstantSupportSession(std::shared_ptr<rdhelper::BCommand> request,
                                 std::shared_ptr<rdhelper::CProcessConnector> connector);
    // The provider side, from the router's announcement for a code that `connector` registered.
    CCreateInstantSupportSession(const rdhelper::BCommand& announcement, std::shared_ptr<rdhelper::BCommand> metadata,
                                 std::shared_ptr<rdhelper::CProcessConnector> connector,
                                 std::optional<uint32_t> presetValue);

    void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) override;
    void AddAnswerParameters(rdhelper::BCommand& answer) override;

    void ConnectToRemote(const std::shared_ptr<CCreateOutgoingGatewaySession>& self, const Route& answer);
    void HandleConnectResult(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                             CommandHandlerRouting& handler, rdasiolib::ConnectResult result);

    const rdhelper::SupportSessionIdentifier& GetSupportSession() const { return SupportSession; }
    uint32_t GetSupportSessionFlags() const { return SupportSessionFlags; }
    bool IsCallingSide() const;

    // The case data of the route parameters into the record's support block.
    static void ReadCaseData(const rdhelper::BCommand& parameters, RDSessionInformation& record);

private:
    void StatusMessage(uint32_t kind, const wchar_t* key) const;

    Route RouteAnswer;
    rdhelper::SupportSessionIdentifier SupportSession;
    uint32_t SupportSessionFlags = 0;
    std::wstring AnswerText;
    std::shared_ptr<rdhelper::BCommand> Metadata;
    std::optional<uint32_t> PresetValue;
};

} // namespace rdnetwork
