// The process-wide table of the chats this GUI process takes part in: for each chat ID its
// members and the record under which this user takes part. The chat's receiving and sending sides
// and the customised edition's display-name updates use it. Every operation takes the manager's
// recursive mutex, so operations may nest.
#pragma once

#include "gui/buddy/ChatRecipient.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace ChatLogic {

class ChatManager {
public:
    using ChatRecipient = ChatManagerTypes::ChatRecipient;
    using ChatRecipientSet = ChatManagerTypes::ChatRecipientSet;

    // A peer can name any chat ID and member: the table refuses chats and members past these,
    // logging through a limiter. An operation that would create a chat then creates none.
    static constexpr size_t MaxChats = 256;
    static constexpr size_t MaxMembers = 1000;

    // The process's table keeps the default bound; a benchmark of many chats raises it.
    explicit ChatManager(size_t maxChats = MaxChats);
    virtual ~ChatManager();

    // Made on first use; lives to the end of the process.
    static std::shared_ptr<ChatManager> GetInstance();

    // Operations marked "creates" make an empty chat for an unknown ID (when the table has room).

    // Adds the member unless one of its identity is there (names are then left as they are). Creates.
    void AddRecipient(uint32_t chatId, const ChatRecipient& recipient);
    // The members in set order. Creates.
    std::vector<ChatRecipient> GetRecipientList(uint32_t chatId);
    // A copy of the members. Creates.
    ChatRecipientSet GetRecipientSet(uint32_t chatId);
    // The member of that identity leaves a known chat.
    void RemoveRecipient(uint32_t chatId, const ChatRecipient& recipient);
    void RemoveChat(uint32_t chatId);
    bool HasChat(uint32_t chatId) const;
    bool IsUnknownChat(uint32_t chatId) const;
    bool HasRecipient(uint32_t chatId, const ChatRecipient& recipient) const;

    // The first chat, in ascending ID, whose members are exactly the set; 0 when none is.
    uint32_t FindChatByRecipients(const ChatRecipientSet& recipients) const;
    // As FindChatByRecipients; failing that, the first chat of as many members where each stored
    // member has the given one's identity or is the given account known by no machine.
    uint32_t FindChatByRecipientsForAccount(const ChatRecipientSet& recipients, uint32_t accountId) const;

    // The members of the chat become a copy of the set; a chat ID of 0 draws a random unused one.
    // Gives the chat's ID; 0 when the set is larger than a chat may be or a new chat has no room.
    // A chat that exists keeps its own record.
    uint32_t CreateChat(const ChatRecipientSet& recipients, uint32_t chatId);
    // The default record for an unknown chat (none is created). In the host and quick-support
    // editions an own record without a display name takes the meeting user name first.
    ChatRecipient GetOwnRecipient(uint32_t chatId);
    // Creates.
    void SetOwnRecipient(uint32_t chatId, const ChatRecipient& recipient);
    // The new ID takes the old one's members and own record; the old ID is gone. Creates both
    // first, so a rename from an unknown ID empties the target.
    void ChangeChatID(uint32_t oldChatId, uint32_t newChatId);
    // In a known chat, the member and the own record of the same identity take every field of
    // the given record; nothing for an unknown chat.
    void UpdateRecipient(uint32_t chatId, const ChatRecipient& recipient);

    // (0, Halvorn ID, 0, the user name setting, "").
    static ChatRecipient MakeOwnRecipientForId(uint32_t halvornId);
    static ChatRecipient MakeAccountRecipient(uint32_t accountId, const std::wstring& displayName,
                                              const std::wstring& fallbackName);
    // The account on this machine: the own Halvorn ID with it.
    static ChatRecipient MakeAccountRecipientWithOwnId(uint32_t accountId, const std::wstring& displayName,
                                                       const std::wstring& fallbackName);
    // The integer setting "ClientIdOfSession"; 0 without settings.
    static uint32_t GetOwnHalvornId();

private:
    struct Chat {
        ChatRecipientSet members;
        ChatRecipient own;
    };

    // The members' identities in set order: the key under which the chats are found by members.
    using MembersKey = std::vector<std::tuple<uint32_t, int32_t, uint32_t>>;
    static MembersKey KeyOf(const ChatRecipientSet& members);

    // The chat of the ID, made when unknown; null when the table is full.
    Chat* FindOrCreate(uint32_t chatId);
    // Every change of a chat's members goes through here, to keep the index in step.
    template <class Change>
    void ChangeMembers(uint32_t chatId, Chat& chat, Change&& change);
    void Unindex(uint32_t chatId, const Chat& chat);

    const size_t m_maxChats;
    mutable std::recursive_mutex m_mutex;
    std::map<uint32_t, Chat> m_chats;
    // Chat IDs by members, so that finding a chat by its members is a look-up, not a walk of the
    // table comparing member sets.
    std::map<MembersKey, std::set<uint32_t>> m_byMembers;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_refusals;
};

} // namespace ChatLogic
