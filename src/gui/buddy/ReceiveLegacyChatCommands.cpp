#include "gui/buddy/ReceiveLegacyChatCommands.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace ChatLogic {

using ChatManagerTypes::ChatRecipient;
using ChatManagerTypes::ChatRecipientSet;
namespace Level = rdhelper::LogLevel;

namespace receivelegacychatcommands {
namespace {

bool ChatToThisMachine()
{
    static const std::wstring key(rdclientbase::ClientSettingsKeys::kChatToThisMachine);
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

bool SameIdentity(const ChatRecipient& r, uint32_t accountId, uint32_t halvornId, int64_t session)
{
    return r.accountId == accountId && r.halvornId == halvornId && int64_t(r.sessionId.GetNumber()) == session;
}

void BoundName(std::wstring& name)
{
    if (name.size() > ReceiveLegacyChatCommands::kMaxNameLength)
        name.resize(ReceiveLegacyChatCommands::kMaxNameLength);
}

void BoundNames(LegacyChatCommandData& data)
{
    BoundName(data.displayName);
    BoundName(data.fallbackName);
    for (ChatRecipient& member : data.members) {
        BoundName(member.displayName);
        BoundName(member.fallbackName);
    }
}

} // namespace
} // namespace receivelegacychatcommands

std::shared_ptr<ReceiveLegacyChatCommands> ReceiveLegacyChatCommands::Create(std::weak_ptr<LegacyBuddyListAccessFuncs> access,
                                                                             EventCallback callback,
                                                                             std::shared_ptr<ChatManager> chats)
{
    return std::make_shared<ReceiveLegacyChatCommands>(std::move(access), std::move(callback), std::move(chats));
}

ReceiveLegacyChatCommands::ReceiveLegacyChatCommands(std::weak_ptr<LegacyBuddyListAccessFuncs> access,
                                                     EventCallback callback, std::shared_ptr<ChatManager> chats)
    : m_access(std::move(access))
    , m_callback(std::move(callback))
    , m_chats(chats ? std::move(chats) : ChatManager::GetInstance())
    , m_refusedLog(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"ReceiveLegacyChatCommands"); }))
{
}

ReceiveLegacyChatCommands::~ReceiveLegacyChatCommands() = default;

bool ReceiveLegacyChatCommands::GetOwnAccount(OwnAccountInfo& info) const
{
    info = {};
    const auto access = m_access.lock();
    if (!access || !access->GetOwnAccountInfo)
        return false;
    OwnAccountInfo filled;
    if (!access->GetOwnAccountInfo(filled))
        return false;
    info = std::move(filled);
    return true;
}

std::set<ChatRecipient> ReceiveLegacyChatCommands::GetRecipients(const LegacyChatCommandData& data, uint32_t ownHalvornId,
                                                                 ChatRecipient& own, OwnMatch& match) const
{
    OwnAccountInfo account;
    const bool haveAccount = GetOwnAccount(account);
    std::set<ChatRecipient> result;
    CollectRecipients(data, ownHalvornId, haveAccount, account, own, match, &result, true);
    return result;
}

