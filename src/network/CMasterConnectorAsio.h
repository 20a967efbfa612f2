// The network side's master requests for sessions: the route to a partner, an instant-support
// session, the way into a meeting, a router that could not be reached, another client's public or
// signature key and a test of this computer's incoming reachability. Each request travels in a
// master session of its own; its answer reaches the caller's callback once, as a small record.
// Used by the session set-up, the meeting network and the network-process IPC.
#pragma once

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/GenericSessionIdentifier.h"
#include "settings/MasterCommand.h"

#include <cstdint>
#include <functional>
#include <string>

namespace rdhelper {
class MasterResponse;
}

namespace rdnetwork {

// The terms the master sets for a routed session. The session set-up copies them whole into the
// record's session mode.
struct SessionTerms {
    // Seconds; 0 sets no limit.
    uint32_t timeLimit = 0;
    // Data packets per second for the legacy data sender; 0 for no limit. The meeting answer has
    // none.
    uint32_t packetRateLimit = 0;
    // The request's action ID, echoed.
    uint32_t actionId = 0;
    uint32_t termValueA = 0;
    uint32_t termValueB = 0;
    // Two more bytes of the session mode: the route answer's token 9 and token 6 over 10000, the
    // meeting answer's tokens 3 and 7.
    uint8_t byteA = 0;
    uint8_t byteB = 0;
};

// The head of the three answers that name a router. Only a "CONNECT@" answer fills the fields
// behind noRouteReason.
struct RoutingAnswer {
    static constexpr uint32_t kNeither = 0;
    static constexpr uint32_t kConnect = 1;
    static constexpr uint32_t kNoRoute = 2;
    static constexpr uint32_t kFailure = 3;

    uint32_t result = 0;
    std::wstring routerAddress;
    std::wstring noRouteReason;
    SessionTerms terms;
};

struct RequestRouteResponse : RoutingAnswer {
    std::wstring streamSettings;
    bool statisticsWanted = false;
    std::wstring routeText;
    // The client ID the master routed to.
    uint32_t partnerId = 0;
    uint32_t forwardedValueC = 0;
    uint32_t extraValue = 0;
    // The answer's binary part, kept only when it is not empty and names a partner.
    uint32_t routeDataLength = 0;
    rdhelper::ByteArrayTuple routeData;
};

struct RequestInstantSupportResponse : RoutingAnswer {
    std::wstring streamSettings;
    bool statisticsWanted = false;
    uint32_t forwardedValueC = 0;
    uint32_t extraValue = 0;
    // The binary part as a parameter command; empty when it does not parse.
    rdhelper::BCommand sessionData;
};

struct ConnectToMeetingResponse : RoutingAnswer {
    rdhelper::MeetingIdentifier meetingId{std::wstring()};
    uint32_t connectSession = 0;
    uint32_t passwordSalt = 0;
    uint32_t forwardedValueC = 0;
    std::wstring streamSettings;
    bool statisticsWanted = false;
};

struct ServerUnavailableResponse {
    static constexpr uint32_t kUnexpected = 0;
    static constexpr uint32_t kOK = 1;
    static constexpr uint32_t kFailure = 2;

    uint32_t result = kUnexpected;
};

// The key of the client named in the request, in the master's form; empty unless the master
// answered "OK".
struct KeyResponse {
    static constexpr uint32_t kOK = 1;
    static constexpr uint32_t kOtherAnswer = 2;
    static constexpr uint32_t kFailure = 3;

    uint32_t result = 0;
    uint32_t keyLength = 0;
    rdhelper::ByteArrayTuple keyData;
};
struct GetPublicKeyResponse : KeyResponse {};
struct GetSignatureKeyResponse : KeyResponse {};

// Access to a partner through a service account; kind 0 means none. The hash and the secret are
// run-time values of the caller.
struct ServiceAccessData {
    int32_t kind = 0;
    uint32_t accountID = 0;
    uint32_t targetBuddyID = 0;
    std::string passwordMD5HashBase64;
    rdhelper::ByteArrayTuple sessionSecret;
    uint32_t sessionID = 0;
};

class CMasterConnectorAsio {
public:
    using RouteCallback = std::function<void(const RequestRouteResponse&)>;
    using InstantSupportCallback = std::function<void(const RequestInstantSupportResponse&)>;
    using MeetingCallback = std::function<void(const ConnectToMeetingResponse&)>;
    using ServerUnavailableCallback = std::function<void(const ServerUnavailableResponse&)>;
    using PublicKeyCallback = std::function<void(const GetPublicKeyResponse&)>;
    using SignatureKeyCallback = std::function<void(const GetSignatureKeyResponse&)>;

