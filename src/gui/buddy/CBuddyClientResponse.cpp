// The account server's answers to our own requests: each is matched by its number to the pending
// entry its request left, and the request's type decides what a success or a failure does.
#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/InstantSupportData.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/U32ListParam.h"
#include "gui/account/Account.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBuddyClientResponse.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "session/HelperFuncs.h"
#include "session/IMessageBox.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace cbuddyclientresponse {
namespace {

namespace LogLevel = rdhelper::LogLevel;
using rdbuddytypes::BuddyResponse;
using Receive = CBuddyClientReceive;

constexpr uint8_t kParamRequestId = 1;
constexpr uint8_t kParamErrorId = 2;
constexpr uint8_t kParamMessageNumber = 3;
constexpr uint8_t kParamErrorText = 14;
constexpr uint8_t kParamGroupName = 10;
constexpr uint8_t kParamBuddyId = 18;
constexpr uint8_t kParamSessionId = 22;
constexpr uint8_t kParamFlag80 = 80;
// The group-information answer: the group's ID and its wrapped key.
constexpr uint8_t kParamFoundGroupId = 200;
constexpr uint8_t kParamFoundGroupKey = 201;
// Public keys: one account's (its ID and packed key), the company's (its key and ID), and the
// members' (their IDs packed four bytes each, their keys as a list).
constexpr uint8_t kParamPublicKeyId = 200;
constexpr uint8_t kParamPublicKey = 201;
constexpr uint8_t kParamCompanyKeyId = 202;
constexpr uint8_t kParamMemberIds = 201;
constexpr uint8_t kParamMemberKeys = 202;
// The IDs the server gave an item.
constexpr uint8_t kParamItemBuddyId = 18;
constexpr uint8_t kParamItemGroupId = 17;

// Request types whose senders are not the list's own request operations; those without a name
// are written as their numbers.
namespace RequestType {
constexpr uint8_t kDeleteBuddy = 7;
constexpr uint8_t kListBuddies = 8;
constexpr uint8_t kMoveBuddy = 11;
constexpr uint8_t kRenameGroup = 12;
constexpr uint8_t kDeleteGroup = 14;
constexpr uint8_t kEntryList = 85;
constexpr uint8_t kAccountPublicKey = 94;
constexpr uint8_t kUpgradeAccountKeys = 102;
constexpr uint8_t kUpgradeBuddy = 103;
constexpr uint8_t kUpgradeGroup = 104;
constexpr uint8_t kRelogin = 105;
constexpr uint8_t kCompanyPublicKey = 108;
constexpr uint8_t kEntryList2 = 120;
constexpr uint8_t kCompanyMemberKeys = 128;
constexpr uint8_t kItemIds = 149;
} // namespace RequestType

void RaiseResponse(BuddyResponse& response) { Receive::Raise(Receive::eAccountResponse, &response); }

// The box of the latest refusal. A newer one closes it first: the server refuses the changes it
// has this client make as often as it likes, and must not pile boxes up.
std::weak_ptr<rdshared::IMessageBox> s_errorBox;

void ShowErrorBox(const std::wstring& text)
{
    if (const std::shared_ptr<rdshared::IMessageBox> older = s_errorBox.lock(); older && older->IsShown())
        older->Close();
    s_errorBox = ShowOkMessageBox(MessageBoxHandlerInstance.Get(), text, GetLocalizedWString(L"IDS_ERROR"));
}

// The list asked for again keeps the names of the items the tree holds, so a rename that the
// interface showed at once is taken back here: its request left the old name as its holder.
void UndoRename(const std::shared_ptr<void>& holder)
{
    const auto root = ListRootInstance.Get();
    if (!holder || !root)
        return;
    CBListRoot::RenameRecord record = *std::static_pointer_cast<CBListRoot::RenameRecord>(holder);
    if (root->RenameItem(record))
        CBuddyClientReceive::Raise(CBuddyClientReceive::eRename, &record);
}

// The list is asked for again before the box, so that the tree returns to the server's state.
void ResyncAndShowErrorBox(const std::wstring& text)
{
    CBuddyClientSend::RequestBuddyList();
    ShowErrorBox(text);
}

// The server's text is cut and kept to one line: it must not write lines of its own.
void LogFailure(const wchar_t* format, const BuddyResponse& response)
{
    RD_LOG(LogLevel::Error,
           boost::wformat(format) % response.errorId %
               rdclientbase::HelperFuncs::LogField(response.errorText, rdguibackend::ErrorCode::kMaxLoggedMessageLength));
}

template <typename Callback>
std::shared_ptr<Callback> CallbackOf(const std::shared_ptr<void>& handler)
{
    auto callback = std::static_pointer_cast<Callback>(handler);
    return callback && *callback ? callback : nullptr;
}

void ReceivedCreateInstantSupportResponse(const rdhelper::BCommand& command, BuddyResponse& response,
                                          const std::shared_ptr<void>& handler)
{
    uint32_t caseId = 0;
    if (response.errorId == 0)
        caseId = command.GetParamU32(CBuddyClientSend::kParamItem).value;
    else
        LogFailure(L"CBuddyClientReceive::ReceivedCreateInstantSupportResponse: failed with error %1% ('%2%')",
                   response);
    if (const auto callback = CallbackOf<CBuddyClientSend::CreateCaseCallback>(handler))
        (*callback)(response, caseId);
}

void ReceivedQueryInstantSupportResponse(const rdhelper::BCommand& command, BuddyResponse& response,
                                         const std::shared_ptr<void>& handler)
{
    std::shared_ptr<rdhelper::InstantSupportData> data;
    if (response.errorId == 0) {
        data = rdhelper::InstantSupportData::FromBCommand(command);
    } else {
        LogFailure(L"CBuddyClientReceive::ReceivedQueryInstantSupportResponse: failed with error %1% ('%2%')",
                   response);
        data = std::make_shared<rdhelper::InstantSupportData>();
    }
    if (const auto callback = CallbackOf<CBuddyClientSend::InstantSupportCallback>(handler))
        (*callback)(response, *data);
    else
        Receive::Raise(Receive::eInstantSupportData, data.get());
}

void ReceivedGroupInformationForGroupNameResponse(const rdhelper::BCommand& command, const BuddyResponse& response,
                                                  const std::shared_ptr<void>& handler)
{
    const auto callback = CallbackOf<CBuddyClientSend::GroupInfoCallback>(handler);
    const auto answer = [&](const CBuddyClientSend::GroupInfoForGroupName& info, bool keyAtHand) {
        if (callback)
            (*callback)(response, info, keyAtHand);
    };
    CBuddyClientSend::GroupInfoForGroupName info;
    if (response.errorId != 0) {
        LogFailure(L"CBuddyClientReceive::ReceivedGroupInformationForGroupNameResponse: failed with error %1% ('%2%')",
                   response);
        answer(info, false);
        return;
    }
    info.groupId = command.GetParamU32(kParamFoundGroupId).value;
    // No such group: the caller goes on to make one.
    if (info.groupId == 0) {
        answer(info, false);
        return;
    }
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption = root ? root->GetEncryption() : nullptr;
    if (!encryption) {
        answer(info, false);
        return;
    }
    const rdhelper::ByteArrayTuple key = command.GetParam(kParamFoundGroupKey);
    rdhelper::ByteBuffer wrapped;
    try {
        if (key.length != 0)
            encryption->SetGroupKey(info.groupId, rdhelper::ByteBuffer(key.data, key.length, true));
        else
            wrapped = encryption->CreateGroupKey(info.groupId);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CBuddyClientReceive::ReceivedGroupInformationForGroupNameResponse: ", e);
        answer(info, false);
        return;
    }
    if (key.length != 0) {
        answer(info, true);
        return;
    }
    // The group had no key: the one made here goes to the server, whose answer completes. A request
    // that cannot wait is not sent, and the caller hears at once.
    const uint32_t sent = CBuddyClientSend::RequestSetGroupKey(
        info.groupId, rdhelper::ByteArrayTuple(wrapped.GetLength(), wrapped.GetData()),
        [callback, response, info](bool stored) {
            if (callback)
                (*callback)(response, info, stored);
        });
    if (sent == 0)
        answer(info, false);
}

void ReceivedDeleteBuddy(const std::shared_ptr<void>& handler)
{
    if (const auto deleted = std::static_pointer_cast<DeletedBuddyHolder>(handler))
        Receive::NotifyItemDeleted(deleted->accountId, deleted->halvornId);
}

void ReceivedAccountPublicKey(const rdhelper::BCommand& command)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const auto encryption = root ? root->GetEncryption() : nullptr;
    if (!encryption)
        return;
    const rdhelper::ByteArrayTuple key = command.GetParam(kParamPublicKey);
    try {
        encryption->AddPublicKey(command.GetParamU32(kParamPublicKeyId).value,
                                 rdhelper::ByteBuffer(key.data, key.length, true));
    } catch (const rdhelper::CEncryptionError& e) {
        rdhelper::LogException(L"CBuddyClientReceive::ReceivedAccountPublicKey: import public key: ", e);
    }
}

