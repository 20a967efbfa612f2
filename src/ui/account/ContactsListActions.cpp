#include "ui/account/ContactsListActions.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientResponse.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"

#include <memory>

namespace rdgui::contactslist {

namespace {

using Receive = CBuddyClientReceive;
using Send = CBuddyClientSend;

rdhelper::BCommand Request(const CBListRoot& root, uint8_t type)
{
    const rdbuddytypes::tAccountProperties account = root.GetAccountData();
    return rdhelper::BCommand(type, account.accountId, account.sessionId, account.commandToken);
}

// Nothing goes out while signed out or while the account's data is being upgraded.
std::shared_ptr<CBListRoot> SignedInRoot()
{
    std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root || root->GetLoggedInAccountID() == 0 || root->GetUpgradeAccount())
        return nullptr;
    return root;
}

uint32_t Rename(uint32_t id, const std::wstring& name, uint32_t kind)
{
    const std::shared_ptr<CBListRoot> root = SignedInRoot();
    if (!root || name.empty())
        return 0;
    const std::shared_ptr<CBListItem> item = kind == CBListRoot::kRenameGroup ? root->FindGroup(id) : root->FindBuddy(id);
    if (!item)
        return 0;
    // A refusal takes the rename back with it.
    auto previous = std::make_shared<CBListRoot::RenameRecord>(CBListRoot::RenameRecord{id, item->GetName(), kind});
    uint32_t sent = 0;
    if (kind == CBListRoot::kRenameGroup) {
        rdhelper::BCommand request = Request(*root, kTypeRenameGroup);
        request.SetParamU32(kParamGroupId, id);
        request.SetParamString(kParamGroupName, name);
        sent = Send::SendRequest(request, true, std::move(previous));
    } else {
        sent = Send::RequestRenameBuddy(id, name, std::move(previous));
    }
    if (sent == 0)
        return 0;
    CBListRoot::RenameRecord record{id, name, kind};
    if (root->RenameItem(record))
        Receive::Raise(Receive::eRename, &record);
    return sent;
}

// Digits only, spaces between groups of them allowed; 0 for anything else or an overflow.
uint32_t ParseComputerId(const std::wstring& text)
{
    uint64_t value = 0;
    bool any = false;
    for (const wchar_t c : text) {
        if (c == L' ')
            continue;
        if (c < L'0' || c > L'9')
            return 0;
        value = value * 10 + uint64_t(c - L'0');
        if (value > UINT32_MAX)
            return 0;
        any = true;
    }
    return any ? uint32_t(value) : 0;
}

} // namespace

uint32_t RenameGroup(uint32_t groupId, const std::wstring& name) { return Rename(groupId, name, CBListRoot::kRenameGroup); }

uint32_t RenameBuddy(uint32_t buddyId, const std::wstring& name) { return Rename(buddyId, name, CBListRoot::kRenameBuddy); }

uint32_t DeleteGroup(uint32_t groupId)
{
    const std::shared_ptr<CBListRoot> root = SignedInRoot();
    if (!root || !root->FindGroup(groupId))
        return 0;
    rdhelper::BCommand request = Request(*root, kTypeDeleteGroup);
    request.SetParamU32(kParamGroupId, groupId);
    const uint32_t sent = Send::SendRequest(request, true, nullptr);
    if (sent != 0)
        Receive::Raise(Receive::eRemoveGroup, &groupId);
    return sent;
}

uint32_t DeleteBuddy(uint32_t buddyId)
{
    const std::shared_ptr<CBListRoot> root = SignedInRoot();
    if (!root)
        return 0;
    const std::shared_ptr<CBListItem> buddy = root->FindBuddy(buddyId);
    if (!buddy)
        return 0;
    // The answer reports the deleted contact or computer by these IDs.
    auto deleted = std::make_shared<DeletedBuddyHolder>();
    if (buddy->GetType() == CBListItem::Contact)
        deleted->accountId = static_cast<const BListContact&>(*buddy).GetAccountID();
    else
        deleted->halvornId = buddy->GetHalvornID();
    rdhelper::BCommand request = Request(*root, kTypeDeleteBuddy);
    request.SetParamU32(kParamBuddyId, buddyId);
    const uint32_t sent = Send::SendRequest(request, true, std::move(deleted));
    if (sent != 0)
        Receive::Raise(Receive::eRemoveBuddy, &buddyId);
    return sent;
}

uint32_t AddComputer(uint32_t groupId, const std::wstring& computerId)
{
    const uint32_t halvornId = ParseComputerId(computerId);
    if (halvornId == 0) {
        RD_LOG(rdhelper::LogLevel::Warning, L"ContactsList: a computer ID must be a number; nothing added");
        return 0;
    }
    if (!SignedInRoot())
        return 0;
    Send::BuddyAddData data;
    return Send::RequestAddBuddy(halvornId, L"", 0, CBListItem::DecimalText(halvornId), L"", groupId, data, false);
}

uint32_t AddContact(uint32_t groupId, const std::wstring& accountName)
{
    if (accountName.empty() || !SignedInRoot())
        return 0;
    Send::BuddyAddData data;
    return Send::RequestAddBuddy(0, accountName, 0, accountName, L"", groupId, data, false);
}

bool TakeOutMachine(uint32_t buddyId, uint32_t sessionId)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const std::shared_ptr<BListContact> contact = root ? root->FindContactByBuddyID(buddyId) : nullptr;
    return contact && contact->RemoveChild(sessionId, CBListItem::Machine);
}

bool TakeOutBuddy(uint32_t buddyId)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return false;
    const std::shared_ptr<CBListItem> buddy = root->FindBuddy(buddyId);
    const std::shared_ptr<CBListGroup> group = buddy ? root->GetGroupByBuddyID(buddyId) : nullptr;
    return group && group->RemoveChild(buddyId, buddy->GetType());
}

bool TakeOutGroup(uint32_t groupId)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    return root && root->FindGroup(groupId) && root->RemoveChild(groupId, CBListItem::Group);
}

} // namespace rdgui::contactslist
