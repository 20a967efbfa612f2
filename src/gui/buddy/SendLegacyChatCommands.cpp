#include "gui/buddy/SendLegacyChatCommands.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/RandomInRange.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/CommandResponseHandler.h"
#include "gui/account/Sender.h"
#include "gui/buddy/CBuddyChatProcessor.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/LegacyBuddyListAccessFuncs.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "session/ClientSettingsKeys.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

namespace ChatLogic {

namespace {

using rdhelper::BCommand;
using rdhelper::LogLevel::Error;
using P = LegacyChatParams;

constexpr const wchar_t* kSendName = L"SendLegacyChatCommands::SendLegacyChatCommand";

// The sender's answer handler takes the server's answer before the contacts list sees it, so the
// chat's error box hears of a refusal from here, as it would of one the list received.
void ReportRefusal(const std::shared_ptr<BCommand>& answer, const rdguibackend::ErrorCode& error)
{
    rdbuddytypes::BuddyResponse response;
    using Answer = rdguibackend::Detail::CommandResponseHandler;
    if (answer) {
        response.requestId = answer->GetParamU32(Answer::kParamAnsweredRequest).value;
        response.errorId = answer->GetParamU32(Answer::kParamErrorId).value;
    }
    if (response.errorId == 0)
        response.errorId = 1;
    response.messageNumber = uint32_t(error.code);
    response.errorText = error.message;
    response.commandType = rdgui::CBuddyChatProcessor::kRequestLegacyChat;
    if (const auto processor = rdgui::CBuddyChatProcessor::GetInstance())
        processor->BuddyCommandReceived(rdgui::CBuddyClientReceive::eAccountResponse, &response);
}

void Report(const ResultWrapperPtr& wrapper, rdchat::StandardResultCode code)
{
    wrapper->Call(code);
}

// False, with the line, for an empty wrapper: nothing could hear the outcome.
bool HasWrapper(const ResultWrapperPtr& wrapper, const wchar_t* name)
{
    if (!wrapper)
        RD_LOG(Error, boost::wformat(L"%1%: cbWrapper is null") % name);
    return wrapper != nullptr;
}

void SetKind(BCommand& command, LegacyChatCommandKind kind) { command.SetParamU32(P::Kind, uint32_t(kind)); }

} // namespace

std::shared_ptr<SendLegacyChatCommands> SendLegacyChatCommands::Create(
    std::weak_ptr<LegacyBuddyListAccessFuncs> access, std::shared_ptr<rdguibackend::Detail::ISender> sender)
{
    return std::make_shared<SendLegacyChatCommands>(std::move(access), std::move(sender));
}

SendLegacyChatCommands::SendLegacyChatCommands(std::weak_ptr<LegacyBuddyListAccessFuncs> access,
                                               std::shared_ptr<rdguibackend::Detail::ISender> sender)
    : legacyBuddyListAccessFuncs(std::move(access)), m_sender(std::move(sender))
{
}

SendLegacyChatCommands::~SendLegacyChatCommands() = default;

bool SendLegacyChatCommands::GetOwnAccount(OwnAccountInfo& own) const
{
    const std::shared_ptr<LegacyBuddyListAccessFuncs> access = legacyBuddyListAccessFuncs.lock();
    if (!access || !access->GetOwnAccountInfo)
        return false;
    OwnAccountInfo info;
    if (!access->GetOwnAccountInfo(info))
        return false;
    own = std::move(info);
    return true;
}

void SendLegacyChatCommands::StartChat(const ResultWrapperPtr& wrapper, const Partner& partner,
                                       const std::wstring& text, uint32_t chatId)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::StartChat"))
        return;
    OwnAccountInfo own;
    const bool hasOwn = GetOwnAccount(own);
    if (!hasOwn && rdhelper::IsFullVersionModule()) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    BCommand command = MakeLegacyChatCommand();
    SetRoutingMode(command);
    SetKind(command, LegacyChatCommandKind::Message);
    command.SetParamString(P::SenderFallbackName, own.fallbackName);
    command.SetParamString(P::Text, text);
    if (!TextFits(command, L"SendLegacyChatCommands::StartChat")) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    AddPartnerIds(command, partner);
    AddTimeText(command, boost::posix_time::microsec_clock::universal_time());
    AddSenderInfo(command, chatId);
    command.SetParamU32(P::ChatId, chatId);
    ReportActivity();
    SendLegacyChatCommand(wrapper, command);
}

