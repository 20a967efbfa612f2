// The legacy chat command: one BCommand of class 3 and type 31 carrying a message, an invitation, a
// join or leave notice or a member list between participants known by account ID, Halvorn ID or
// both. The record a received command parses into, the parameters' ids and encodings, and the
// writers the sending side builds its commands with.
#pragma once

#include "core/BCommand.h"
#include "gui/buddy/ChatRecipient.h"

#include <cstdint>
#include <string>
#include <vector>

namespace boost::posix_time {
class ptime;
}
namespace rdhelper {
class LogRepeatLimiter;
}

namespace ChatLogic {

// Parameter 7. The writer's leave notice (4) is read as a member list, its member list (7) as a
// leave notice: the two meanings are the reverse of each other, and both sides keep it so.
enum class LegacyChatCommandKind : uint32_t {
    Message = 1,
    Invite = 2,
    Join = 3,
    LeaveNotice = 4,
    FullList = 4,
    MemberList = 7,
    Leave = 7,
};

struct LegacyChatParams {
    static constexpr uint8_t CommandType = 31;
    static constexpr uint8_t CommandClass = rdhelper::BCommand::ClassAccount;

    static constexpr uint8_t SenderAccountId = 1;    // u32
    static constexpr uint8_t SenderHalvornId = 3;    // u32
    static constexpr uint8_t AccountIds = 4;         // u32 list
    static constexpr uint8_t HalvornIds = 6;         // u32 list, pairwise with 4
    static constexpr uint8_t Kind = 7;               // u32
    static constexpr uint8_t Text = 8;               // string
    static constexpr uint8_t TimeText = 10;          // string
    static constexpr uint8_t MessageFlag = 11;       // bool, read only
    static constexpr uint8_t SenderDisplayName = 12; // string
    static constexpr uint8_t ChatId = 13;            // u32
    static constexpr uint8_t Members = 14;           // element list of recipients
    static constexpr uint8_t SenderFallbackName = 17;
    static constexpr uint8_t AnswerTimeout = 36;     // u32 seconds
    static constexpr uint8_t RoutingMode = rdhelper::BCommand::ParamEncryptionMode;

    // Values of RoutingMode.
    static constexpr uint32_t RoutingSignedIn = 1;
    static constexpr uint32_t RoutingInvitation = 2;
    static constexpr uint32_t RoutingNotSignedIn = 3;
};

using ChatManagerTypes::ChatRecipient;

// A received command's fields; everything not sent stays 0, false or empty.
struct LegacyChatCommandData {
    uint32_t senderAccountId = 0;
    uint32_t senderHalvornId = 0;
    std::wstring text;
    uint32_t kind = 0;
    std::wstring displayName;
    std::wstring fallbackName;
    uint32_t chatId = 0;
    bool messageFlag = false;
    uint32_t answerTimeout = 0;
    std::vector<uint32_t> accountIds;
    std::vector<uint32_t> halvornIds;
    std::wstring timeText;
    std::vector<ChatRecipient> members;

    // True when 3, 4, 6, 7 and 13 are present (4 and 6 not empty) and 4 and 6 have as many
    // entries; only then is `data` written. A malformed member list throws CException. A receiver
    // of peers' commands passes its limiter for the refusal line.
    static bool TryDeserializeLegacyChatCommand(const rdhelper::BCommand& command, LegacyChatCommandData& data,
                                                rdhelper::LogRepeatLimiter* refusals = nullptr);
    // A text that ends in the upgrade marker after at least one character of its own.
    static bool IsRDLegacyUpgradeNotification(const LegacyChatCommandData& data);
    // The sender as the command names it: its Halvorn ID counts only without an account ID.
    static ChatRecipient GetSender(const LegacyChatCommandData& data);
    // GetSender with the names moved out of `data`, for a reader that keeps no other use of them.
    static ChatRecipient TakeSender(LegacyChatCommandData& data);
};

// The text that ends an upgrade notification for older versions: a blank, then no-break spaces
// and soft hyphens.
const std::wstring& LegacyUpgradeMarker();

// An empty command of class 3 and type 31.
rdhelper::BCommand MakeLegacyChatCommand();

// u32 lists (4 and 6): n values of 4 bytes; a reader ignores 1 to 3 trailing bytes.
void SetParamU32List(rdhelper::BCommand& command, uint8_t id, const std::vector<uint32_t>& values);
std::vector<uint32_t> GetParamU32List(const rdhelper::BCommand& command, uint8_t id);

// The member list (14); nothing is stored for none. The reader throws CException on a malformed
// list, as BCommand::GetParamVector does.
template <class Range>
void SetParamRecipients(rdhelper::BCommand& command, const Range& recipients)
{
    command.AddParamVector(LegacyChatParams::Members, recipients, ChatManagerTypes::SerializeChatRecipient);
}
std::vector<ChatRecipient> GetParamRecipients(const rdhelper::BCommand& command);

// Every field of `data` as its parameter (members only when there are some, the flag never), for
// commands built whole; the sender's own operations write theirs one by one.
void WriteLegacyChatCommand(const LegacyChatCommandData& data, rdhelper::BCommand& command);

// The time text of parameter 10: UTC in ISO 8601 basic form, "20150304T050607", with ".000120"
// when the microseconds are not 0; "not-a-date-time", "+infinity" or "-infinity" for those values.
std::wstring LegacyChatTimeText(const boost::posix_time::ptime& utc);
// The text read back as UTC; false (and `utc` untouched) for anything else, special values too.
bool ParseLegacyChatTimeText(const std::wstring& text, boost::posix_time::ptime& utc);

} // namespace ChatLogic
