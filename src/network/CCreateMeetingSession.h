// The creator of a meeting session (connection mode 9): it hosts a new meeting, joins one by its
// ID, or takes part as a video call. It first makes sure this computer's own certificate key is
// there, lets the connection guard decide whether the OS session may take part, asks the master
// for the meeting's router (with a salted password proof for a protected meeting), connects to
// that router and answers the GUI once.
#pragma once

#include "core/ByteArrayTuple.h"
#include "network/CCreateOutgoingGatewaySession.h"
#include "network/CMasterConnectorAsio.h"
#include "network/RDSessionInformation.h"
#include "transport/IConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdencrypt {
class CryptoKey;
}

namespace rdnetwork {

class CommandHandlerRouting;
class SecureNetwork;

// What a meeting answer gives the session, taken from its tokens: 2 the session mode's first
// word, 3 its byte 16, 4 the action ID, 5 the meeting, 6 the session-mode flag, 7 the mode's byte
// 17, 8 and 9 its words 8 and 20, 10 the password salt, 11 the stream limits, 12 the first
// route-answer word, 13 the route-answer flag. The error text is the no-route reason, or the whole
// text of an answer that is neither; empty otherwise.
struct MeetingAnswerValues {
    tSessionMode SessionMode;
    rdhelper::MeetingIdentifier Identifier{std::wstring()};
    uint32_t SessionModeFlag = 0;
    uint32_t SaltWord = 0;
    std::wstring StreamLimits;
    uint32_t RouteWord1 = 0;
    uint8_t RouteAnswerFlag = 0;
    std::wstring ErrorText;

    static MeetingAnswerValues From(const ConnectToMeetingResponse& answer);
};

// The meeting's access control (parameter 20) and interaction defaults (parameter 21) of a
// request, each read with its record's own reader. A request without the parameter gives no
// record, and the join then carries none; malformed interaction defaults give none either.
struct MeetingRequestRecords {
    std::shared_ptr<MeetingAccessControl> AccessControl;
    std::shared_ptr<rdclientbase::CInteractionDefaults> InteractionDefaults;

    static MeetingRequestRecords From(const rdhelper::BCommand& request);
};

class CCreateMeetingSession : public CCreateOutgoingGatewaySession {
public:
    // Request parameters of this creator.
    static constexpr uint8_t kParamMeetingId = 1;
    static constexpr uint8_t kParamAccountSessionId = 6;
    static constexpr uint8_t kParamParticipantName = 14;
    static constexpr uint8_t kParamMeetingFlags = 16;
    static constexpr uint8_t kParamAccountId = 17;
    static constexpr uint8_t kParamAccountProof = 18;
    static constexpr uint8_t kParamPassword = 19;
    static constexpr uint8_t kParamAccessControl = 20;
    static constexpr uint8_t kParamInteractionDefaults = 21;
    static constexpr uint8_t kParamDefaultParticipantName = 22;
    static constexpr uint8_t kParamValue23 = 23;
    static constexpr uint8_t kParamAccountSessionSecret = 26;
    static constexpr uint8_t kParamVideoCall = 29;
    static constexpr uint8_t kParamLoggedInAccountId = 41;
    static constexpr uint8_t kParamAccountPicture = 42;
    // Answer parameter: the meeting as text.
    static constexpr uint8_t kAnswerMeetingId = 15;

    // Results of the meeting's own refusals.
    static constexpr const wchar_t* kResultKeyError = L"KeyError";
    static constexpr const wchar_t* kResultConnectForbidden = L"ConnectForbidden";
    static constexpr const wchar_t* kResultAlreadyJoined = L"ConnectAlreadyJoined";
    static constexpr const wchar_t* kResultVideoChatRunning = L"VideoChatAlreadyRunning";

    // Meeting roles, sent to the GUI as meeting state once connected.
    static constexpr uint32_t kRoleParticipant = 1;
    static constexpr uint32_t kRoleWithSessionMode = 2;

    // The proof of a password-protected meeting's password: 32 bytes.
    static constexpr uint32_t kProofLength = 32;
    static rdhelper::ByteArrayTuple PasswordProof(const std::wstring& password, uint32_t salt);

    // Where the own certificate's private key comes from: the process's secure network, unless a
    // test puts another source in (empty: the process's again). The callback gets null for none.
    using KeyCallback = std::function<void(const std::shared_ptr<rdencrypt::CryptoKey>&)>;
    using OwnKeySource = std::function<void(KeyCallback)>;
    static void SetOwnKeySource(OwnKeySource source);

    CCreateMeetingSession(std::shared_ptr<rdhelper::BCommand> request,
                          std::shared_ptr<rdhelper::CProcessConnector> connector);
    ~CCreateMeetingSession() override;

    void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) override;
    void AddAnswerParameters(rdhelper::BCommand& answer) override;

    void HandleOwnKey(const std::shared_ptr<rdencrypt::CryptoKey>& key,
                      const std::shared_ptr<CCreateOutgoingGatewaySession>& self);
    void HandleConnectToMeetingResponse(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                                        const ConnectToMeetingResponse& answer);
    void HandleConnectResult(const std::shared_ptr<CCreateOutgoingGatewaySession>& self,
                             CommandHandlerRouting& handler, rdasiolib::ConnectResult result);

    uint32_t GetMeetingRole() const { return MeetingRole; }

private:
    // The guard's word on this OS session taking part; false once refused and answered.
    bool PassGuard();
    void ConnectFailed();

    ConnectToMeetingResponse MeetingAnswer;
    uint32_t MeetingRole = 0;
    uint32_t AccountID = 0;
    std::shared_ptr<SecureNetwork> SecureChannel;
    rdhelper::ByteArrayTuple Proof;
};

} // namespace rdnetwork
