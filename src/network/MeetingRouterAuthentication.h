// The answer to the router's password challenge of a meeting session: a proof derived from the
// meeting password, and, when the router challenges again, a new password from the GUI or the end
// of the session. The number of challenges handled tells a refusal after a password from a block.
#pragma once

#include "core/ByteArrayTuple.h"
#include "network/SessionMembers.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

// PBKDF2-HMAC-SHA-1 chained three times: over the password with the salt, over that key with the
// client ID, over that key with the challenge. 32 bytes.
rdhelper::ByteArrayTuple MeetingRouterProof(const std::wstring& password, uint32_t salt, uint32_t clientID,
                                            uint32_t challenge);

class MeetingRouterAuthentication : public RecordingMember {
public:
    // Class 8: type 4 the router's challenge, type 5 the answer.
    static constexpr uint8_t kCommandClass = 8;
    static constexpr uint8_t kTypeChallenge = 4;
    static constexpr uint8_t kTypeAuthentication = 5;
    static constexpr uint8_t kParamChallenge = 100;
    static constexpr uint8_t kParamProof = 100;
    static constexpr uint8_t kParamConnectSession = 101;
    static constexpr uint8_t kParamClassicSession = 102;
    static constexpr uint8_t kParamVersion = 103;
    static constexpr uint8_t kParamParticipant = 104;
    static constexpr uint8_t kParamDisplayName = 105;
    static constexpr uint8_t kParamAccountID = 106;
    static constexpr uint8_t kParamAccountPicture = 107;
    static constexpr uint32_t kVersion = 25;

    // Session-control type 19: to the GUI the password prompt, from it the user's answer.
    static constexpr uint8_t kTypeNewPassword = 19;
    static constexpr uint8_t kParamGuiSession = 252;
    static constexpr uint8_t kParamFailedAttempts = 1;
    static constexpr uint8_t kParamNewPassword = 2;

    static constexpr uint32_t kReasonAuthenticationFailed = 17;
    // A router that keeps challenging gets no more answers than this; the session ends instead.
    static constexpr uint32_t kMaxChallenges = 10;

    using RecordingMember::RecordingMember;

    void Received_RouterAuthentication(const rdhelper::BCommand& command);
    void SendRouterAuthentication(const std::wstring& password);
    void Received_NewPassword(const rdhelper::BCommand& command);
    // The router's challenges handled so far.
    uint32_t GetAttemptCount() const;

private:
    void SendProof(const std::wstring& password);
    // Meeting state 0 to the GUI and the end with reason 17; called once, outside the lock.
    void Abandon();

    // The router's challenges arrive on the network thread, the GUI's answers on the IPC thread.
    // Nothing is sent while it is held.
    mutable std::mutex m_Lock;
    uint32_t attemptCount = 0;
    uint32_t challenge = 0;
    bool m_Abandoned = false;
    // A prompt went to the GUI and is not answered yet: only its answer is taken.
    bool m_PromptOpen = false;
};

} // namespace rdnetwork