void SendLegacyChatCommands::SendUpgradeNotification(const ResultWrapperPtr& wrapper, const Partner& partner)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::SendUpgradeNotification"))
        return;
    OwnAccountInfo own;
    if (!GetOwnAccount(own) || own.displayName.empty()) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    std::wstring text = GetLocalizedWString(L"IDS_BETTER_CHAT_UPGRADE_NOTIFICATION_P1");
    boost::algorithm::replace_all(text, L"%1%", own.displayName);
    text += LegacyUpgradeMarker();
    StartChat(wrapper, partner, text, rdhelper::RandomInRange(1, 0xFFFFFFFFu));
}

void SendLegacyChatCommands::SendChatMessage(const ResultWrapperPtr& wrapper, uint32_t chatId,
                                             const std::wstring& text, const boost::posix_time::ptime& time)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::SendChatMessage"))
        return;
    BCommand command = MakeLegacyChatCommand();
    SetRoutingMode(command);
    SetKind(command, LegacyChatCommandKind::Message);
    AddSenderInfo(command, chatId);
    command.SetParamString(P::Text, text);
    AddTimeText(command, time);
    if (!TextFits(command, L"SendLegacyChatCommands::SendChatMessage") || !AddChatRecipients(command, chatId)) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    ReportActivity();
    SendLegacyChatCommand(wrapper, command);
}

void SendLegacyChatCommands::InvitePartner(const ResultWrapperPtr& wrapper, const Partner& partner, uint32_t chatId,
                                           const std::wstring& text)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::InvitePartner"))
        return;
    OwnAccountInfo own;
    const bool hasOwn = GetOwnAccount(own);
    if (!hasOwn && rdhelper::IsFullVersionModule()) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    BCommand command = MakeLegacyChatCommand();
    command.SetParamU32(P::RoutingMode, P::RoutingInvitation);
    SetKind(command, LegacyChatCommandKind::Invite);
    uint32_t timeout = 0;
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        timeout = uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout));
    command.SetParamU32(P::AnswerTimeout, timeout);
    AddSenderInfo(command, chatId);
    command.SetParamString(P::SenderFallbackName, own.fallbackName);
    AddPartnerIds(command, partner);
    SetParamRecipients(command, ChatManager::GetInstance()->GetRecipientList(chatId));
    command.SetParamU32(P::ChatId, chatId);
    command.SetParamString(P::Text, text);
    if (!TextFits(command, L"SendLegacyChatCommands::InvitePartner")) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    AddTimeText(command, boost::posix_time::microsec_clock::universal_time());
    SendLegacyChatCommand(wrapper, command);
}

void SendLegacyChatCommands::JoinChat(const ResultWrapperPtr& wrapper, uint32_t chatId)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::JoinChat"))
        return;
    SendToMembers(wrapper, chatId, LegacyChatCommandKind::Join);
}

void SendLegacyChatCommands::LeaveChat(const ResultWrapperPtr& wrapper, uint32_t chatId)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::LeaveChat"))
        return;
    if (ChatManager::GetInstance()->IsUnknownChat(chatId)) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    SendToMembers(wrapper, chatId, LegacyChatCommandKind::LeaveNotice);
}

void SendLegacyChatCommands::SendFullChatList(const ResultWrapperPtr& wrapper, uint32_t chatId)
{
    if (!HasWrapper(wrapper, L"SendLegacyChatCommands::SendFullChatList"))
        return;
    SendToMembers(wrapper, chatId, LegacyChatCommandKind::MemberList);
}

void SendLegacyChatCommands::SendToMembers(const ResultWrapperPtr& wrapper, uint32_t chatId, LegacyChatCommandKind kind)
{
    BCommand command = MakeLegacyChatCommand();
    SetRoutingMode(command);
    SetKind(command, kind);
    AddSenderInfo(command, chatId);
    if (!AddChatRecipients(command, chatId)) {
        Report(wrapper, rdchat::Failure);
        return;
    }
    if (kind == LegacyChatCommandKind::MemberList)
        SetParamRecipients(command, ChatManager::GetInstance()->GetRecipientList(chatId));
    SendLegacyChatCommand(wrapper, command);
}