void UpgradeAnswerReceived(const BuddyResponse& response)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (const auto upgrade = root ? root->GetUpgradeAccount() : nullptr)
        upgrade->AnswerReceived(response);
}

void RequestRelogin()
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (const auto account = root ? root->GetAccount() : nullptr)
        account->Relogin();
}

void ReceivedCompanyPublicKey(const rdhelper::BCommand& command, const BuddyResponse& response,
                              const std::shared_ptr<void>& handler)
{
    const auto callback = CallbackOf<CompanyPublicKeyCallback>(handler);
    if (response.errorId != 0) {
        LogFailure(L"CBuddyClientReceive::ReceivedAccountResponse: CompanyRequestPublicKey failed with error %1% ('%2%')",
                   response);
        if (callback)
            (*callback)(false, 0, rdhelper::ByteBuffer());
        return;
    }
    const rdhelper::ByteArrayTuple key = command.GetParam(kParamPublicKey);
    if (callback)
        (*callback)(true, command.GetParamU32(kParamCompanyKeyId).value, rdhelper::ByteBuffer(key.data, key.length, true));
}

void ReceivedCompanyMemberPublicKeys(const rdhelper::BCommand& command, const BuddyResponse& response,
                                     const std::shared_ptr<void>& handler)
{
    const auto callback = CallbackOf<CompanyMemberKeysCallback>(handler);
    std::vector<MemberPublicKey> members;
    bool success = response.errorId == 0;
    if (!success) {
        LogFailure(L"CBuddyClientReceive::ReceivedAccountResponse: CompanyRequestMemberPublicKeys failed with error "
                   L"%1% ('%2%')",
                   response);
    } else {
        const std::vector<uint32_t> ids = rdencrypt::ReadU32ListParam(command, kParamMemberIds);
        const std::vector<rdhelper::ByteArrayTuple> keys = command.GetParamVectorOfByteArray(kParamMemberKeys).value;
        // A key without its member, or a member without its key, would pair the rest wrongly.
        success = ids.size() == keys.size();
        if (success) {
            members.reserve(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i)
                members.push_back({ids[i], rdhelper::ByteBuffer(keys[i].data, keys[i].length, true)});
        }
    }
    if (callback)
        (*callback)(success, members);
}

