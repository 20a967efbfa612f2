// The account server's commands about the account itself (its data, company rights, a lost
// session), its messages to this client, entry lists and instant-support data, the requests it has
// this client make in the account's name, and the check whether the list may be mirrored to the
// local monitoring service.
#include "gui/buddy/CBuddyClientAccountCommands.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/InstantSupportData.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/U32ListParam.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/Account.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CInvitePartnerToSession.h"
#include "gui/client/CRestoreSession.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <boost/format.hpp>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace rdgui {

namespace accountcommands {
namespace {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using Receive = CBuddyClientReceive;
using Send = CBuddyClientSend;

// The account's own data (type 16).
constexpr uint8_t kParamEMail = 23;
constexpr uint8_t kParamDisplayName = 33;
constexpr uint8_t kParamOptions = 38;
constexpr uint8_t kParamBlackListAdded = 41;
constexpr uint8_t kParamBlackListRemoved = 42;
constexpr uint8_t kParamAccountFlags = 104;
constexpr uint8_t kParamPictureUrl = 114;
// Company rights (type 90).
constexpr uint8_t kParamCompanyRights = 84;
constexpr uint32_t kRightExtCommunication = 512;

// Messages to this client (type 31).
constexpr uint8_t kParamMessageType = 7;
constexpr uint8_t kParamMessageAccount = 1;
constexpr uint8_t kParamMessageSender = 3;
constexpr uint8_t kParamMessageName = 12;
constexpr uint8_t kParamMessageText = 17;
constexpr uint8_t kParamMessageExtra = 18;
constexpr uint8_t kParamMessageMode = 30;
constexpr uint8_t kParamMessageOnline = 37;
constexpr uint8_t kParamEmbeddedAnswer = 34;
enum MessageType : uint32_t {
    kMessageMaster = 6,
    kMessageHistory = 8,
    kMessageAddedToList = 9,
    kMessageBlocked = 10,
    kMessageOnline = 15,
    kMessageJoinAnswer = 16,
};

// Requests in the account's name (types 43 to 47): where each takes its values from.
constexpr uint8_t kParamFromGroupId = 20;
constexpr uint8_t kParamFromPartner = 7;
constexpr uint8_t kParamFromName = 9;
constexpr uint8_t kParamFromGroupName = 10;
constexpr uint8_t kParamFromBuddyId = 18;
constexpr uint8_t kParamFromPassword = 35;
constexpr uint8_t kTypeDeleteBuddy = 7;
constexpr uint32_t kPasswordDeliveryMode = 1;

// Entry lists: key, IDs, values, flags and names.
struct EntryListParams {
    uint8_t key, ids, values, flags, names;
    const wchar_t* name;
};
constexpr EntryListParams kEntryList{17, 75, 76, 77, 78, L"ReceivedEntryList"};
constexpr EntryListParams kEntryList2{200, 201, 202, 203, 204, L"ReceivedEntryList2"};

std::mutex s_questionLock;
AddToListQuestion s_question;

// The boxes this handler has open, one per kind: a newer notice closes the older one first, so
// that a server repeating itself cannot pile boxes up. The message-box handler owns them.
std::weak_ptr<rdshared::IMessageBox> s_blockedBox;
std::weak_ptr<rdshared::IMessageBox> s_noSyncBox;

void ShowReplacing(std::weak_ptr<rdshared::IMessageBox>& slot, const std::wstring& message, const std::wstring& title)
{
    if (const std::shared_ptr<rdshared::IMessageBox> older = slot.lock(); older && older->IsShown())
        older->Close();
    slot = ShowOkMessageBox(MessageBoxHandlerInstance.Get(), message, title);
}

bool UsesGroupKeys(const rdbuddytypes::tAccountProperties& account)
{
    return (account.accountFlags & CBListRoot::kAccountFlagGroupKeys) != 0;
}

// The account's own data changes only while the record names an account: one that came after the
// sign-out would be kept for the next account to sign in, which takes over the fields its sign-in
// does not carry (the company's rights among them).
bool ForAnAccount(const rdbuddytypes::tAccountProperties& account, const wchar_t* handler)
{
    if (account.accountId != 0)
        return true;
    RD_LOG(LogLevel::Warning, boost::wformat(L"BuddyClientReceive.%1%: no account signed in, dropped") % handler);
    return false;
}

BCommand AccountRequest(uint8_t type, const rdbuddytypes::tAccountProperties& account)
{
    return BCommand(type, account.accountId, account.sessionId, account.commandToken);
}

rdbuddytypes::EntryList ReadEntryList(const BCommand& command, const EntryListParams& p)
{
    rdbuddytypes::EntryList list;
    list.key = command.GetParamU32(p.key).value;
    const std::vector<uint32_t> ids = rdencrypt::ReadU32ListParam(command, p.ids);
    const std::vector<uint32_t> values = rdencrypt::ReadU32ListParam(command, p.values);
    const ByteArrayTuple flags = command.GetParam(p.flags);
    const std::vector<std::wstring> names = command.GetParamVectorOfString(p.names).value;
    // The four lists should be equally long; what one of them lacks cannot be made up.
    const std::size_t count = std::min({ids.size(), values.size(), std::size_t(flags.length), names.size()});
    if (count != ids.size() || count != values.size() || count != flags.length || count != names.size())
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"BuddyClientReceive.%1%: lists of unequal length (%2%, %3%, %4%, %5%), read %6% entries") %
                   p.name % ids.size() % values.size() % flags.length % names.size() % count);
    list.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        list.entries.push_back({ids[i], values[i], names[i], flags.data[i] != 0});
    return list;
}

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