void SendLegacyChatCommands::SendLegacyChatCommand(const ResultWrapperPtr& wrapper, BCommand& command)
{
    if (!HasWrapper(wrapper, kSendName))
        return;
    if (!m_sender) {
        RD_LOG(Error, boost::wformat(L"%1%: m_sender is null") % kSendName);
        Report(wrapper, rdchat::Failure);
        return;
    }
    const bool sent = m_sender->SendRequest(
        command,
        [wrapper](const std::shared_ptr<BCommand>&, const std::wstring&) { Report(wrapper, rdchat::Success); },
        [wrapper](const std::shared_ptr<BCommand>& answer, const rdguibackend::ErrorCode& error) {
            RD_LOG(Error, boost::wformat(L"%1%: Legacy chat message could not be delivered") % kSendName);
            Report(wrapper, rdchat::Failure);
            ReportRefusal(answer, error);
        },
        [wrapper](uint8_t) {
            RD_LOG(Error, boost::wformat(L"%1%: Timeout while sending legacy chat message") % kSendName);
            Report(wrapper, rdchat::Failure);
        });
    // A refused command gets no callback: without this the window would wait for ever.
    if (!sent)
        Report(wrapper, rdchat::Failure);
}

void SendLegacyChatCommands::SetRoutingMode(BCommand& command)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const bool signedIn = settings && settings->GetBool(rdshared::UserSettingsKeys::BuddyLoginState);
    command.SetParamU32(P::RoutingMode, signedIn ? P::RoutingSignedIn : P::RoutingNotSignedIn);
}

void SendLegacyChatCommands::AddPartnerIds(BCommand& command, const Partner& partner)
{
    SetParamU32List(command, P::AccountIds, {partner.first});
    SetParamU32List(command, P::HalvornIds, {partner.second});
}

void SendLegacyChatCommands::AddTimeText(BCommand& command, const boost::posix_time::ptime& time)
{
    command.SetParamString(P::TimeText, LegacyChatTimeText(time));
}

void SendLegacyChatCommands::AddSenderInfo(BCommand& command, uint32_t chatId) const
{
    ChatRecipient sender;
    OwnAccountInfo own;
    if (chatId != 0 && rdhelper::IsOrvatineModule()) {
        sender = ChatManager::GetInstance()->GetOwnRecipient(chatId);
    } else if (GetOwnAccount(own) && rdhelper::IsFullVersionModule()) {
        sender.accountId = own.accountId;
        sender.displayName = own.displayName;
        sender.fallbackName = own.fallbackName;
    } else {
        sender.halvornId = ChatManager::GetOwnHalvornId();
    }
    command.SetParamU32(P::SenderAccountId, sender.accountId);
    command.SetParamU32(P::SenderHalvornId, sender.halvornId);
    if (!sender.displayName.empty())
        command.SetParamString(P::SenderDisplayName, sender.displayName);
    if (!sender.fallbackName.empty())
        command.SetParamString(P::SenderFallbackName, sender.fallbackName);
}

bool SendLegacyChatCommands::AddChatRecipients(BCommand& command, uint32_t chatId)
{
    command.SetParamU32(P::ChatId, chatId);
    const std::shared_ptr<ChatManager> chats = ChatManager::GetInstance();
    const ChatManagerTypes::ChatRecipientSet members = chats->GetRecipientSet(chatId);
    const ChatRecipient own = chats->GetOwnRecipient(chatId);
    // Every member that is this user leaves the list, matched by the whole identity (by the own
    // machine's ID when there is no account), so that no partner is ever taken for the own record.
    const bool quickSupport = rdhelper::IsOrvatineModule();
    std::vector<uint32_t> accounts;
    std::vector<uint32_t> halvorns;
    for (const ChatRecipient& member : members) {
        if (member == own || (!quickSupport && ChatManagerTypes::IsOwnMember(own, member)))
            continue;
        accounts.push_back(member.accountId);
        halvorns.push_back(member.halvornId);
    }
    if (accounts.empty()) {
        RD_LOG(Error, L"Unknwon ChatID");
        return false;
    }
    SetParamU32List(command, P::AccountIds, accounts);
    SetParamU32List(command, P::HalvornIds, halvorns);
    return true;
}

bool SendLegacyChatCommands::TextFits(const BCommand& command, const wchar_t* name)
{
    const uint32_t length = command.GetParam(P::Text).length;
    const uint32_t bytes = length >= 2 ? length - 2 : 0;
    if (bytes <= kMaxTextBytes)
        return true;
    RD_LOG(Error, boost::wformat(L"%1%: text of %2% bytes is too long to send") % name % bytes);
    return false;
}

void SendLegacyChatCommands::ReportActivity()
{
    if (const std::shared_ptr<rdgui::InterProcessGUI> ipc = rdgui::InterProcessGUIInstance.Get())
        ipc->SendValueToService(kChatActivityValueId, 1);
}

} // namespace ChatLogic
