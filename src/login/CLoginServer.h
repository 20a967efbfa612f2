// The incoming side's login of a meeting connection: greeting, information, the admission checks,
// the authentication of the partner with the password checks it needs, the connection mode and
// the meeting hand-over. The GUI creates one per incoming meeting connection; it runs on its own
// login thread and waits for the GUI's answers through its answer event.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/CEvent.h"
#include "login/AuthenticationPublicKey_Passive.h"
#include "login/LoginServerBase.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdencrypt {
class HmacProtectedCommand;
}

namespace rdclientbase {
struct StoredSRPPassword;
}

namespace rdshared {

class AskForConfirmationConfig;
class BlockInformationProxy;

class CLoginServer : public LoginServerBase {
public:
    // Login state notices to the GUI (IPC class 1): parameter 1 the code, 2 the own process type.
    static constexpr uint8_t IpcLoginState = 44;
    static constexpr uint32_t LoginStateStarted = 1;
    static constexpr uint32_t LoginStateVisibilityQuery = 2;
    static constexpr uint32_t LoginStateFailed = 6;
    static constexpr uint8_t ParamWindowVisible = 3; // bool, in the answer to the visibility query
    // The GUI's server-message box (IPC class 1), here the connection warning.
    static constexpr uint8_t IpcServerMessage = 67;
    static constexpr uint32_t ServerMessageConnectionWarning = 34;

    static constexpr uint32_t kVisibilityQuerySeconds = 6;
    static constexpr uint32_t kConnectionWarningSeconds = 300;
    static constexpr uint32_t kAccountVerificationSeconds = 12;

    // Destinations of the encrypted command channel.
    static constexpr uint32_t DestinationAccountService = 18;
    static constexpr uint32_t DestinationPartnerReport = 20;

    // Pseudo-socket control codes for the network side.
    static constexpr uint32_t ControlNotVisible = 62;
    static constexpr uint32_t ControlLegacyPartner = 63;
    static constexpr uint32_t ControlConnectionWarning = 117;
    static constexpr uint64_t WarningAccepted = 1;
    static constexpr uint64_t WarningDeclined = 2;
    static constexpr uint64_t WarningOtherAnswer = 3;

    // Refusal reasons (authenticate command, parameter 4) and partner notices (type 47).
    static constexpr uint8_t ParamRefusalReason = 4;
    static constexpr uint32_t RefusedNotAccepted = 1;
    static constexpr uint32_t RefusedDirectLAN = 2;
    static constexpr uint32_t RefusedListed = 3;
    static constexpr uint32_t RefusedNotVisible = 6;
    static constexpr uint32_t RefusedVersion = 7;
    static constexpr uint32_t RefusedSendFile = 12;
    static constexpr uint32_t RefusedAccount = 13;
    static constexpr uint32_t NoticeNewMajorVersion = 1;
    static constexpr uint32_t NoticeNoInterface = 2;
    static constexpr uint32_t NoticeVideoChat = 5;
    static constexpr uint32_t NoticeSendFileDenied = 8;
    // A code the partner shows by its text alone.
    static constexpr uint32_t NoticeNoScreen = 9;

    // Kinds of login that the connection warning may be asked for (one bit each).
    enum ConnectionWarningAuthType : uint32_t {
        WarnNone = 0,
        WarnDynamicPassword = 1,
        WarnPermanentPassword = 2,
        WarnSupportVerifier = 4,
        WarnSystemAccount = 8,
        WarnRestoreToken = 16,
        WarnAdditionalPassword = 32,
        WarnPredefinedPassword = 64,
    };

    // Access level bits (Security\Security_Limit_Authentication_Level).
    static constexpr int32_t AccessPassword = 1;
    static constexpr int32_t AccessNearby = 4;
    static constexpr int32_t AccessUsual = 5;

    // Meeting hand-over (class 8, type 2) to the network side.
    static constexpr uint8_t IpcClassMeeting = 8;
    static constexpr uint8_t IpcMeetingHandOver = 2;
    // A participant from a web browser gets the key derived from the meeting password.
    static constexpr uint32_t kWebParticipantID = 777;
    static constexpr uint8_t ParamWebMeetingKey = 106;
    static constexpr uint32_t kWebMeetingKeyLength = 48;
    static constexpr uint32_t kWebMeetingKeyIterations = 1000;