    // Bit 0 of the instant-support flags: the answer carries the extended tokens.
    static constexpr int32_t kSupportFlagExtended = 1;
    // Bit 0 of the meeting flags: the meeting is joined with a salted password proof.
    static constexpr int32_t kMeetingFlagPassword = 1;
    static constexpr int32_t kMeetingCFlags = 25;

    // The first three go encrypted and signed, the others in plain text. Each callback runs once,
    // on the I/O worker; the server-unavailable callback may be empty.
    static void RequestRoute(const std::wstring& partnerID, const std::wstring& router, const std::wstring& controlID,
                             uint32_t tsUserID, int32_t connectionMode, const ServiceAccessData& serviceAccess,
                             int32_t actionID, RouteCallback callback);
    static void RequestInstantSupport(const rdhelper::SupportSessionIdentifier& session, int32_t flags,
                                      int32_t connectionMode, uint32_t tsUserID, const std::wstring& router,
                                      InstantSupportCallback callback);
    static void ConnectToMeeting(const std::wstring& meetingID, int32_t flags, uint32_t accountID,
                                 uint32_t accountSessionID, const rdhelper::ByteArrayTuple& accountSessionSecret,
                                 const rdhelper::ByteArrayTuple& accountData,
                                 const rdhelper::ByteArrayTuple& passwordData, uint32_t salt, uint32_t tsUserID,
                                 MeetingCallback callback);
    static void ReportServerUnavailable(const std::wstring& serverAddress, int32_t actionID, int32_t meetingID,
                                        ServerUnavailableCallback callback);
    static void RequestPublicKey(PublicKeyCallback callback, uint32_t clientID);
    static void RequestSignatureKey(SignatureKeyCallback callback, uint32_t clientID);
    // The two texts are this computer's local address, ":" and a port; the answer is only logged,
    // then `done` is called.
    static void PingClient(const std::wstring& httpIn, const std::wstring& tcpIn, std::function<void()> done = {});

    // The requests' parameters, as they go to the envelope.
    static rdhelper::MasterCommand CreateRequestRouteCommand(const std::wstring& partnerID, const std::wstring& router,
                                                             const std::wstring& controlID, uint32_t tsUserID,
                                                             int32_t connectionMode,
                                                             const ServiceAccessData& serviceAccess, int32_t actionID);
    static rdhelper::MasterCommand CreateRequestInstantSupportCommand(const rdhelper::SupportSessionIdentifier& session,
                                                                      int32_t flags, int32_t connectionMode,
                                                                      uint32_t tsUserID, const std::wstring& router);
    static rdhelper::MasterCommand CreateConnectToMeetingCommand(const std::wstring& meetingID, int32_t flags,
                                                                 uint32_t accountID, uint32_t accountSessionID,
                                                                 const rdhelper::ByteArrayTuple& accountSessionSecret,
                                                                 const rdhelper::ByteArrayTuple& accountData,
                                                                 const rdhelper::ByteArrayTuple& passwordData,
                                                                 uint32_t salt, uint32_t tsUserID);
    static rdhelper::MasterCommand CreateServerUnavailableCommand(const std::wstring& serverAddress, int32_t actionID,
                                                                  int32_t meetingID);
    static rdhelper::MasterCommand CreateKeyCommand(const wchar_t* function, uint32_t clientID);
    static rdhelper::MasterCommand CreatePingClientCommand(const std::wstring& httpIn, const std::wstring& tcpIn);

    // The answer readers; a non-zero envelope code is a failure.
    static RequestRouteResponse HandleMasterResponseRequestRoute(const rdhelper::MasterResponse& response);
    static RequestInstantSupportResponse HandleMasterResponseRequestInstantSupport(bool extended,
                                                                                   const rdhelper::MasterResponse& response);
    static ConnectToMeetingResponse HandleMasterResponseConnectToMeeting(const rdhelper::MasterResponse& response);
    static ServerUnavailableResponse HandleMasterResponseServerUnavailable(const rdhelper::MasterResponse& response);
    static GetPublicKeyResponse HandleMasterResponseGetPublicKey(const rdhelper::MasterResponse& response);
    static GetSignatureKeyResponse HandleMasterResponseGetSignatureKey(const rdhelper::MasterResponse& response);
    static void HandleMasterResponsePingClient(const rdhelper::MasterResponse& response);
};

} // namespace rdnetwork