void ReceiveLegacyChatCommands::CollectRecipients(const LegacyChatCommandData& data, uint32_t ownHalvornId,
                                                  bool haveAccount, const OwnAccountInfo& account, ChatRecipient& own,
                                                  OwnMatch& match, ChatRecipientSet* into, bool log) const
{
    for (std::size_t i = 0; i < data.accountIds.size(); ++i) {
        const uint32_t a = data.accountIds[i];
        const uint32_t h = data.halvornIds[i];
        if (!haveAccount && rdhelper::IsFullVersionModule()) {
            if (log)
                RD_LOG_LIMITED(*m_refusedLog, L"no access", Level::Error,
                               L"LegacyChatCommandData::GetRecipients: legacyBuddyListAccessFuncs is null");
            if (into)
                into->clear();
            return;
        }
        // An own Halvorn ID of 0 (not yet known) matches no entry: account entries carry 0 there.
        const bool ownId = ownHalvornId != 0 && h == ownHalvornId;
        ChatRecipient r;
        bool isOwn = false;
        if (a != 0) {
            r.accountId = a;
            if (a == account.accountId) {
                // Names only where they are kept: the identity is all the own match needs.
                if (into) {
                    r.displayName = account.displayName;
                    r.fallbackName = account.fallbackName;
                }
                isOwn = true;
                match.byAccount = true;
            } else if (ownId) {
                isOwn = true;
                match.byOwnIdOnly = true;
            }
        } else if (h != 0) {
            r.halvornId = h;
            if (ownId) {
                isOwn = true;
                match.byOwnIdOnly = true;
            }
        } else {
            if (log)
                RD_LOG_LIMITED(*m_refusedLog, L"no id", Level::Error,
                               L"LegacyChatCommandData::GetRecipients: no halvorn or account id");
            if (into)
                into->clear();
            return;
        }
        if (!into) {
            if (isOwn)
                own = std::move(r);
            continue;
        }
        if (isOwn)
            own = r;
        if (data.kind == uint32_t(LegacyChatCommandKind::Invite) &&
            receivelegacychatcommands::SameIdentity(r, account.accountId, 0, 0))
            r = ChatManager::MakeAccountRecipientWithOwnId(account.accountId, account.displayName, account.fallbackName);
        into->insert(std::move(r));
    }
    if (log && own.accountId == 0 && own.halvornId == 0)
        RD_LOG_LIMITED(*m_refusedLog, L"not myself", Level::Error,
                       L"LegacyChatCommandData::GetRecipients: Did not find myself inside the recipients");
}

void ReceiveLegacyChatCommands::ProcessCommand(const rdhelper::BCommand& command)
{
    // Measured as sent, UTF-16 with its terminator, before anything is converted.
    if (const uint32_t textBytes = command.GetParam(LegacyChatParams::Text).length; textBytes > kMaxTextBytes + 2) {
        RD_LOG_LIMITED(*m_refusedLog, L"text too long", Level::Error,
                       boost::wformat(L"ReceiveLegacyChatCommands::ProcessCommand: text of %1% bytes dropped") % textBytes);
        return;
    }
    LegacyChatCommandData data;
    try {
        if (!LegacyChatCommandData::TryDeserializeLegacyChatCommand(command, data, m_refusedLog.get()))
            return;
    } catch (const std::exception& e) {
        // A malformed member list: the command goes, the receiver takes the next one.
        RD_LOG_LIMITED(*m_refusedLog, L"malformed", Level::Error,
                       boost::wformat(L"ReceiveLegacyChatCommands::ProcessCommand: malformed command dropped: %1%") %
                           rdhelper::Utf82WString(e.what()));
        return;
    }
    if (LegacyChatCommandData::IsRDLegacyUpgradeNotification(data))
        return;
    receivelegacychatcommands::BoundNames(data);
    Process(data);
}

void ReceiveLegacyChatCommands::Process(LegacyChatCommandData& data)
{
    // The sender's names are used through the sender from here on.
    ChatRecipient sender = LegacyChatCommandData::TakeSender(data);
    // Only an entry with a Halvorn ID can match the own one, so without such an entry (every
    // entry of an account) the setting need not be read.
    const bool anyHalvornId =
        std::any_of(data.halvornIds.begin(), data.halvornIds.end(), [](uint32_t h) { return h != 0; });
    const uint32_t ownHalvornId = anyHalvornId ? ChatManager::GetOwnHalvornId() : 0;
    OwnAccountInfo account;
    const bool haveAccount = GetOwnAccount(account);
    ChatRecipient own;
    OwnMatch match;
    // The recipients are worked out here for the own match only; the set of them is made when a
    // chat is looked for or made, which a message to a known chat never needs.
    CollectRecipients(data, ownHalvornId, haveAccount, account, own, match, nullptr, true);

    // Addressed to this machine's ID rather than to the account: every entry taken as this user by
    // the ID alone counts, also one that names another account beside it.
    if (match.byOwnIdOnly && !match.byAccount && !receivelegacychatcommands::ChatToThisMachine())
        return;

    uint32_t chatId = data.chatId;
    if (!HandleRecipients(chatId, data, sender, ownHalvornId, haveAccount, account, own.accountId != 0))
        return;
    switch (data.kind) {
    case uint32_t(LegacyChatCommandKind::Message): HandleMessage(data, chatId, std::move(sender)); break;
    case uint32_t(LegacyChatCommandKind::Invite): HandleInvitation(data, chatId, sender); break;
    case uint32_t(LegacyChatCommandKind::Join): HandleJoin(chatId, sender); break;
    case uint32_t(LegacyChatCommandKind::FullList): FullList(data, chatId, sender, haveAccount, account); break;
    case uint32_t(LegacyChatCommandKind::Leave): HandleLeave(chatId, sender); break;
    default: RD_LOG(Level::Verbose, L"ReceiveLegacyChatCommands::ProcessCommand: Command not handled!");
    }
    RD_LOG(Level::Verbose, L"ReceiveLegacyChatCommands::ProcessCommand: Message received");
}

