// Admission to a meeting through the router. On the organizer's side: the router's authentication
// requests, one record per participant being admitted, the organizer GUI's consent, and the
// meeting's session key signed and encrypted for each admitted participant. On the participant's
// side: the result, the organizer's key checked and installed (or a fresh one), and the hand-over
// to the local processes. Directed data for a participant goes to that participant's record.
#pragma once

#include "core/ByteArrayTuple.h"
#include "network/GatewaySessionKeys.h"
#include "network/SessionMembers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
class CCommand;
class CAESEncryption;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdencrypt {
class CryptoKey;
} // namespace rdencrypt

namespace rdnetwork {

class CSignedAndCryptedSessionKey;
struct GetPublicKeyResponse;
struct GetSignatureKeyResponse;

class MeetingAuthentication : public RecordingMember {
public:
    // Class 8 between the network process and the router.
    static constexpr uint8_t kTypeRequestAuthentication = 1;
    static constexpr uint8_t kTypeAuthenticationResult = 2;
    // Type 1: the state the router asks for, the participant's session, ID and capabilities.
    static constexpr uint8_t kParamAuthState = 100;
    static constexpr uint8_t kParamRemoteSession = 101;
    static constexpr uint8_t kParamParticipantId = 102;
    static constexpr uint8_t kParamCapabilities = 105;
    static constexpr uint32_t kAuthStateLogin = 2;
    static constexpr uint32_t kAuthStateKeyOnly = 3;
    // Capability bit of a participant that takes the version-3 key.
    static constexpr uint32_t kCapabilityKeyV3 = 0x10000;
    // Type 2, the authentication result.
    static constexpr uint8_t kParamResult = 100;
    static constexpr uint8_t kParamSenderId = 102;
    // The organizer's session key, signed and encrypted for this side.
    static constexpr uint8_t kParamSessionKeyBlob = 103;
    // The GUI's transport key (32 key bytes, 16 IV bytes); never leaves the organizer.
    static constexpr uint8_t kParamTransportKey = 106;
    static constexpr uint8_t kParamNoPseudoRouter = 107;
    static constexpr uint8_t kParamTimeLimit = 109;
    static constexpr uint8_t kParamVersions = 111;
    static constexpr uint32_t kResultAdmitted = 3;
    static constexpr uint32_t kResultRefused = 4;
    static constexpr uint32_t kResultNoKey = 6;
    static constexpr uint32_t kResultOrganizerAlreadyInMeeting = 7;
    static constexpr uint32_t kOwnMeetingVersions = 25;
    static constexpr uint32_t kReasonAuthenticationFailed = 17;

    // Session control (class 2) to the local processes.
    static constexpr uint8_t kTypeLoginRequest = 1;
    static constexpr uint8_t kTypeHandOver = 3;

    // Meeting states reported to the GUI.
    static constexpr uint32_t kMeetingStateFailed = 0;
    static constexpr uint32_t kMeetingStateAdmitted = 5;
    static constexpr uint32_t kMeetingStateOrganizerAlreadyIn = 7;
    static constexpr uint32_t kMeetingStateVersionMismatch = 8;

    // The session role of a record that only carries one participant's admission.
    static constexpr uint32_t kRoleAdmission = 2;
    // Participants being admitted at once; the router is asked by the partner's side, so the
    // records it makes are bounded.
    static constexpr std::size_t kMaxPendingParticipants = 64;
    // Session keys being made at once (each fetches keys and signs): the router asks for them.
    static constexpr std::size_t kMaxKeysInTheMaking = 64;

    explicit MeetingAuthentication(RDSessionInformation& session);
    ~MeetingAuthentication() override;

    // The organizer's session ends: every admission still open ends with it.
    void Shutdown() override;

    void Received_RequestAuthentication(const rdhelper::BCommand& command);
    void Received_AuthenticationResult(const rdhelper::BCommand& command);
    // CMD_DATA_DIRECTED.
    void ReceivedCmdDataDirected(const rdhelper::CCommand& command);

    // A slot on the filter of a participant record's authentication sender: the GUI's result for
    // that participant. True consumes it.
    bool FilterMeetingLoginResponse(rdhelper::BCommand& command, const std::weak_ptr<RDSessionInformation>& participant,
                                    uint32_t capabilities);
    std::shared_ptr<RDSessionInformation> CreateParticipantSession(uint64_t remoteSessionID, uint32_t participantID,
                                                                   uint32_t capabilities);
    void SendAuthenticationResult(const std::shared_ptr<RDSessionInformation>& keepAlive,
                                  const rdhelper::ByteArrayTuple& blob, rdhelper::BCommand result,
                                  uint64_t remoteSessionID);
    void RemoveParticipantSession(uint64_t remoteSessionID);
    void RequestPartnerUdpCarrier();
    void FinishAuthentication(bool success, const rdhelper::BCommand& result);

