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

// Shared by the three answers that name a router.
struct RouteAnswerBase {
    static constexpr int32_t kConnect = 1;
    static constexpr int32_t kNoRoute = 2;
    static constexpr int32_t kFailure = 3;

    int32_t code = 0;
    std::wstring routerAddress;
    std::wstring noRouteReason;
};

// The token fields of the route and instant-support answers, named after the answer token that
// fills them; the session set-up gives them their meaning.
struct RouteTokenFields : RouteAnswerBase {
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    uint8_t byteA = 0;
    uint8_t byteB = 0;
    int32_t valueC = 0;
    int32_t valueD = 0;
    std::wstring streamSettings;
    bool flagValue = false;
    int32_t value13 = 0;
    int32_t value14 = 0;
};

struct RequestRouteResponse : RouteTokenFields {
    std::wstring text7;
    int32_t binaryFlag = 0;
    rdhelper::ByteArrayTuple binaryData;
};

struct RequestInstantSupportResponse : RouteTokenFields {
    rdhelper::BCommand command;
};

struct ConnectToMeetingResponse : RouteAnswerBase {
    int32_t value2 = 0;
    int32_t value4 = 0;
    uint8_t byteA = 0;
    uint8_t byteB = 0;
    int32_t valueC = 0;
    int32_t valueD = 0;
    bool flagValue = false;
    rdhelper::MeetingIdentifier meetingID{std::wstring()};
    int32_t value6 = 0;
    int32_t value10 = 0;
    int32_t value12 = 0;
    std::wstring text11;
};

struct ServerUnavailableResponse {
    static constexpr int32_t kUnexpected = 0;
    static constexpr int32_t kOK = 1;
    static constexpr int32_t kFailure = 2;

    int32_t code = kUnexpected;
};

// The key of the client named in the request, in the master's form; empty unless code is kOK.
struct KeyResponse {
    static constexpr int32_t kOK = 1;
    static constexpr int32_t kOtherAnswer = 2;
    static constexpr int32_t kFailure = 3;

    int32_t code = 0;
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
