// The base of the session creators: a local process's connect request (class 2, type 2) becomes one
// creator, picked by the request's connection mode, which makes the session's record, finds the
// way to the partner, introduces the session to it and answers the request once. A creator is
// owned only by the completion handlers of its pending step and ends with its answer; the
// session then belongs to its record. The IPC server hands every connect request to CreateAndStart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class RDSessionInformation;
struct SessionTerms;
struct tSessionMode;

// The session mode a master's routing answer sets: time limit, packet rate limit, action ID, the
// two term values and the two bytes.
tSessionMode SessionModeOf(const SessionTerms& terms);

class CCreateOutgoingGatewaySession : public std::enable_shared_from_this<CCreateOutgoingGatewaySession> {
public:
    // The connect request and its answer: class 2, type 2.
    static constexpr uint8_t kCommandType = 2;
    // Request parameters read here.
    static constexpr uint8_t kParamRequestedSessionId = 252;
    static constexpr uint8_t kParamConnectionMode = 13;
    static constexpr uint8_t kParamInstantSupport = 31;
    static constexpr uint8_t kParamRouterAddress = 10;
    // Answer parameters.
    static constexpr uint8_t kAnswerResult = 8;
    static constexpr uint8_t kAnswerRouteAnswerFlag = 9;
    static constexpr uint8_t kAnswerRouterAddress = 10;
    static constexpr uint8_t kAnswerActionId = 24;
    static constexpr uint8_t kAnswerRouteWord1 = 27;
    static constexpr uint8_t kAnswerRouteWord2 = 28;
    static constexpr uint8_t kAnswerModeWord0 = 33;
    static constexpr uint8_t kAnswerModeBandwidth = 34;
    static constexpr uint8_t kAnswerActionIdAgain = 35;
    static constexpr uint8_t kAnswerDialledPartnerId = 36;
    static constexpr uint8_t kAnswerModeByte17 = 37;
    static constexpr uint8_t kAnswerRouterText = 38;

    // Connection modes.
    static constexpr uint32_t kModeRemoteControl = 1;
    static constexpr uint32_t kModeFileTransfer = 5;
    static constexpr uint32_t kModeVpn = 6;
    static constexpr uint32_t kModeMeeting = 9;

    // Gateway kinds: byte 43 of CMD_REQUESTCONNECT.
    static constexpr int32_t kKindClassic = 0;
    static constexpr int32_t kKindMeeting = 2;
    static constexpr int32_t kKindMeetingWithSessionMode = 3;
    static constexpr int32_t kKindClassicWithAction = 4;
    static constexpr int32_t kKindInstantSupport = 5;

    // The partner ID of a LAN session and the route-answer words it gets.
    static constexpr uint32_t kLanPartnerId = 77;
    static constexpr uint32_t kLanRouteWord = 32;

    // Any answer but exactly this is a failure, and ends the session.
    static constexpr const wchar_t* kResultSuccess = L"Success";
    static constexpr const wchar_t* kResultInvalidParameter = L"InvalidParameter";
    static constexpr const wchar_t* kResultConnectFailed = L"ConnectFailed";
    // The end reason of a session whose creation failed.
    static constexpr uint32_t kReasonCreationFailed = 7;
    // Requests of one OS session that may wait for their answer at a time, each with its record and
    // its connection to the master or a router; a further one is answered at once as a failure.
    static constexpr std::size_t kMaxWaitingPerOSSession = 16;

    // Picks the creator for the request's connection mode and starts it. Runs on the thread that
    // dispatches the IPC server's commands.
    static void CreateAndStart(std::shared_ptr<rdhelper::BCommand> request,
                               std::shared_ptr<rdhelper::CProcessConnector> connector);

    virtual ~CCreateOutgoingGatewaySession();
    CCreateOutgoingGatewaySession(const CCreateOutgoingGatewaySession&) = delete;
    CCreateOutgoingGatewaySession& operator=(const CCreateOutgoingGatewaySession&) = delete;

    // `self` is this creator; each step binds it into the completion of the next.
    virtual void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) = 0;
    virtual void AddAnswerParameters(rdhelper::BCommand& answer) = 0;

    // Makes the record (under request parameter 252 when that is free) and fills what every
    // outgoing session has.
    void PrepareSessionInformation();
    // CMD_REQUESTCONNECT to the partner: `target` is its client ID (77 on the LAN).
    void SendRequestConnect(uint32_t target);
    // The record's session-mode block as CMD_SESSIONMODE.
    void SendSessionMode();
    // The answer to the request; any result but "Success" ends the record's session.
    void SendAnswer(const std::wstring& resultText);
    // The master's reason for a refusal as the answer's result: an empty one, or one that reads
    // as success, is "ConnectFailed", so that a refusal never passes for a session that runs.
    static std::wstring RefusalResult(const std::wstring& reason);
    // Counts a creator that something else than CreateAndStart made (the provider side of instant
    // support, which the router's announcements start) among its OS session's waiting requests,
    // under the same bound. Past it the creator is answered "ConnectFailed" and must not start.
    static bool AdmitToWait(const std::shared_ptr<CCreateOutgoingGatewaySession>& creator);

    const std::shared_ptr<RDSessionInformation>& GetSessionInformation() const { return SessionInfo; }
    int32_t GetGatewayKind() const { return GatewayKind; }

protected:
    CCreateOutgoingGatewaySession(std::shared_ptr<rdhelper::BCommand> request,
                                  std::shared_ptr<rdhelper::CProcessConnector> connector, int32_t kind);
    // A creator without a request; its request values stay zero or empty.
    CCreateOutgoingGatewaySession(std::shared_ptr<rdhelper::CProcessConnector> connector, int32_t kind);

    // Answers a request that no creator of this build serves, with no record.
    static void Refuse(const std::shared_ptr<rdhelper::BCommand>& request,
                       const std::shared_ptr<rdhelper::CProcessConnector>& connector, const std::wstring& why,
                       const wchar_t* result = kResultInvalidParameter);

    std::shared_ptr<RDSessionInformation> SessionInfo;
    std::shared_ptr<rdhelper::BCommand> Request;
    std::shared_ptr<rdhelper::CProcessConnector> Connector;
    int32_t GatewayKind = kKindClassic;
    std::wstring RouterAddress;
    uint32_t ConnectionMode = 0;
    int32_t OSSession = -1;

private:
    // Counted among its OS session's waiting requests until it answers.
    std::atomic<bool> m_Waiting{false};
};

} // namespace rdnetwork