    // Password proofs of the partner's authenticate command.
    static constexpr uint8_t ParamPasswordResponse = 1;
    static constexpr uint8_t ParamControlPassword = 13;
    static constexpr uint8_t ParamTokenResponse = 16;
    static constexpr uint8_t ParamAdditionalResponse = 18;
    // The incoming side's announcement of an SRP exchange with a stored password.
    static constexpr uint8_t ParamSrpFollows = 23;
    static constexpr uint8_t ParamSrpIdentifier = 24;
    static constexpr uint32_t kChallengeLength = 17;

    // Sends a command over the encrypted command channel to a destination ID; the completion gets
    // the error and the answer.
    using SecureSender = std::function<void(uint32_t destination, const rdhelper::BCommand& command,
                                            std::function<void(const boost::system::error_code&,
                                                               const rdhelper::BCommand&)> completion)>;

    static std::shared_ptr<CLoginServer> Create(std::weak_ptr<ISessionManager> sessionManager);
    // The login of a meeting's joiner as the organizer's interface runs it while the joiner's side
    // cannot log in over the participant session: the router has checked the meeting's password
    // and asks the organizer only about joiners that proved it, and the organizer lets them in at
    // once. Any other incoming connection runs the whole login.
    static std::shared_ptr<CLoginServer> CreateAdmittingMeetingJoiners(std::weak_ptr<ISessionManager> sessionManager);

    explicit CLoginServer(std::weak_ptr<ISessionManager> sessionManager);
    ~CLoginServer() override;

    void Stop() override;
    void ReadIncomingParameters(const rdhelper::BCommand& command) override;
    void runServer() override;

    // Admission.
    bool CheckIfConnectionIsAllowed();
    bool ValidatePartnerBuddyLoginToken();
    bool ShowConnectionWarningIfNecessary(uint32_t kind);
    std::function<bool(uint32_t)> MakeConnectionWarningCallback();
    // The nearby-access method of this connection (authentication type 8): its question, the
    // answering account of the partner's information and the connection-warning step.
    std::unique_ptr<rdauthentication::IAuthenticationMethod> MakeNearbyAccessMethod();
    // An IPC reply: result 0 an answer, anything else none.
    void OnGuiAnswer(const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result);

    // The authentication of the partner after the admission: 2 authenticated, 1 refused, 0 error.
    // Defined with the server authentication in CLoginServerAuthentication.cpp.
    virtual int AuthenticateServer();

    // Why the previous attempt was rejected; the challenge tells the partner.
    enum RejectionReason : uint32_t {
        RejectNone = 0,
        RejectRemoteControlPassword = 1, // the remote-control password for a meeting
        RejectPresentationPassword = 2,  // the presentation password for remote control
        RejectWrongPassword = 3,
        RejectPublicKey = 4,
    };
    // The password attempts with the partner's block record: 2, 1 or 0 as AuthenticateServer.
    int RunMainAuthenticationLoop(BlockInformationProxy& block);
    // The type of the partner's proof, named by parameter 26 or guessed from the parameters.
    uint32_t GetAuthenticationType(const rdhelper::BCommand& command);
    static std::shared_ptr<rdhelper::BCommand> MakeChallengeCommand(uint32_t attemptsLeft, uint32_t reason,
                                                                    const rdhelper::ByteArrayTuple& challenge);
    // By the access level and the owning manager's rights.
    static std::vector<uint32_t> GetOfferedAuthenticationTypes();
    // The local user decides (a null config decides nothing); 2, 1 or 0.
    int ConfirmIncomingAccess(const AskForConfirmationConfig* config, BlockInformationProxy& block);
    int FinishAuthentication(int result, BlockInformationProxy& block);
    void SendAuthenticated();
    // The negative verdict; with the seconds of a block that this refusal starts, which the partner
    // is told as a later attempt would be.
    void SendAuthenticationFailed(uint32_t blockSeconds = 0);
    // Whether nobody is logged in at the local seat (no active session, or root's); nothing when
    // the machine has no such seat.
    static std::optional<bool> NobodyAtTheConsole(const std::string& seatFile);
    // The seat file NobodyAtTheConsole reads for the authenticated notice; empty: logind's seat0.
    static void SetConsoleSeatFile(std::string path);
    // The managed-device interface the public-key method asks; empty: the process's.
    static void SetManagedDevice(AuthenticationPublicKey_Passive::ManagedDevice device);