void ReceivedMasterMessage(const BCommand& command)
{
    const auto mode = command.GetParamU32(kParamMessageMode);
    if (mode.length == 0)
        RD_LOG(LogLevel::Info, L"No mode info in MasterMessage.");
    else if (mode.value == CMessageLayer::kModeSave)
        CMessageLayer::SaveMessage(command);
    else if (mode.value == CMessageLayer::kModeDisplay)
        CMessageLayer::DisplayBCommandMessage(std::make_shared<BCommand>(command), CMessageLayer::kReplyAnswered);
    else
        RD_LOG(LogLevel::Info, boost::wformat(L"Invalid mode (%1%) in MasterMessage.") % mode.value);
}

void ReceivedJoinAnswer(const BCommand& command)
{
    BCommand answer;
    try {
        answer.Deserialize(command.GetParam(kParamEmbeddedAnswer));
    } catch (const std::exception& e) {
        rdhelper::LogException(L"BuddyClientReceive.ReceivedMessageToClient: deserialize Pelloquin command", e);
        return;
    }
    CInvitePartnerToSession::ReceivedPelloquinAnswer(answer);
}

} // namespace
} // namespace accountcommands

void SetAddToListQuestion(AddToListQuestion question)
{
    std::lock_guard lock(accountcommands::s_questionLock);
    accountcommands::s_question = std::move(question);
}

void CBuddyClientReceive::ReceivedChangeAccount(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    rdbuddytypes::tAccountProperties account = root->GetAccountData();
    if (!ForAnAccount(account, L"ReceivedChangeAccount"))
        return;
    // An empty text is present too: it clears the field.
    if (command.HasParam(kParamDisplayName))
        account.displayName = command.GetParamString(kParamDisplayName).value;
    if (command.HasParam(kParamEMail))
        account.eMailAccount = command.GetParamString(kParamEMail).value;
    if (const auto options = command.GetParamU32(kParamOptions); options.length && account.accountOptions)
        account.accountOptions->Set(options.value, false);
    if (const auto flags = command.GetParamU32(kParamAccountFlags); flags.length)
        account.accountFlags = flags.value;
    if (command.HasParam(kParamPictureUrl))
        account.accountPictureUrl = command.GetParamByteString(kParamPictureUrl).value;
    if (const auto removed = command.GetParamVectorOfString(kParamBlackListRemoved); removed.length) {
        std::erase_if(account.blackList, [&](const std::wstring& entry) {
            return std::find(removed.value.begin(), removed.value.end(), entry) != removed.value.end();
        });
    }
    if (const auto added = command.GetParamVectorOfString(kParamBlackListAdded); added.length) {
        std::vector<std::wstring> incoming = added.value;
        std::sort(incoming.begin(), incoming.end());
        std::sort(account.blackList.begin(), account.blackList.end());
        std::vector<std::wstring> merged;
        merged.reserve(account.blackList.size() + incoming.size());
        std::merge(account.blackList.begin(), account.blackList.end(), incoming.begin(), incoming.end(),
                   std::back_inserter(merged));
        account.blackList = std::move(merged);
    }
    root->SetAccountData(account, false);
}