void ReceivedItemIdsResponse(const rdhelper::BCommand& command, bool success, const std::shared_ptr<void>& handler)
{
    const std::pair<uint32_t, uint32_t> ids =
        success ? std::pair{command.GetParamU32(kParamItemBuddyId).value, command.GetParamU32(kParamItemGroupId).value}
                : std::pair<uint32_t, uint32_t>{0, 0};
    if (const auto callback = CallbackOf<ItemIdsCallback>(handler))
        (*callback)(success, ids);
}

void LogUnknownType(uint8_t type, bool success)
{
    RD_LOG(LogLevel::Error, (success ? L"BuddyClientReceive.HandleResponse.OK: unknown request type "
                                     : L"BuddyClientReceive.HandleResponse.Error: unknown request type ") +
                                std::to_wstring(unsigned(type)));
}

} // namespace
} // namespace cbuddyclientresponse

void CBuddyClientReceive::ApplyServerMessageText(rdbuddytypes::BuddyResponse& response, bool hasMessageNumber)
{
    response.errorText = ServerMessageText(
        hasMessageNumber ? std::optional<uint32_t>(response.messageNumber) : std::nullopt, response.errorText);
}

void CBuddyClientReceive::ReceivedAccountResponse(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientresponse;
    if (!ListRootInstance.Get())
        return;
    BuddyResponse response;
    response.requestId = command.GetParamU32(kParamRequestId).value;
    response.errorId = command.GetParamU32(kParamErrorId).value;
    response.errorText = command.GetParamString(kParamErrorText).value;
    const auto messageNumber = command.GetParamU32(kParamMessageNumber);
    response.messageNumber = messageNumber.value;
    ApplyServerMessageText(response, messageNumber.length == 4);

    // The last entry taken stops the timer and ends the waiting state before the answer's events.
    const std::optional<PendingChange> change = TakePendingChange(int32_t(response.requestId));
    if (!change) {
        RD_LOG(LogLevel::Verbose,
               boost::wformat(L"BuddyClientReceive.ReceivedAccountResponse: request ID %1% not found in m_pendingchanges") %
                   response.requestId);
        return;
    }
    const uint8_t type = change->commandType;
    response.commandType = type;
    const bool success = response.errorId == 0;

    switch (type) {
    case CBuddyClientSend::kTypeAddBuddy:
        if (success) {
            UpdateBuddylist(command, false, true);
            RaiseResponse(response);
        } else {
            ShowErrorBox(response.errorText);
        }
        break;
    case RequestType::kDeleteBuddy:
        if (success) {
            ReceivedDeleteBuddy(change->handler);
            RaiseResponse(response);
        } else {
            ResyncAndShowErrorBox(response.errorText);
        }
        break;
    case RequestType::kListBuddies:
        if (success) {
            LogUnknownType(type, true);
        } else {
            RaiseResponse(response);
            ShowErrorBox(response.errorText + L"\n\n" + GetLocalizedWString(L"IDS_BUDDY_SIGNINAGAIN"));
        }
        break;
    case CBuddyClientSend::kTypeAddGroup:
        if (success) {
            ReceivedAddGroupResponse(command, change->handler);
            RaiseResponse(response);
        } else {
            ShowErrorBox(response.errorText);
        }
        break;
    case RequestType::kMoveBuddy:
    case RequestType::kRenameGroup:
    case RequestType::kDeleteGroup:
    case 70:
    case 83:
        // A refusal puts the tree back to the server's state.
        if (!success) {
            if (type == RequestType::kRenameGroup)
                UndoRename(change->handler);
            ResyncAndShowErrorBox(response.errorText);
        }
        break;
    case CBuddyClientSend::kTypeRenameBuddy:
    case CBuddyClientSend::kTypeChangeBuddy:
        if (success) {
            RaiseResponse(response);
        } else {
            if (type == CBuddyClientSend::kTypeRenameBuddy)
                UndoRename(change->handler);
            ResyncAndShowErrorBox(response.errorText);
        }
        break;
    case CBuddyClientSend::kTypeChangeAccount:
        RaiseResponse(response);
        if (success) {
            bool waiting = !GetPendingChanges().empty();
            Raise(eWaitForResponse, &waiting);
        } else {
            ShowErrorBox(response.errorText);
        }
        break;
    case CBuddyClientSend::kTypeBuddyList:
        if (!success)
            LogUnknownType(type, false);
        break;
    case 31:
        if (success || change->showBox)
            RaiseResponse(response);
        break;
    case 54:
    case CBuddyClientSend::kTypeClearMachineBlackList:
        if (!success)
            ShowErrorBox(response.errorText);
        RaiseResponse(response);
        break;
    case CBuddyClientSend::kTypeTemporaryLogin:
        if (success) {
            ReceivedTemporaryPartnerForAccount(command);
            RaiseResponse(response);
        } else {
            LogUnknownType(type, false);
        }
        break;
    case CBuddyClientSend::kTypeTemporaryDisplayName:
        if (success)
            RaiseResponse(response);
        else
            LogUnknownType(type, false);
        break;
    case 78:
        if (success)
            Raise(eNotificationsChanged, nullptr);
        else
            LogUnknownType(type, false);
        break;
    case 84:
        if (!success)
            LogUnknownType(type, false);
        break;
    case RequestType::kEntryList:
    case RequestType::kEntryList2:
        // The answer carries its list as the server's own push of the same type does.
        if (success)
            Dispatch(type == RequestType::kEntryList ? Operation::EntryList : Operation::EntryList2,
                     std::make_shared<rdhelper::BCommand>(command));
        else
            ResyncAndShowErrorBox(response.errorText);
        break;
    case 87:
        if (!success)
            ShowErrorBox(response.errorText);
        break;
    case CBuddyClientSend::kTypeSetGroupKey:
        if (const auto callback = CallbackOf<CBuddyClientSend::GroupKeyCallback>(change->handler))
            (*callback)(success);
        break;
    case RequestType::kAccountPublicKey:
        if (success) {
            ReceivedAccountPublicKey(command);
            Raise(eAccountPKReceived, nullptr);
        }
        break;
    case RequestType::kUpgradeAccountKeys:
    case RequestType::kUpgradeBuddy:
    case RequestType::kUpgradeGroup:
        UpgradeAnswerReceived(response);
        break;
    case RequestType::kRelogin:
        RequestRelogin();
        break;
    case RequestType::kCompanyPublicKey:
        ReceivedCompanyPublicKey(command, response, change->handler);
        break;
    case RequestType::kCompanyMemberKeys:
        ReceivedCompanyMemberPublicKeys(command, response, change->handler);
        break;
    case CBuddyClientSend::kTypeCreateInstantSupport:
        ReceivedCreateInstantSupportResponse(command, response, change->handler);
        break;
    case CBuddyClientSend::kTypeQueryInstantSupport:
        ReceivedQueryInstantSupportResponse(command, response, change->handler);
        break;
    case CBuddyClientSend::kTypeModifyInstantSupport:
        if (!success)
            LogFailure(
                L"CBuddyClientReceive::ReceivedAccountResponse: ModifyInstantSupport failed with error %1% ('%2%')",
                response);
        break;
    case RequestType::kItemIds:
        ReceivedItemIdsResponse(command, success, change->handler);
        break;
    case CBuddyClientSend::kTypeGroupInfoForGroupName:
        ReceivedGroupInformationForGroupNameResponse(command, response, change->handler);
        break;
    default:
        LogUnknownType(type, success);
        break;
    }
    if (!success && type != RequestType::kItemIds && type != CBuddyClientSend::kTypeGroupInfoForGroupName)
        RD_LOG(LogLevel::Error,
               boost::wformat(L"RequestFailed: request type: %1% requestId: %2% errorID: %3% errorText: %4%") %
                   unsigned(type) % response.requestId % response.errorId %
                   rdclientbase::HelperFuncs::LogField(response.errorText,
                                                       rdguibackend::ErrorCode::kMaxLoggedMessageLength));
}