    // Password checks. A response is the MD5 of the challenge and the password's UTF-16LE bytes.
    static bool CheckPasswordResponse(const rdhelper::ByteArrayTuple& challenge,
                                      const rdhelper::ByteArrayTuple& response, const std::wstring& password);
    // 2 accepted, 1 refused, 0 unusable answer; `loginKind` tells which kind of login it was.
    int CheckPasswordAuthentication(const rdhelper::BCommand& command, const rdhelper::ByteArrayTuple& challenge,
                                    uint32_t& loginKind);
    // 2 accepted, 1 not accepted.
    int CheckTokenResponse(const rdhelper::BCommand& command, const rdhelper::ByteArrayTuple& challenge,
                           uint32_t& loginKind);
    bool AuthenticateWithStoredPassword(const rdclientbase::StoredSRPPassword& password);
    bool ControlPasswordAuthenticationServer(const std::wstring& encrypted,
                                             const std::vector<rdclientbase::StoredSRPPassword>& passwords);
    static std::vector<rdclientbase::StoredSRPPassword> LoadPermanentPasswords();

    // A meeting is a session that the network side announced as one and for which the partner
    // asks for the meeting mode; the partner's word alone makes none.
    bool IsMeetingSession() const;

    // What the partner's information said.
    uint32_t GetClaimedAccountId() const { return m_claimedAccountId; }
    uint32_t GetAnsweringAccountId() const { return m_answeringAccountId; }
    // The token's account and company IDs; 0 without a token. Claims until the account service
    // confirmed the token (then the connection parameters' VerifiedAccountID is set).
    uint32_t GetTokenAccountId() const;
    uint32_t GetTokenCompanyId() const;

    // In place of the process's encrypted command channel (rdshared::SecureNetwork); empty
    // restores it.
    static void SetSecureSender(SecureSender sender);

    // "YYYYMMDDTHHMMSS" in UTC; nothing for any other text.
    static std::optional<boost::posix_time::ptime> ParseTokenTime(const std::wstring& text);
    // The 48-byte key for a participant from a web browser.
    static rdhelper::ByteArrayTuple DeriveWebMeetingKey(const std::wstring& meetingPassword, uint32_t meetingNumber);

protected:
    // The current UTC time; tests move it.
    virtual boost::posix_time::ptime CurrentUtcTime() const;
    // Whether this side has a screen to show a remote-control partner; without one the partner is
    // refused and told so before it gives a password.
    virtual bool CanShowScreen() const { return true; }

    // Steps of runServer.
    bool ExchangeInformation();
    void ReadPartnerInformation(const rdhelper::BCommand& info);
    void TakeRestoreToken();
    // Whether the partner may work in `mode` after it authenticated in `authenticated`; keeps the
    // mode of the session it authenticated for.
    bool TakeConnectionMode(uint32_t authenticated, uint32_t& mode);
    void WarnOldPartner(uint32_t mode);
    void SendMeetingHandOver();
    bool m_admitsMeetingJoiners = false;

    // A login state notice to the GUI processes.
    void SendLoginState(uint32_t code);
    // Refuses the connection: the optional notice, the authenticate command with the reason and the
    // local status.
    void Refuse(uint32_t reason, uint32_t notice, const wchar_t* noticeKey, const wchar_t* statusKey);
    // Sends the request to the GUI processes and waits for OnGuiAnswer; the answer or null.
    std::shared_ptr<rdhelper::BCommand> AskGui(rdhelper::BCommand& request, uint32_t timeoutSeconds,
                                               bool onlyIfConnected);
    void SendControl(uint32_t code, uint64_t value);
    void SendSecureCommand(uint32_t destination, const rdhelper::BCommand& command,
                           std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)> done);
    bool HasGuiPeer() const;
    bool AcceptsIncoming() const;
    // A refusal or notice to the partner.
    bool SendAuthenticateCommand(rdhelper::BCommand& command) { return SendToPartner(command); }

    rdhelper::ByteArrayTuple m_controlPasswordKey;
    rdhelper::CEvent m_answerEvent{true};
    std::mutex m_answerLock;
    std::shared_ptr<rdhelper::BCommand> m_answerCommand;
    bool m_videoChatRefused = false;
    bool m_videoChatCheck = false;
    std::unique_ptr<rdencrypt::HmacProtectedCommand> m_partnerAccountToken;
    uint32_t m_claimedAccountId = 0;
    uint32_t m_answeringAccountId = 0;
    int m_connectionModeHint = 0;
    std::atomic<bool> m_serverStopped{false};
};

} // namespace rdshared