void CBuddyClientReceive::ReceivedMessageToClient(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const uint32_t type = command.GetParamU32(kParamMessageType).value;
    const uint32_t accountId = command.GetParamU32(kParamMessageAccount).value;
    const auto sender = command.GetParamU32(kParamMessageSender);
    const std::wstring name = command.GetParamString(kParamMessageName).value;
    const std::wstring text = command.GetParamString(kParamMessageText).value;
    const bool online = command.GetParamBool(kParamMessageOnline).value;
    switch (type) {
    case 1: case 2: case 3: case 4: case 7:
        return;
    case kMessageMaster:
        ReceivedMasterMessage(command);
        return;
    case kMessageHistory:
    case kMessageAddedToList: {
        if ((accountId == 0 && sender.value == 0) || text.empty() || type != kMessageAddedToList)
            return;
        AddToListQuestion question;
        {
            std::lock_guard lock(s_questionLock);
            question = s_question;
        }
        if (question)
            question(accountId, sender.value, text, command.GetParamString(kParamMessageExtra).value);
        else
            RD_LOG(LogLevel::Warning, L"BuddyClientReceive.ReceivedMessageToClient: no one asks about being added");
        return;
    }
    case kMessageBlocked:
        ShowReplacing(s_blockedBox,
                      (boost::wformat(L"%1% has added you to his blacklist.") % PartnerText(name, kMaxListNameLength)).str(),
                      L"Info");
        return;
    case kMessageOnline:
        if (sender.value == 0) {
            RD_LOG(LogLevel::Error, L"Received Online Notification: HalvornID of the sender is zero !");
            return;
        }
        // After the command at hand: restoring a session may start a connection.
        CMainThreadCall::Post(
            [partner = sender.value, online] { CRestoreSession::GetInstance().OnPartnerOnline(partner, online); });
        return;
    case kMessageJoinAnswer:
        ReceivedJoinAnswer(command);
        return;
    default:
        RD_LOG(LogLevel::Error, L"BuddyClientReceive.ReceivedMessageToClient: unknown message type " +
                                    std::to_wstring(type));
    }
}

void CBuddyClientReceive::ReceivedResetExtCommunication(const rdhelper::BCommand&)
{
    if (!ListRootInstance.Get() || !IsAccountLoggedIn())
        return;
    if (const auto settings = accountcommands::Settings())
        settings->SetValue(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, false, false,
                           rdhelper::ChangedByLogic);
    CheckExtCommunication();
}

void CBuddyClientReceive::CheckExtCommunication()
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const std::shared_ptr<rdshared::UserSettings> settings = Settings();
    if (!root || !settings || settings->GetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled))
        return;
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!link || (link->GetDestinationMask(true) & kProcessTypeMonitoring) == 0)
        return;
    if (root->HasCompanyPermission(kRightExtCommunication)) {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled, true, false,
                           rdhelper::ChangedByLogic);
        Send::RequestBuddyList();
        return;
    }
    ShowReplacing(s_noSyncBox, GetLocalizedWString(L"IDS_NO_SYNC_WITH_MANAGER"), GetLocalizedWString(L"IDS_ERROR"));
}