bool ReceiveLegacyChatCommands::HandleRecipients(uint32_t& chatId, const LegacyChatCommandData& data,
                                                 const ChatRecipient& sender, uint32_t ownHalvornId, bool haveAccount,
                                                 const OwnAccountInfo& account, bool ownHasAccount)
{
    if (!haveAccount && rdhelper::IsFullVersionModule()) {
        RD_LOG_LIMITED(*m_refusedLog, L"no access for recipients", Level::Error,
                       L"ReceiveLegacyChatCommands::FullList: error accessing legacyBuddyListAccessFuncs");
        return true;
    }
    if (chatId != 0 && m_chats->HasChat(chatId))
        return true;
    ChatRecipientSet recipients;
    {
        ChatRecipient own;
        OwnMatch match;
        CollectRecipients(data, ownHalvornId, haveAccount, account, own, match, &recipients, false);
    }
    recipients.insert(sender);
    if (chatId != 0) {
        // The recipients hold the sender, so a chat with exactly these members has it as a member.
        if (const uint32_t found = m_chats->FindChatByRecipients(recipients); found != 0) {
            m_chats->ChangeChatID(found, chatId);
            if (m_openedChats.erase(found) != 0)
                m_openedChats.insert(chatId);
            std::replace(m_unshownChats.begin(), m_unshownChats.end(), found, chatId);
            const ChatManagerTypes::sChatIDChangeParam change{found, chatId};
            Raise(ChatIDChanged, &change);
            return true;
        }
    }
    if (!MayOpenChat(chatId))
        return false;
    // An account ID in the own record is the own account's, or (without one) another account's
    // that an entry paired with this machine's ID: this machine then, never that account, which
    // the quick-support edition would send as.
    const ChatRecipient own =
        ownHasAccount && account.accountId != 0
            ? ChatManager::MakeAccountRecipientWithOwnId(account.accountId, account.displayName, account.fallbackName)
            : ChatManager::MakeOwnRecipientForId(ChatManager::GetOwnHalvornId());
    const uint32_t created = m_chats->CreateChat(recipients, chatId);
    if (created == 0)
        return false;  // the table is full; it said so
    m_chats->SetOwnRecipient(created, own);
    CountOpened(created);
    // A command for chat 0 works on the chat made for it.
    chatId = created;
    if (recipients.size() >= 2 && (rdhelper::IsFullVersionModule() || rdhelper::IsHostModule())) {
        const sNewChatParam param{recipients, own, created};
        Raise(NewChat, &param);
    }
    return true;
}

bool ReceiveLegacyChatCommands::MayOpenChat(uint32_t chatId)
{
    const auto closed = [&](uint32_t opened) { return !m_chats->HasChat(opened); };
    std::erase_if(m_openedChats, closed);
    std::erase_if(m_unshownChats, closed);
    if (m_openedChats.size() < kMaxIncomingChats)
        return true;
    if (!m_unshownChats.empty()) {
        const uint32_t dropped = m_unshownChats.front();
        m_unshownChats.erase(m_unshownChats.begin());
        m_openedChats.erase(dropped);
        m_chats->RemoveChat(dropped);
        RD_LOG_LIMITED(*m_refusedLog, L"unshown chat dropped", Level::Warning,
                       boost::wformat(L"ReceiveLegacyChatCommands::HandleRecipients: chat %1%, which no message "
                                      L"shows, dropped for new chat %2%") %
                           dropped % chatId);
        return true;
    }
    RD_LOG_LIMITED(*m_refusedLog, L"too many chats", Level::Warning,
                   boost::wformat(L"ReceiveLegacyChatCommands::HandleRecipients: %1% chats opened by incoming "
                                  L"commands are open, new chat %2% refused") %
                       m_openedChats.size() % chatId);
    return false;
}

