#include "gui/buddy/ChatManager.h"

#include "core/ModuleType.h"
#include "core/LogRepeatLimiter.h"
#include "core/RandomInRange.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>
#include <tuple>

namespace ChatLogic {

ChatManager::ChatManager(size_t maxChats)
    : m_maxChats(maxChats)
    , m_refusals(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"ChatManager"); }))
{
}

ChatManager::~ChatManager() = default;

std::shared_ptr<ChatManager> ChatManager::GetInstance()
{
    static std::mutex creation;
    static std::shared_ptr<ChatManager> instance;
    std::lock_guard lock(creation);
    if (!instance)
        instance = std::make_shared<ChatManager>();
    return instance;
}

ChatManager::MembersKey ChatManager::KeyOf(const ChatRecipientSet& members)
{
    MembersKey key;
    key.reserve(members.size());
    for (const ChatRecipient& member : members)
        key.emplace_back(member.accountId, member.sessionId.GetNumber(), member.halvornId);
    return key;
}

template <class Change>
void ChatManager::ChangeMembers(uint32_t chatId, Chat& chat, Change&& change)
{
    Unindex(chatId, chat);
    change(chat.members);
    m_byMembers[KeyOf(chat.members)].insert(chatId);
}

void ChatManager::Unindex(uint32_t chatId, const Chat& chat)
{
    const auto entry = m_byMembers.find(KeyOf(chat.members));
    if (entry == m_byMembers.end())
        return;
    entry->second.erase(chatId);
    if (entry->second.empty())
        m_byMembers.erase(entry);
}

ChatManager::Chat* ChatManager::FindOrCreate(uint32_t chatId)
{
    if (const auto chat = m_chats.find(chatId); chat != m_chats.end())
        return &chat->second;
    if (m_chats.size() >= m_maxChats) {
        RD_LOG_LIMITED(*m_refusals, L"ChatManager: chat table full, chat refused", rdhelper::LogLevel::Error,
                       L"ChatManager: chat table full, chat refused");
        return nullptr;
    }
    m_byMembers[MembersKey()].insert(chatId);
    return &m_chats[chatId];
}

void ChatManager::AddRecipient(uint32_t chatId, const ChatRecipient& recipient)
{
    std::lock_guard lock(m_mutex);
    Chat* chat = FindOrCreate(chatId);
    if (!chat || chat->members.count(recipient))
        return;
    if (chat->members.size() >= MaxMembers) {
        RD_LOG_LIMITED(*m_refusals, L"ChatManager: chat full, member refused", rdhelper::LogLevel::Error,
                       L"ChatManager: chat full, member refused");
        return;
    }
    ChangeMembers(chatId, *chat, [&](ChatRecipientSet& members) { members.insert(recipient); });
}

std::vector<ChatManager::ChatRecipient> ChatManager::GetRecipientList(uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    const Chat* chat = FindOrCreate(chatId);
    return chat ? std::vector<ChatRecipient>(chat->members.begin(), chat->members.end()) : std::vector<ChatRecipient>();
}

ChatManager::ChatRecipientSet ChatManager::GetRecipientSet(uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    const Chat* chat = FindOrCreate(chatId);
    return chat ? chat->members : ChatRecipientSet();
}

void ChatManager::RemoveRecipient(uint32_t chatId, const ChatRecipient& recipient)
{
    std::lock_guard lock(m_mutex);
    const auto chat = m_chats.find(chatId);
    if (chat != m_chats.end() && chat->second.members.count(recipient))
        ChangeMembers(chatId, chat->second, [&](ChatRecipientSet& members) { members.erase(recipient); });
}

void ChatManager::RemoveChat(uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    if (const auto chat = m_chats.find(chatId); chat != m_chats.end()) {
        Unindex(chatId, chat->second);
        m_chats.erase(chat);
    }
}

bool ChatManager::HasChat(uint32_t chatId) const
{
    std::lock_guard lock(m_mutex);
    return m_chats.count(chatId) != 0;
}

bool ChatManager::IsUnknownChat(uint32_t chatId) const { return !HasChat(chatId); }

bool ChatManager::HasRecipient(uint32_t chatId, const ChatRecipient& recipient) const
{
    std::lock_guard lock(m_mutex);
    const auto chat = m_chats.find(chatId);
    return chat != m_chats.end() && chat->second.members.count(recipient) != 0;
}

uint32_t ChatManager::FindChatByRecipients(const ChatRecipientSet& recipients) const
{
    std::lock_guard lock(m_mutex);
    const auto entry = m_byMembers.find(KeyOf(recipients));
    return entry == m_byMembers.end() ? 0 : *entry->second.begin();
}

