#include "gui/buddy/ChatManager.h"

#include "core/ModuleType.h"
#include "core/RandomInRange.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>
#include <tuple>

namespace ChatLogic {

namespace ChatManagerTypes {

namespace {

auto Identity(const ChatRecipient& r) { return std::make_tuple(r.accountId, r.sessionId.GetNumber(), r.halvornId); }

} // namespace

bool operator<(const ChatRecipient& a, const ChatRecipient& b) { return Identity(a) < Identity(b); }

bool operator==(const ChatRecipient& a, const ChatRecipient& b) { return Identity(a) == Identity(b); }

} // namespace ChatManagerTypes

std::shared_ptr<ChatManager> ChatManager::GetInstance()
{
    static std::mutex creation;
    static std::shared_ptr<ChatManager> instance;
    std::lock_guard lock(creation);
    if (!instance)
        instance = std::make_shared<ChatManager>();
    return instance;
}

uint32_t ChatManager::CreateChat(const ChatRecipientSet& recipients, uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    if (chatId == 0)
        chatId = rdhelper::RandomInRange(1, 0xFFFFFFFFu);
    m_chats[chatId].members = recipients;
    return chatId;
}

ChatManager::ChatRecipientSet ChatManager::GetRecipientSet(uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    return m_chats[chatId].members;
}

void ChatManager::RemoveChat(uint32_t chatId)
{
    std::lock_guard lock(m_mutex);
    m_chats.erase(chatId);
}

bool ChatManager::HasChat(uint32_t chatId) const
{
    std::lock_guard lock(m_mutex);
    return m_chats.count(chatId) != 0;
}

void ChatManager::SetOwnRecipient(uint32_t chatId, const ChatRecipient& recipient)
{
    std::lock_guard lock(m_mutex);
    m_chats[chatId].own = recipient;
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

uint32_t ChatManager::FindChatByRecipients(const ChatRecipientSet& recipients) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [chatId, chat] : m_chats)
        if (chat.members.size() == recipients.size() &&
            std::equal(chat.members.begin(), chat.members.end(), recipients.begin()))
            return chatId;
    return 0;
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

} // namespace ChatLogic