bool ReceiveLegacyChatCommands::AdmitChat(uint32_t chatId)
{
    if (m_chats->HasChat(chatId))
        return true;
    if (!MayOpenChat(chatId))
        return false;
    CountOpened(chatId);
    return true;
}

void ReceiveLegacyChatCommands::CountOpened(uint32_t chatId)
{
    if (m_openedChats.insert(chatId).second)
        m_unshownChats.push_back(chatId);
}

bool ReceiveLegacyChatCommands::IsMember(const char* step, uint32_t chatId, const ChatRecipient& sender)
{
    if (m_chats->HasRecipient(chatId, sender))
        return true;
    RD_LOG_LIMITED(*m_refusedLog, L"not a member", Level::Warning,
                   boost::wformat(L"ReceiveLegacyChatCommands::%1%: sender %2%/%3% is not a member of chat %4%, "
                                  L"ignored") %
                       step % sender.accountId % sender.halvornId % chatId);
    return false;
}

void ReceiveLegacyChatCommands::HandleMessage(LegacyChatCommandData& data, uint32_t chatId, ChatRecipient sender)
{
    std::erase(m_unshownChats, chatId);
    // The command's record ends here: its texts move into the event's.
    const ChatManagerTypes::sChatMessageParam param{std::move(sender), std::move(data.timeText), std::move(data.text),
                                                    chatId, data.messageFlag};
    Raise(ChatMessage, &param);
}

void ReceiveLegacyChatCommands::HandleInvitation(const LegacyChatCommandData& data, uint32_t chatId,
                                                 const ChatRecipient& sender)
{
    // The chat is unknown here only when no own account let it be made above.
    if (!AdmitChat(chatId))
        return;
    m_chats->AddRecipient(chatId, sender);
    const sInvitationParam param{sender, chatId, data.members, data.text, data.answerTimeout};
    Raise(Invitation, &param);
}

void ReceiveLegacyChatCommands::HandleJoin(uint32_t chatId, const ChatRecipient& sender)
{
    if (!AdmitChat(chatId))
        return;
    m_chats->AddRecipient(chatId, sender);
    const sJoinChatParam param{sender, chatId, true};
    Raise(ParticipantJoined, &param);
}

void ReceiveLegacyChatCommands::FullList(const LegacyChatCommandData& data, uint32_t chatId, const ChatRecipient& sender,
                                         bool haveAccount, const OwnAccountInfo& account)
{
    if (!haveAccount && rdhelper::IsFullVersionModule()) {
        RD_LOG_LIMITED(*m_refusedLog, L"no access for list", Level::Error,
                       L"ReceiveLegacyChatCommands::FullList: BuddyList is not valid");
        return;
    }
    // Only a member tells who else is in the chat.
    if (!IsMember("FullList", chatId, sender))
        return;
    const uint32_t ownHalvornId = ChatManager::GetOwnHalvornId();
    for (const ChatRecipient& member : data.members) {
        if (member.accountId == account.accountId &&
            (member.halvornId == ownHalvornId || member.auxiliaryId == account.auxiliaryId))
            continue;
        if (m_chats->HasRecipient(chatId, member))
            continue;
        m_chats->AddRecipient(chatId, member);
        const sJoinChatParam param{member, chatId, false};
        Raise(ParticipantJoined, &param);
    }
}

void ReceiveLegacyChatCommands::HandleLeave(uint32_t chatId, const ChatRecipient& sender)
{
    if (!IsMember("HandleLeave", chatId, sender))
        return;
    if (m_chats->GetRecipientSet(chatId).size() >= 3)
        m_chats->RemoveRecipient(chatId, sender);
    const ChatManagerTypes::sLeaveChatParam param{sender, chatId};
    Raise(ParticipantLeft, &param);
}

void ReceiveLegacyChatCommands::Raise(eLegacyChatEvent event, const void* record) const
{
    if (m_callback)
        m_callback(event, record);
}

} // namespace ChatLogic