    // The record of a participant being admitted, or null.
    std::shared_ptr<RDSessionInformation> FindParticipantSession(uint64_t remoteSessionID) const;
    std::size_t PendingParticipantCount() const;

    // The session key for one participant, signed and encrypted for it. Length 0: none could be
    // made. Each producer calls its callback exactly once; the record is kept alive meanwhile.
    using KeyReadyCallback = std::function<void(const rdhelper::ByteArrayTuple&)>;
    void SendSignedAndCryptedSessionKeyV3(const std::shared_ptr<RDSessionInformation>& keepAlive,
                                          const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                                          const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey, uint32_t partnerID,
                                          const KeyReadyCallback& done);
    void SendSignedAndCryptedSessionKeyV1(const std::shared_ptr<RDSessionInformation>& keepAlive,
                                          const GetPublicKeyResponse& response, uint32_t partnerID,
                                          const KeyReadyCallback& done);
    // The organizer's GUI gave a transport key (32 key bytes, 16 IV bytes) it shares with the
    // participant; the session key goes under it.
    rdhelper::ByteArrayTuple CreateSessionKeyBlobV2(const uint8_t* transportKey, uint32_t length,
                                                    uint32_t participantID);
    // The participant's side: the organizer's blob, read and not yet checked. Success installs its
    // cipher as the session key and finishes the authentication; anything else ends the session.
    void DecryptSessionKeyV1(const std::shared_ptr<RDSessionInformation>& keepAlive,
                             const GetSignatureKeyResponse& response, uint32_t partnerID, uint32_t ownID,
                             const std::shared_ptr<CSignedAndCryptedSessionKey>& key, const rdhelper::BCommand& result);
    void DecryptSessionKeyV3(const std::shared_ptr<RDSessionInformation>& keepAlive,
                             const std::shared_ptr<rdencrypt::CryptoKey>& ownKey,
                             const std::shared_ptr<rdencrypt::CryptoKey>& partnerKey, uint32_t partnerID,
                             uint32_t ownID, const std::shared_ptr<CSignedAndCryptedSessionKey>& key,
                             const rdhelper::BCommand& result);

    // Eight hex digits: the first four bytes of SHA-256 over the first context's key and IV. Both
    // ends of a meeting log it, so that equal keys can be seen without showing them. Empty
    // without a key.
    static std::wstring SessionKeyCheck(const rdhelper::CAESEncryption& key);

    // Where the keys come from: the master's answers and the secure channel. Empty members
    // restore those.
    struct KeySources {
        std::function<void(uint32_t clientID, std::function<void(const GetPublicKeyResponse&)>)> requestPublicKey;
        std::function<void(uint32_t clientID, std::function<void(const GetSignatureKeyResponse&)>)>
            requestSignatureKey;
        std::function<void(uint32_t partnerID, CGatewaySession::KeyPairCallback)> getSecureNetworkKeys;
    };
    static void SetKeySourcesForTesting(KeySources sources);

private:
    void InstallSessionKey(const std::shared_ptr<CSignedAndCryptedSessionKey>& key, const rdhelper::BCommand& result);
    void LogSessionKeyCheck() const;
    void EndSession(uint32_t reason);
    void SendMeetingState(uint32_t state);
    // Produces the participant's key (version 3 with the capability, else 1) and hands it on.
    void ProduceSessionKey(const std::shared_ptr<RDSessionInformation>& keepAlive, uint32_t participantID,
                           uint32_t capabilities, KeyReadyCallback done);
    void SendLoginRequest(RDSessionInformation& participant);
    void RefuseOverBound(uint64_t remoteSessionID);

    // Guards pendingParticipants. Nothing is sent while it is held; a removed record's members
    // stop under it, and whatever they end comes back here on the same thread, hence recursive.
    mutable std::recursive_mutex mutex;
    std::map<uint64_t, std::shared_ptr<RDSessionInformation>> pendingParticipants;
    // Cleared by the first positive result this session sends.
    std::atomic<bool> firstResultPending{true};
    // Set by the first admission: a repeated one would replace the key the session's streams and
    // admitted participants have and the routing session that holds the meeting.
    std::atomic<bool> m_Admitted{false};
    // Keys whose producers have not called back yet; shared with their callbacks.
    std::shared_ptr<std::atomic<std::size_t>> m_KeysInTheMaking = std::make_shared<std::atomic<std::size_t>>(0);
    // For what the router or a partner can cause once per command.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

} // namespace rdnetwork