void CBuddyClientReceive::ReceivedAddGroupResponse(const rdhelper::BCommand& command,
                                                   const std::shared_ptr<void>& holder)
{
    using namespace cbuddyclientresponse;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    tGroupRecord record;
    record.groupId = command.GetParamU32(kParamGroupId).value;
    const auto key = std::static_pointer_cast<rdhelper::ByteArrayTuple>(holder);
    if ((root->GetAccountFlags() & CBListRoot::kAccountFlagGroupKeys) != 0 && key && key->length != 0)
        if (const auto encryption = root->GetEncryption()) {
            try {
                encryption->SetGroupKey(record.groupId, rdhelper::ByteBuffer(key->data, key->length, true));
            } catch (const rdhelper::CEncryptionError& e) {
                rdhelper::LogException(L"CBuddyClientReceive::ReceivedAddGroupResponse: adding groupkey:", e);
            }
        }
    record.name = ListName(command.GetParamString(kParamGroupName).value);
    record.flag80 = command.GetParamBool(kParamFlag80).value;
    root->AddGroup(record);
    Raise(eInsertGroup, &record);
}

void CBuddyClientReceive::ReceivedTemporaryPartnerForAccount(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientresponse;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    rdbuddytypes::tAccountProperties account;
    account.accountId = command.GetParamU32(kParamAccountId).value;
    root->SetAccountData(account);
    TemporaryPartnerForAccount answer{account.accountId, command.GetParamU32(kParamSessionId).value,
                                      command.GetParamU32(kParamBuddyId).value};
    Raise(eTemporaryPartnerForAccountAnswer, &answer);
    UpdateBuddylist(command, true, false);
}

} // namespace rdgui
