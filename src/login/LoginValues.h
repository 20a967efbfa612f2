// What a login learns before its session exists: the values of the network side's
// incoming-connection command, and those of the partner's information command. Kept in the
// session's connection parameters so that the session code finds them after the hand-over.
#pragma once

#include <cstdint>
#include <string>

namespace rdshared {

struct IncomingConnectionValues {
    uint32_t LanNumber = 0;
    uint32_t Type = 0; // 2 and 4 make the incoming side ask the local user instead of a password
    uint32_t TypeValue = 0;
    uint32_t Value4 = 0;
    std::string AddressText; // UTF-8
    uint32_t Value6 = 0;
    std::wstring Text7;
    uint32_t MeetingNumber = 0;
    std::wstring MeetingPassword;
    // The network side announced a meeting (new-session parameter 14); the connection parameters'
    // meeting flag also follows the mode that the partner names.
    bool MeetingSession = false;
    std::wstring Text25;
    uint32_t HandOverValue = 0;        // sent back as hand-over parameter 18 and meeting hand-over 108
    uint32_t MeetingHandOverValue = 0; // sent back as meeting hand-over parameter 109
    std::wstring AdditionalPassword;
    uint32_t InfoEchoValue = 0; // the incoming side's information parameter 12 for meetings
    bool VideoChat = false;     // the incoming side's information parameter 27
    uint32_t WarningMask = 0;
    bool HasWarningMask = false;
    uint32_t SupportFlags = 0; // non-zero: the network side supplied an SRP verifier
    uint32_t SupportNumber = 0;
    uint32_t LabelNumber = 0;
};

// What the controlling side's login proves itself with besides the connection's password, and the
// marks it leaves for the password prompt. The one-shot values are cleared once they were used.
struct OutgoingLoginValues {
    // Sent as it is in place of a digest.
    std::wstring TokenText;
    // The further password the partner's network side was told of (one-shot).
    std::wstring SecondChallengeText;
    // Set by the password prompt: the next answer takes the prompt's password (one-shot).
    bool TakePassword = false;
    // Set while the partner's last verdict was a refusal with a reason.
    bool Rejected = false;
};

// The partner's information command as the incoming side reads it.
struct PartnerLoginInfo {
    bool Flag9 = false;
    uint32_t Value11 = 0;
    uint32_t Value10 = 0;
    uint32_t NearbyValue = 0;
    std::string AccountStatementData; // parameter 25
    std::string AccountStatementMac;  // parameter 26
    std::string AccountText;
    uint32_t Value12 = 0;
    bool SocketFlag = false;
    bool HasSocketFlag = false;
    uint64_t Capabilities = 0;
    bool CannotJoinVideoChat = false;
    // Read by the controlling side: the incoming side records sessions automatically and asks
    // the local user to allow it first.
    bool AsksRecordingConsent = false;
};

// The network side's session-information command (IPC class 2, type 3); the controlling side's
// hand-over returns these values under the same parameter numbers.
struct SessionInformationValues {
    uint32_t Value6 = 0;
    uint32_t Value7 = 0;
    uint32_t Value18 = 0;
    uint32_t Value9 = 0;
    // Text 11 is the connection's GUID, kept by the connection parameters under their lock.
    std::wstring Text12;
    bool Flag13 = false;
    uint32_t Value14 = 0;
    std::wstring Text17;
    uint32_t PartnerCapabilityFlags = 0;
};

} // namespace rdshared