uint32_t ChatManager::FindChatByRecipientsForAccount(const ChatRecipientSet& recipients, uint32_t accountId) const
{
    std::lock_guard lock(m_mutex);
    if (const uint32_t exact = FindChatByRecipients(recipients))
        return exact;
    const auto matches = [accountId](const ChatRecipient& stored, const ChatRecipient& given) {
        return stored == given || (stored.accountId == accountId && stored.halvornId == 0);
    };
    for (const auto& [chatId, chat] : m_chats)
        if (chatId != 0 && chat.members.size() == recipients.size() &&
            std::equal(chat.members.begin(), chat.members.end(), recipients.begin(), matches))
            return chatId;
    return 0;
}

uint32_t ChatManager::CreateChat(const ChatRecipientSet& recipients, uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    if (recipients.size() > MaxMembers) {
        RD_LOG_LIMITED(*m_refusals, L"ChatManager: chat full, member refused", rdhelper::LogLevel::Error,
                       L"ChatManager: chat full, member refused");
        return 0;
    }
    // A drawn ID that is taken would hand that chat's window the new members.
    if (chatId == 0)
        do
            chatId = rdhelper::RandomInRange(1, 0xFFFFFFFFu);
        while (m_chats.count(chatId));
    Chat* chat = FindOrCreate(chatId);
    if (!chat)
        return 0;
    ChangeMembers(chatId, *chat, [&](ChatRecipientSet& members) { members = recipients; });
    return chatId;
}

ChatManager::ChatRecipient ChatManager::GetOwnRecipient(uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    const auto chat = m_chats.find(chatId);
    if (chat == m_chats.end())
        return {};
    ChatRecipient& own = chat->second.own;
    if (own.displayName.empty() && rdhelper::IsHostOrOrvatineModule())
        if (const auto settings = rdshared::UserSettingsInstance.Get())
            own.displayName = settings->GetString(rdshared::UserSettingsKeys::Meeting_UserName);
    return own;
}

void ChatManager::SetOwnRecipient(uint32_t chatId, const ChatRecipient& recipient)
{
    std::lock_guard lock(m_mutex);
    if (Chat* chat = FindOrCreate(chatId))
        chat->own = recipient;
}

void ChatManager::ChangeChatID(uint32_t oldChatId, uint32_t newChatId)
{
    std::lock_guard lock(m_mutex);
    if (oldChatId == newChatId) {
        FindOrCreate(newChatId);
        return;
    }
    Chat moved;
    if (const auto old = m_chats.find(oldChatId); old != m_chats.end()) {
        Unindex(oldChatId, old->second);
        moved = std::move(old->second);
        m_chats.erase(old);
    }
    if (Chat* chat = FindOrCreate(newChatId)) {
        ChangeMembers(newChatId, *chat, [&](ChatRecipientSet& members) { members = std::move(moved.members); });
        chat->own = std::move(moved.own);
    }
}

void ChatManager::UpdateRecipient(uint32_t chatId, const ChatRecipient& recipient)
{
    std::lock_guard lock(m_mutex);
    const auto chat = m_chats.find(chatId);
    if (chat == m_chats.end())
        return;
    ChatRecipientSet& members = chat->second.members;
    if (const auto member = members.find(recipient); member != members.end()) {
        // Set elements are constant; the replacement has the same identity, so the same place.
        members.insert(members.erase(member), recipient);
    }
    if (chat->second.own == recipient)
        chat->second.own = recipient;
}

ChatManager::ChatRecipient ChatManager::MakeOwnRecipientForId(uint32_t halvornId)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return ChatRecipient(0, halvornId, 0, settings ? settings->GetString(rdshared::UserSettingsKeys::Username) : L"",
                         L"");
}

ChatManager::ChatRecipient ChatManager::MakeAccountRecipient(uint32_t accountId, const std::wstring& displayName,
                                                             const std::wstring& fallbackName)
{
    return ChatRecipient(accountId, 0, 0, displayName, fallbackName);
}

ChatManager::ChatRecipient ChatManager::MakeAccountRecipientWithOwnId(uint32_t accountId,
                                                                      const std::wstring& displayName,
                                                                      const std::wstring& fallbackName)
{
    return ChatRecipient(accountId, GetOwnHalvornId(), 0, displayName, fallbackName);
}

uint32_t ChatManager::GetOwnHalvornId()
{
    // Read for every chat command: the key is made once, not per read.
    static const std::wstring key(rdclientbase::ClientSettingsKeys::kClientIdOfSession);
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? uint32_t(settings->GetInt(key)) : 0;
}

} // namespace ChatLogic
