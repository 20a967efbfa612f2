// The commands by which one user asks a contact into a running session: the join request (class 3,
// type 72, also its withdrawal), its answer (type 73) inside a message to a client (type 31), and
// the account server's packet (type 58) in which either reaches the other program, naming the
// account and client the server knows the sender by. Readers take any bytes a partner or the
// server sends; what they give back is all the receiving side looks at.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rdgui {

struct JoinRequest {
    static constexpr uint8_t kType = 72;
    static constexpr uint8_t kParamRequestId = 1;        // u32
    static constexpr uint8_t kParamLoginName = 2;        // text, the sender's word only
    static constexpr uint8_t kParamDisplayName = 3;      // text, the sender's word only
    static constexpr uint8_t kParamMeetingNumber = 4;    // u32
    static constexpr uint8_t kParamMeetingIdText = 5;    // text
    static constexpr uint8_t kParamAskerId = 6;          // u32, where the answer goes
    static constexpr uint8_t kParamIgnoreMarker = 7;     // text; not empty: the request is ignored
    static constexpr uint8_t kParamRemoteControlId = 8;  // u32, not 0: join that remote-control session
    static constexpr uint8_t kParamConnectText = 9;      // text
    static constexpr uint8_t kParamConnectNumber = 10;   // u32
    static constexpr uint8_t kParamSecondConnectText = 11; // text
    static constexpr uint8_t kParamCompatibility = 13;   // u32
    static constexpr uint8_t kParamTimeout = 15;         // u32 seconds
    static constexpr uint8_t kParamAccountId = 16;       // u32, the sender's word only
    static constexpr uint8_t kParamPictureUrl = 17;      // bytes, the sender's word only
    static constexpr uint8_t kParamKind = 18;            // u32
    static constexpr uint8_t kParamCounterInvitation = 19; // 1 byte
    static constexpr uint8_t kParamReceiverAccountId = 20; // u32, 0: any receiver

    static constexpr uint32_t kKindWithdrawal = 1;
    static constexpr uint32_t kKindMeeting = 2;
    static constexpr uint32_t kKindVideoChatRunning = 4;
    static constexpr uint32_t kKindVideoChat = 5;

    uint32_t requestId = 0;
    uint32_t kind = 0;
    std::wstring loginName;
    std::wstring displayName;
    uint32_t meetingNumber = 0;
    std::wstring meetingIdText;
    uint32_t askerId = 0;
    std::wstring ignoreMarker;
    uint32_t remoteControlId = 0;
    std::wstring connectText;
    uint32_t connectNumber = 0;
    std::wstring secondConnectText;
    uint32_t compatibility = 0;
    std::optional<uint32_t> timeoutSeconds;
    uint32_t accountId = 0;
    std::string pictureUrl;
    bool counterInvitation = false;
    uint32_t receiverAccountId = 0;

    // Kinds 4 and 5.
    bool IsVideoChat() const { return (kind & ~1u) == kKindVideoChatRunning; }
    bool IsWithdrawal() const { return kind == kKindWithdrawal; }

    // The request; empty when a parameter it cannot go without is missing (the request ID and the
    // kind, and but for a withdrawal the asker's ID), whose number `missing` then names. Other
    // parameters read as 0 or empty when absent or malformed.
    static std::optional<JoinRequest> Read(const rdhelper::BCommand& command, uint8_t& missing);
    // The command as a sender makes it (class 3); absent optional values are left out.
    rdhelper::BCommand ToCommand() const;
};

struct JoinAnswer {
    static constexpr uint8_t kType = 73;
    static constexpr uint8_t kParamRequestId = 1; // u32
    static constexpr uint8_t kParamCode = 2;      // u32
    static constexpr uint8_t kParamText = 3;      // text

    static constexpr uint32_t kAccepted = 1;
    static constexpr uint32_t kDeclined = 2;
    static constexpr uint32_t kNotAllowed = 4;
    static constexpr uint32_t kIncompatible = 5;
    static constexpr uint32_t kBusy = 6;
    static constexpr uint32_t kCounterInvited = 7;

    uint32_t requestId = 0;
    uint32_t code = 0;
    std::wstring text;

    rdhelper::BCommand ToCommand() const;
    // Empty without a request ID or a code.
    static std::optional<JoinAnswer> Read(const rdhelper::BCommand& command);
};

// The message to a client (class 3, type 31) that carries an answer.
struct JoinAnswerMessage {
    static constexpr uint8_t kType = 31;
    static constexpr uint8_t kParamSubType = 7;
    static constexpr uint32_t kSubTypeJoin = 16;
    static constexpr uint8_t kParamOwnId = 3;
    static constexpr uint8_t kParamReserved = 4;
    static constexpr uint8_t kParamAskerId = 6;
    static constexpr uint8_t kParamAnswer = 34;

    static bool IsJoinMessage(const rdhelper::BCommand& command);
    static rdhelper::BCommand Wrap(const JoinAnswer& answer, uint32_t ownId, uint32_t askerId);
    // The embedded answer; empty when the message is none or its answer does not read.
    static std::optional<JoinAnswer> Unwrap(const rdhelper::BCommand& message);
};

// The account server's delivery of a partner's join command: the sender as the server's session
// with that client authenticates it, and the command as the sender made it.
struct PartnerPacket {
    static constexpr uint8_t kType = 58;
    static constexpr uint8_t kParamSenderClientId = 1; // u32
    static constexpr uint8_t kParamSenderAccountId = 2; // u32, 0: the sender is signed in to no account
    static constexpr uint8_t kParamCommand = 3;        // the serialised command

    uint32_t senderClientId = 0;
    uint32_t senderAccountId = 0;
    rdhelper::BCommand command;

    static rdhelper::BCommand Wrap(uint32_t senderClientId, uint32_t senderAccountId, const rdhelper::BCommand& command);
    // Empty without the sender's client ID or with a command that does not read whole.
    static std::optional<PartnerPacket> Read(const rdhelper::BCommand& packet);
};

} // namespace rdgui