void CBuddyClientReceive::ReceivedRequestAddBuddy(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    BCommand request = AccountRequest(Send::kTypeAddBuddy, account);
    const uint32_t groupId = command.GetParamU32(kParamFromGroupId).value;
    request.SetParamString(Send::kParamName, command.GetParamString(kParamFromName).value);
    request.SetParamU32(Send::kParamGroupId, groupId);
    request.SetParamU32(Send::kParamPartner, command.GetParamU32(kParamFromPartner).value);
    const std::wstring password = command.GetParamString(kParamFromPassword).value;
    if (UsesGroupKeys(account)) {
        const std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption = root->GetEncryption();
        if (!encryption) {
            RD_LOG(LogLevel::Error, L"BuddyClientReceive.ReceivedRequestAddBuddy: encryption is NULL!");
            return;
        }
        try {
            const rdhelper::ByteBuffer cipher = encryption->EncryptString(groupId, password);
            request.SetParamBuffer(Send::kParamPassword, ByteArrayTuple(cipher.GetLength(), cipher.GetData()));
        } catch (const rdhelper::CEncryptionError& e) {
            // Without the password encrypted for its group the request is not made at all.
            rdhelper::LogException(L"BuddyClientReceive.ReceivedRequestAddBuddy: encryption error", e);
            return;
        }
    } else {
        Send::EncryptForGroup(request, Send::kParamPassword, password, groupId);
    }
    Send::SendRequest(request, false, nullptr);
}

void CBuddyClientReceive::ReceivedRequestAddGroup(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    BCommand request = AccountRequest(Send::kTypeAddGroup, account);
    request.SetParamString(Send::kParamGroupName, command.GetParamString(kParamFromGroupName).value);
    ByteArrayTuple key;
    if (UsesGroupKeys(account)) {
        const std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption = root->GetEncryption();
        if (!encryption) {
            RD_LOG(LogLevel::Error, L"BuddyClientReceive.ReceivedRequestAddGroup: encryption is NULL!");
            return;
        }
        try {
            const rdhelper::ByteBuffer wrapped = encryption->CreateNewGroupKey();
            key = ByteArrayTuple(wrapped.GetLength(), wrapped.GetData());
            request.SetParamBuffer(Send::kParamGroupKey, key);
        } catch (const rdhelper::CEncryptionError& e) {
            // The group is still made; the server gets it without a key.
            rdhelper::LogException(L"CBuddyClientSend::RequestAddGroup: create groupkey", e);
            key = {};
        }
    }
    // The answer imports the key for the new group's ID.
    Send::SendRequest(request, false, std::make_shared<ByteArrayTuple>(std::move(key)));
}

namespace accountcommands {
namespace {

// Sends a change of one buddy made in the account's name and registers it as pending, so that
// its answer or silence is handled like that of the user's own changes.
bool SendBuddyChange(BCommand& request, uint8_t type, uint32_t buddyId)
{
    if (!rdshared::InterProcessSharedInstance.Get()) {
        RD_LOG(LogLevel::Warning, L"BuddyClientReceive: no IPC link, request in the account's name not sent");
        return false;
    }
    // Registered before it goes, so that an answer that comes at once finds its entry; a request
    // the full table cannot wait for is not sent, and nothing reports it as made.
    uint32_t requestId = request.GetParamU32(BCommand::ParamRequestId).value;
    if (requestId == 0) {
        requestId = BCommand::NextRequestId();
        request.SetParamU32(BCommand::ParamRequestId, requestId);
    }
    if (!Receive::AddPendingChange(int32_t(requestId), type, true, buddyId, nullptr))
        return false;
    Send::SendRequestWithReply(request, {}, 0);
    return true;
}

} // namespace
} // namespace accountcommands

void CBuddyClientReceive::ReceivedRequestDeleteBuddy(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    uint32_t buddyId = command.GetParamU32(kParamFromBuddyId).value;
    BCommand request = AccountRequest(kTypeDeleteBuddy, root->GetAccountData());
    request.SetParamU32(Send::kParamBuddyId, buddyId);
    if (SendBuddyChange(request, kTypeDeleteBuddy, buddyId))
        Raise(eRemoveBuddy, &buddyId);
}

