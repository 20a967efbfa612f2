// Turns the legacy chat commands that reach the main thread into changes of the chat table and
// into chat events for the interface: it parses each command, drops upgrade notifications and what
// this machine does not take, works out the recipients and the own record, finds, renames or
// creates the chat and raises one event per command through its owner's callback. The chat
// processor makes it at start-up; everything here runs on the main thread.
#pragma once

#include "gui/buddy/ChatManager.h"
#include "gui/buddy/LegacyBuddyListAccessFuncs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace ChatLogic {

struct LegacyChatCommandData;

enum eLegacyChatEvent : uint32_t {
    NewChat = 0,
    ChatMessage = 1,
    ParticipantJoined = 2,
    ParticipantLeft = 3,
    Invitation = 4,
    ChatIDChanged = 5,
};

namespace ChatManagerTypes {

struct sChatMessageParam {
    ChatRecipient sender;
    std::wstring time;
    std::wstring text;
    uint32_t chatId = 0;
    bool messageFlag = false;
};

struct sLeaveChatParam {
    ChatRecipient member;
    uint32_t chatId = 0;
};

struct sChatIDChangeParam {
    uint32_t oldChatId = 0;
    uint32_t newChatId = 0;
};

} // namespace ChatManagerTypes

struct sNewChatParam {
    ChatManagerTypes::ChatRecipientSet recipients;
    ChatManagerTypes::ChatRecipient own;
    uint32_t chatId = 0;
};

struct sJoinChatParam {
    ChatManagerTypes::ChatRecipient member;
    uint32_t chatId = 0;
    bool joinNotice = false;  // false: a member learned from a member list
};

struct sInvitationParam {
    ChatManagerTypes::ChatRecipient inviter;
    uint32_t chatId = 0;
    std::vector<ChatManagerTypes::ChatRecipient> members;
    std::wstring text;
    uint32_t answerTimeoutSeconds = 0;
};

class ReceiveLegacyChatCommands : public std::enable_shared_from_this<ReceiveLegacyChatCommands> {
public:
    using ChatRecipient = ChatManagerTypes::ChatRecipient;
    using ChatRecipientSet = ChatManagerTypes::ChatRecipientSet;
    // The record matching the event code lives for the call only; the callback copies what it keeps.
    using EventCallback = std::function<void(eLegacyChatEvent event, const void* record)>;

    // Chats that incoming commands opened and that are still in the table: a peer cannot make this
    // process hold more. At the bound the oldest chat that no message has shown yet goes (no
    // window would ever close it); when every one shows messages, further new chats are refused
    // until one is closed.
    static constexpr std::size_t kMaxIncomingChats = 32;
    // A message's or invitation's text as sent, in bytes of UTF-16 without the terminator.
    static constexpr uint32_t kMaxTextBytes = 64 * 1024;
    // Of a sender's or member's name, in characters: the rest is not kept. A peer chooses names, and
    // the table keeps them for up to 1 000 members of each chat.
    static constexpr std::size_t kMaxNameLength = 256;

    // The user has the chat in a window: it is no longer one that nothing shows, so the bound of
    // incoming chats does not drop it.
    void MarkShown(uint32_t chatId) { std::erase(m_unshownChats, chatId); }

    // On the process's chat table unless another is given.
    static std::shared_ptr<ReceiveLegacyChatCommands> Create(std::weak_ptr<LegacyBuddyListAccessFuncs> access,
                                                             EventCallback callback,
                                                             std::shared_ptr<ChatManager> chats = nullptr);
    ReceiveLegacyChatCommands(std::weak_ptr<LegacyBuddyListAccessFuncs> access, EventCallback callback,
                              std::shared_ptr<ChatManager> chats = nullptr);
    ~ReceiveLegacyChatCommands();
    ReceiveLegacyChatCommands(const ReceiveLegacyChatCommands&) = delete;
    ReceiveLegacyChatCommands& operator=(const ReceiveLegacyChatCommands&) = delete;

    // Never throws: a command that does not parse is dropped.
    void ProcessCommand(const rdhelper::BCommand& command);

    // The signed-in account, when the access object is alive and has one; else all fields 0 or empty.
    bool GetOwnAccount(OwnAccountInfo& info) const;

    // How the recipients of a command matched this user.
    struct OwnMatch {
        bool byAccount = false;    // an entry named the own account
        bool byOwnIdOnly = false;  // an entry was taken as this user by the own Halvorn ID alone
    };
    // The recipients of the command's lists; the own record and how it matched are filled in.
    std::set<ChatRecipient> GetRecipients(const LegacyChatCommandData& data, uint32_t ownHalvornId,
                                          ChatRecipient& own, OwnMatch& match) const;

private:
    // Takes the command's texts for the events it raises.
    void Process(LegacyChatCommandData& data);
    // The walk of GetRecipients for the given account. Without `into` the own record keeps only
    // its identity and no set is made; `log` off keeps a second walk of a command quiet.
    void CollectRecipients(const LegacyChatCommandData& data, uint32_t ownHalvornId, bool haveAccount,
                           const OwnAccountInfo& account, ChatRecipient& own, OwnMatch& match, ChatRecipientSet* into,
                           bool log) const;
    // False when the command is refused and goes no further. A chat ID of 0 becomes the one of
    // the chat made for the command. `ownHasAccount`: the own entry of the command named an account.
    bool HandleRecipients(uint32_t& chatId, const LegacyChatCommandData& data, const ChatRecipient& sender,
                          uint32_t ownHalvornId, bool haveAccount, const OwnAccountInfo& account, bool ownHasAccount);
    void HandleMessage(LegacyChatCommandData& data, uint32_t chatId, ChatRecipient sender);
    void HandleInvitation(const LegacyChatCommandData& data, uint32_t chatId, const ChatRecipient& sender);
    void HandleJoin(uint32_t chatId, const ChatRecipient& sender);
    void FullList(const LegacyChatCommandData& data, uint32_t chatId, const ChatRecipient& sender, bool haveAccount,
                  const OwnAccountInfo& account);
    void HandleLeave(uint32_t chatId, const ChatRecipient& sender);
    // Whether another chat may be opened for an incoming command; a refusal is logged.
    bool MayOpenChat(uint32_t chatId);
    // A known chat, or one it may open and now counts.
    bool AdmitChat(uint32_t chatId);
    void CountOpened(uint32_t chatId);
    bool IsMember(const char* step, uint32_t chatId, const ChatRecipient& sender);
    void Raise(eLegacyChatEvent event, const void* record) const;

    const std::weak_ptr<LegacyBuddyListAccessFuncs> m_access;
    const EventCallback m_callback;
    const std::shared_ptr<ChatManager> m_chats;
    std::set<uint32_t> m_openedChats;  // chats incoming commands created, under the IDs they now have
    std::vector<uint32_t> m_unshownChats;  // those of them no message has shown yet, oldest first
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_refusedLog;
};

} // namespace ChatLogic
