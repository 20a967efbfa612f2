// One participant of a legacy chat, as the chat table keeps it and as member lists carry it: the
// record, its identity and order, its wire element and the name it is shown under.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/GenericSessionIdentifier.h"

#include <cstdint>
#include <set>
#include <string>

namespace ChatLogic::ChatManagerTypes {

// Its identity is (accountId, session number, halvornId); names, auxiliaryId and tailValue take no
// part in equality or order.
struct ChatRecipient {
    ChatRecipient() = default;
    ChatRecipient(uint32_t accountId, uint32_t halvornId, uint32_t auxiliaryId, std::wstring displayName,
                  std::wstring fallbackName, rdhelper::SupportSessionIdentifier sessionId = {})
        : accountId(accountId)
        , halvornId(halvornId)
        , auxiliaryId(auxiliaryId)
        , displayName(std::move(displayName))
        , fallbackName(std::move(fallbackName))
        , sessionId(std::move(sessionId))
    {
    }

    uint32_t accountId = 0;
    uint32_t halvornId = 0;
    uint32_t auxiliaryId = 0;
    std::wstring displayName;
    std::wstring fallbackName;
    rdhelper::SupportSessionIdentifier sessionId;
    uint32_t tailValue = 1;
};

// By account ID, then session number (signed), then Halvorn ID.
bool operator<(const ChatRecipient& a, const ChatRecipient& b);
bool operator==(const ChatRecipient& a, const ChatRecipient& b);

using ChatRecipientSet = std::set<ChatRecipient>;

// Whether `member` stands for the participant of the own record `own`: with an account, the member
// of that account and session, known by no machine or by the own one; without an account, the
// member of the own Halvorn ID alone.
bool IsOwnMember(const ChatRecipient& own, const ChatRecipient& member);

// The element of a member list: three u32, each name as a u16 count and that many u16 code units
// (the low 16 bits of each character), then tailValue; all little-endian.
rdhelper::ByteArrayTuple SerializeChatRecipient(const ChatRecipient& recipient);
// Fields the bytes do not reach read as 0 or empty; tailValue as 1. Never throws.
ChatRecipient DeserializeChatRecipient(const rdhelper::ByteArrayTuple& bytes);

// The display name, else the fallback name; with `withId`, a Halvorn ID and no session the name
// gets " (<id>)". Without names, the Halvorn ID in decimal (empty when it is 0).
std::wstring GetDisplayName(const ChatRecipient& recipient, bool withId);
// Display names in plain wide-string order, for participant lists.
bool CompareByDisplayName(const ChatRecipient& a, const ChatRecipient& b);

} // namespace ChatLogic::ChatManagerTypes