void CBuddyClientReceive::ReceivedRequestRenameBuddy(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    CBListRoot::RenameRecord record{command.GetParamU32(kParamFromBuddyId).value,
                                    command.GetParamString(kParamFromName).value, CBListRoot::kRenameBuddy};
    BCommand request = AccountRequest(Send::kTypeRenameBuddy, root->GetAccountData());
    request.SetParamU32(Send::kParamBuddyId, record.id);
    request.SetParamString(Send::kParamName, record.name);
    if (SendBuddyChange(request, Send::kTypeRenameBuddy, record.id))
        Raise(eRename, &record);
}

void CBuddyClientReceive::ReceivedRequestChangeBuddyPassword(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    const uint32_t buddyId = command.GetParamU32(kParamFromBuddyId).value;
    const uint32_t groupId = UsesGroupKeys(account) ? root->GetGroupIDByBuddyID(buddyId) : 0;
    const std::wstring password = command.GetParamString(kParamFromPassword).value;
    // One encryption for the request and the list: both hold the same password.
    ByteArrayTuple cipher = root->EncryptString(password, groupId);
    if (cipher.length == 0) {
        // The encryption has logged why; a password change without its password means nothing.
        RD_LOG(LogLevel::Error, L"BuddyClientReceive.ReceivedRequestChangeBuddyPassword: encryption failed, not sent");
        return;
    }
    BCommand request = AccountRequest(Send::kTypeChangeBuddy, account);
    request.SetParamU32(Send::kParamBuddyId, buddyId);
    request.SetParamBuffer(Send::kParamPassword, cipher);
    request.SetParamU32(Send::kParamDeliveryMode, kPasswordDeliveryMode);
    if (!SendBuddyChange(request, Send::kTypeChangeBuddy, buddyId))
        return;
    ApplyItemProperty({buddyId, CBListRoot::kPropertyPassword, std::move(cipher)});
}

void CBuddyClientReceive::ReceivedCompanyRights(const rdhelper::BCommand& command)
{
    using namespace accountcommands;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const auto rights = command.GetParamU32(kParamCompanyRights);
    if (!root || rights.length == 0)
        return;
    rdbuddytypes::tAccountProperties account = root->GetAccountData();
    if (!ForAnAccount(account, L"ReceivedCompanyRights"))
        return;
    uint32_t previous = account.companyRights;
    account.companyRights = rights.value;
    root->SetAccountData(account, false);
    Raise(eCompanyRightsUpdate, &previous);
}

void CBuddyClientReceive::ReceivedAccountSessionIdNotFound(const rdhelper::BCommand&)
{
    {
        std::lock_guard lock(s_pendingLock);
        if (m_pendingchanges.empty())
            return;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           L"CBuddyClientReceive::ReceivedAccountSessionIdNotFound: Relogin because SessionID not found");
    if (const std::shared_ptr<CBListRoot> root = ListRootInstance.Get())
        if (const auto account = root->GetAccount())
            account->Relogin();
}

void CBuddyClientReceive::ReceivedEntryList(const rdhelper::BCommand& command)
{
    rdbuddytypes::EntryList list = accountcommands::ReadEntryList(command, accountcommands::kEntryList);
    Raise(eEntryList, &list);
}

void CBuddyClientReceive::ReceivedEntryList2(const rdhelper::BCommand& command)
{
    rdbuddytypes::EntryList list = accountcommands::ReadEntryList(command, accountcommands::kEntryList2);
    Raise(eEntryList2, &list);
}

void CBuddyClientReceive::ReceivedInstantSupportData(const rdhelper::BCommand& command)
{
    const std::shared_ptr<rdhelper::InstantSupportData> data = rdhelper::InstantSupportData::FromBCommand(command);
    Raise(eInstantSupportData, data.get());
}

} // namespace rdgui
