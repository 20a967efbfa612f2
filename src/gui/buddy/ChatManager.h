// The process-wide table of the chats this GUI process takes part in: for each chat ID its
// members and the record under which this user takes part. The chat's receiving and sending sides
// and the customised edition's display-name updates use it. Every operation takes the manager's
// recursive mutex, so operations may nest.
#pragma once

#include "core/GenericSessionIdentifier.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace ChatLogic {

namespace ChatManagerTypes {

// One participant of a chat. Its identity is (accountId, session number, halvornId); names,
// auxiliaryId and tailValue take no part in equality or order.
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

} // namespace ChatManagerTypes

class ChatManager {
public:
    using ChatRecipient = ChatManagerTypes::ChatRecipient;
    using ChatRecipientSet = ChatManagerTypes::ChatRecipientSet;

    virtual ~ChatManager() = default;

    // Made on first use; lives to the end of the process.
    static std::shared_ptr<ChatManager> GetInstance();

    // The members of the chat become a copy of the set; a chat ID of 0 draws a random one. Gives
    // the chat's ID. A chat that exists keeps its own record.
    uint32_t CreateChat(const ChatRecipientSet& recipients, uint32_t chatId);
    // A copy of the members; an unknown chat is created empty.
    ChatRecipientSet GetRecipientSet(uint32_t chatId);
    void RemoveChat(uint32_t chatId);
    bool HasChat(uint32_t chatId) const;
    // Creates the chat when it is unknown.
    void SetOwnRecipient(uint32_t chatId, const ChatRecipient& recipient);
    // The default record for an unknown chat (none is created). In the host and quick-support
    // editions an own record without a display name takes the meeting user name first.
    ChatRecipient GetOwnRecipient(uint32_t chatId);

    // The first chat, in ascending ID, whose members are exactly the set; 0 when none is.
    uint32_t FindChatByRecipients(const ChatRecipientSet& recipients) const;
    // In a known chat, the member and the own record of the same identity take every field of
    // the given record; nothing for an unknown chat.
    void UpdateRecipient(uint32_t chatId, const ChatRecipient& recipient);

private:
    struct Chat {
        ChatRecipientSet members;
        ChatRecipient own;
    };

    mutable std::recursive_mutex m_mutex;
    std::map<uint32_t, Chat> m_chats;
};

} // namespace ChatLogic
