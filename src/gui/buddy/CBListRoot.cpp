#include "gui/buddy/CBListRoot.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/LegacyMeetingPassword.h"
#include "crypto/StoredBytesAES.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/BuddyListLog.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListIndex.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcBuddyCommandHandler.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <utility>
#include <vector>

namespace rdgui {

using rdhelper::ByteArrayTuple;
namespace LogLevel = rdhelper::LogLevel;

namespace cblistroot {
namespace {

// The server's data reaches most of these lines: through the list update's limiter when one runs.
void LogMissing(const boost::wformat& text) { LogListError(text.str()); }
void LogMissing(const std::wstring& text) { LogListError(text); }

std::wstring LowerCase(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

template <class Item>
std::shared_ptr<Item> As(const std::shared_ptr<CBListItem>& item, uint32_t type)
{
    return item && item->GetType() == type ? std::static_pointer_cast<Item>(item) : nullptr;
}

std::shared_ptr<CBListGroup> AsGroup(const std::shared_ptr<CBListItem>& item)
{
    return As<CBListGroup>(item, CBListItem::Group);
}

} // namespace
} // namespace cblistroot

using cblistroot::AsGroup;
using cblistroot::LogMissing;

CBListRoot::CBListRoot(uint32_t maxItems) : CBListItem(0, std::wstring(), true), m_maxItems(maxItems)
{
    m_liveCount = std::make_shared<std::atomic<uint32_t>>(0);
    m_index = std::make_unique<CBListIndex>(m_liveCount);
    RD_LOG(LogLevel::Verbose, L"CBListRoot::CBListRoot");
}

// The index goes first, so that the tree's teardown lets go of the last reference to each
// item's ownership record as it destroys the item. The arena keeps every freed block until its
// own end, when it frees them all at once.
CBListRoot::~CBListRoot()
{
    WipePassword(m_password);
    const CBListArena::WholeListGoes wholeList(*m_arena);
    m_index->Clear();
    Clear();
}

void CBListRoot::AttachIpcHandler(const std::shared_ptr<CBListRoot>& root)
{
    RD_LOG(LogLevel::Verbose, L"CBListRoot::AttachIpcHandler");
    const std::shared_ptr<InterProcessGUI> link = InterProcessGUIInstance.Get();
    if (!root || !link)
        return;
    auto handler = IpcBuddyCommandHandler::Create(link, root);
    std::lock_guard lock(root->m_lock);
    root->m_ipcHandler = std::move(handler);
}

std::shared_ptr<IpcBuddyCommandHandler> CBListRoot::GetIpcHandler() const
{
    std::lock_guard lock(m_lock);
    return m_ipcHandler;
}

// The account record

uint32_t CBListRoot::GetLoggedInAccountID() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountId;
}

uint32_t CBListRoot::GetAccountValue() const
{
    std::lock_guard lock(m_lock);
    return m_accountValue;
}

uint32_t CBListRoot::GetAccountFlags() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountFlags;
}

std::wstring CBListRoot::GetAccountName() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountName;
}

void CBListRoot::SetLoggedInAccount(uint32_t accountId, uint32_t accountValue, uint32_t flags, std::wstring name)
{
    std::lock_guard lock(m_lock);
    m_account.accountId = accountId;
    m_accountValue = accountValue;
    m_account.accountFlags = flags;
    m_account.accountName = std::move(name);
}

rdbuddytypes::tAccountProperties CBListRoot::GetAccountData() const
{
    std::lock_guard lock(m_lock);
    return m_account;
}

namespace cblistroot {
namespace {

bool ByCharacterCode(const std::wstring& a, const std::wstring& b) { return a < b; }

void SetUserSetting(const wchar_t* key, const rdhelper::PropertyValue& value)
{
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
}

std::mutex g_noticesLock;
AccountSessionNotices g_notices;

AccountSessionNotices Notices()
{
    std::lock_guard lock(g_noticesLock);
    return g_notices;
}

} // namespace
} // namespace cblistroot

void SetAccountSessionNotices(AccountSessionNotices notices)
{
    std::lock_guard lock(cblistroot::g_noticesLock);
    cblistroot::g_notices = std::move(notices);
}

bool CBListRoot::SetAccountData(const rdbuddytypes::tAccountProperties& account, bool notify)
{
    if (notify)
        return SendAccountChanges(account) != 0;
    rdbuddytypes::tAccountProperties stored = account;
    std::sort(stored.blackList.begin(), stored.blackList.end(), cblistroot::ByCharacterCode);
    {
        std::lock_guard lock(m_lock);
        m_account = std::move(stored);
    }
    cblistroot::SetUserSetting(rdshared::UserSettingsKeys::BuddyDisplayName, GetAccountDisplayText());
    return false;
}

uint32_t CBListRoot::SendAccountChanges(const rdbuddytypes::tAccountProperties& account)
{
    const rdbuddytypes::tAccountProperties stored = GetAccountData();
    const std::wstring* displayName = account.displayName != stored.displayName ? &account.displayName : nullptr;
    const std::wstring* eMail = account.eMailAccount != stored.eMailAccount ? &account.eMailAccount : nullptr;
    const std::shared_ptr<rdbuddytypes::AccountOptions>* options =
        stored.accountOptions && stored.accountOptions->IsModified() ? &account.accountOptions : nullptr;
    std::vector<std::wstring> added;
    std::vector<std::wstring> removed;
    if (account.blackList != stored.blackList) {
        std::vector<std::wstring> wanted = account.blackList;
        std::vector<std::wstring> held = stored.blackList;
        std::sort(wanted.begin(), wanted.end(), cblistroot::ByCharacterCode);
        std::sort(held.begin(), held.end(), cblistroot::ByCharacterCode);
        std::set_difference(wanted.begin(), wanted.end(), held.begin(), held.end(), std::back_inserter(added),
                            cblistroot::ByCharacterCode);
        std::set_difference(held.begin(), held.end(), wanted.begin(), wanted.end(), std::back_inserter(removed),
                            cblistroot::ByCharacterCode);
    }
    const std::string* pictureUrl =
        account.accountPictureUrl != stored.accountPictureUrl ? &account.accountPictureUrl : nullptr;
    if (!displayName && !eMail && !options && added.empty() && removed.empty() && !pictureUrl)
        return 0;

    DropAccountChangeConfirmation();
    // The change is stored as sent once the server confirms it; a refusal leaves the record. Only
    // the answer to this change's own request counts: an earlier change's late answer must not
    // store this one. Only the fields it sent are stored, onto the record as it then stands: a new
    // session, token or company rights that came meanwhile stay. The slot dies with the root.
    const auto number = std::make_shared<std::atomic<uint32_t>>(0);
    const std::weak_ptr<CBListItem> weak = weak_from_this();
    const bool sentDisplayName = displayName != nullptr;
    const bool sentEMail = eMail != nullptr;
    const bool sentOptions = options != nullptr;
    const bool sentBlackList = !added.empty() || !removed.empty();
    const bool sentPicture = pictureUrl != nullptr;
    CBuddyClientReceive::Signal::slot_type confirmation(
        [this, weak, number, record = account, sentDisplayName, sentEMail, sentOptions, sentBlackList,
         sentPicture](CBuddyClientReceive::eCmd event, void* payload) {
            if (event != CBuddyClientReceive::eAccountResponse || !payload)
                return;
            const auto& response = *static_cast<const rdbuddytypes::BuddyResponse*>(payload);
            if (response.commandType != CBuddyClientSend::kTypeChangeAccount || response.requestId != number->load() ||
                weak.expired())
                return;
            DropAccountChangeConfirmation();
            if (response.errorId != 0)
                return;
            {
                std::lock_guard lock(m_lock);
                if (sentDisplayName)
                    m_account.displayName = record.displayName;
                if (sentEMail)
                    m_account.eMailAccount = record.eMailAccount;
                if (sentOptions)
                    m_account.accountOptions = record.accountOptions;
                if (sentBlackList)
                    m_account.blackList = record.blackList;
                if (sentPicture)
                    m_account.accountPictureUrl = record.accountPictureUrl;
            }
            cblistroot::SetUserSetting(rdshared::UserSettingsKeys::BuddyDisplayName, GetAccountDisplayText());
        });
    confirmation.track_foreign(weak);
    auto connection = std::make_unique<boost::signals2::connection>(s_BuddyCommandReceived.connect(confirmation));
    {
        std::lock_guard lock(m_lock);
        m_accountDataChange = std::move(connection);
    }
    // The answer comes through the main thread's queue, after the number is known.
    number->store(CBuddyClientSend::RequestChangeAccountData(displayName, eMail, options,
                                                             added.empty() ? nullptr : &added,
                                                             removed.empty() ? nullptr : &removed, pictureUrl));
    return number->load();
}

void CBListRoot::DropAccountChangeConfirmation()
{
    std::unique_ptr<boost::signals2::connection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = std::move(m_accountDataChange);
    }
    if (connection)
        connection->disconnect();
}

uint32_t CBListRoot::GetCompanyID() const
{
    std::lock_guard lock(m_lock);
    return m_account.companyId;
}

bool CBListRoot::HasCompanyPermission(uint32_t mask) const
{
    std::lock_guard lock(m_lock);
    return m_account.companyId == 0 || (m_account.companyRights & mask) == mask;
}

std::wstring CBListRoot::GetAccountDisplayText() const
{
    std::lock_guard lock(m_lock);
    return m_account.displayName.empty() ? m_account.accountName : m_account.displayName;
}

void CBListRoot::OnLoggedIn(const rdhelper::BCommand& loginResponse,
                            const std::shared_ptr<rdguibackend::Detail::Account>& account,
                            const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& sessionData,
                            const std::wstring& password)
{
    if (!account || !sessionData)
        return;
    {
        std::lock_guard lock(m_lock);
        m_accountObject = account;
        m_account.commandToken = sessionData->sessionToken;
    }
    SetAccountPassword(password);
    SetEncryption(sessionData->encryption);
    CBuddyClientReceive::ReceivedLoginResponse(loginResponse);
    CheckComputers();
    if (const auto notices = cblistroot::Notices(); notices.signedIn)
        notices.signedIn(sessionData);
    cblistroot::SetUserSetting(rdshared::UserSettingsKeys::BuddyLoginState, true);
}

void CBListRoot::UpdateExpandedGroupsOnMaster() { CBuddyClientSend::UpdateExpandedGroups(); }

void CBListRoot::OnLoggedOut()
{
    if (const auto notices = cblistroot::Notices(); notices.signedOut)
        notices.signedOut();
    SetEncryption(nullptr);
    SetUpgradeAccount(nullptr);
    ClearList();
    // The requests still waiting, and with them the confirmation of an account change, go too.
    CBuddyClientReceive::ResetPendingChanges();
    DropAccountChangeConfirmation();
    SetAccountData(rdbuddytypes::tAccountProperties{});
    {
        std::lock_guard lock(m_lock);
        m_accountObject.reset();
        m_accountValue = 0;
        WipePassword(m_password);
        m_legacyMeetingKey.reset();
    }
    cblistroot::SetUserSetting(rdshared::UserSettingsKeys::BuddyLoginState, false);
}

void CBListRoot::SetAccountPassword(const std::wstring& password)
{
    auto legacyKey = password.empty() ? nullptr : rdencrypt::LegacyMeetingPasswordKey::Derive(password);
    std::lock_guard lock(m_lock);
    WipePassword(m_password);
    m_password = password;
    m_legacyMeetingKey = std::move(legacyKey);
}

std::shared_ptr<const rdencrypt::LegacyMeetingPasswordKey> CBListRoot::GetLegacyMeetingKey() const
{
    std::lock_guard lock(m_lock);
    return m_legacyMeetingKey;
}

std::wstring CBListRoot::GetAccountPassword() const
{
    std::lock_guard lock(m_lock);
    return m_password;
}

std::shared_ptr<rdguibackend::Detail::Account> CBListRoot::GetAccount() const
{
    std::lock_guard lock(m_lock);
    return m_accountObject.lock();
}

std::string CBListRoot::GetAccountPictureURL() const
{
    std::lock_guard lock(m_lock);
    return m_account.accountPictureUrl;
}

void CBListRoot::SetAccountPictureURL(std::string url)
{
    std::lock_guard lock(m_lock);
    m_account.accountPictureUrl = std::move(url);
}

std::wstring CBListRoot::GetBuddyDisplayName(uint32_t accountId, const std::wstring& fallback) const
{
    std::wstring name;
    if (rdhelper::IsFullVersionModule())
        if (const auto contact = FindContact(accountId))
            name = contact->GetDisplayName();
    if (!name.empty())
        return name;
    return fallback.empty() ? std::wstring(kUnknownUser) : fallback;
}

std::shared_ptr<rdencrypt::BuddyDataEncryption> CBListRoot::GetEncryption() const { return std::atomic_load(&m_encryption); }

void CBListRoot::SetEncryption(std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption)
{
    std::atomic_store(&m_encryption, std::move(encryption));
}

std::shared_ptr<UpgradeAccount> CBListRoot::GetUpgradeAccount() const { return std::atomic_load(&m_upgrade); }

void CBListRoot::SetUpgradeAccount(std::shared_ptr<UpgradeAccount> upgrade)
{
    std::atomic_store(&m_upgrade, std::move(upgrade));
}

// Lookups: the root's read lock is held while each group takes its own.

void CBListRoot::AddChild(const std::shared_ptr<CBListGroup>& group) { AppendChild(group); }

std::shared_ptr<CBListGroup> CBListRoot::FindGroup(uint32_t groupId) const { return m_index->FindGroup(groupId); }

std::shared_ptr<CBListItem> CBListRoot::FindBuddy(uint32_t buddyId) const { return m_index->FindBuddy(buddyId).item; }

std::shared_ptr<BListContact> CBListRoot::FindContactByBuddyID(uint32_t buddyId) const
{
    return cblistroot::As<BListContact>(FindBuddy(buddyId), Contact);
}

std::shared_ptr<BListComputer> CBListRoot::FindComputerByBuddyID(uint32_t buddyId) const
{
    return cblistroot::As<BListComputer>(FindBuddy(buddyId), Computer);
}

std::shared_ptr<BListContact> CBListRoot::FindContact(uint32_t accountId) const
{
    const auto found = m_index->ContactsByAccountID(accountId);
    if (found.size() > 1)
        return WalkContact(accountId);
    return found.empty() ? nullptr : std::static_pointer_cast<BListContact>(found.front().item);
}

std::shared_ptr<BListComputer> CBListRoot::FindComputerByHalvornID(uint32_t halvornId, bool onlyFlagged) const
{
    auto found = m_index->ComputersByHalvornID(halvornId);
    if (onlyFlagged)
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const CBListIndex::Buddy& buddy) { return !buddy.group->GetFlag80(); }),
                    found.end());
    if (found.size() > 1)
        return WalkComputerByHalvornID(halvornId, onlyFlagged);
    return found.empty() ? nullptr : std::static_pointer_cast<BListComputer>(found.front().item);
}

std::shared_ptr<BListContact> CBListRoot::FindContactByMachineHalvornID(uint32_t halvornId, bool onlyFlagged) const
{
    CBListIndex::BuddyList contacts;
    for (const CBListIndex::Machine& machine : m_index->MachinesByHalvornID(halvornId)) {
        CBListIndex::Buddy contact = m_index->FindBuddy(machine.contactBuddyId);
        if (!contact.item || contact.item->GetType() != Contact || (onlyFlagged && !contact.group->GetFlag80()))
            continue;
        if (contacts.empty() || contacts.front().item != contact.item)
            contacts.push_back(std::move(contact));
    }
    if (contacts.size() > 1)
        return WalkContactByMachineHalvornID(halvornId, onlyFlagged);
    return contacts.empty() ? nullptr : std::static_pointer_cast<BListContact>(contacts.front().item);
}

std::shared_ptr<CBListMachine> CBListRoot::FindIndexedMachine(uint32_t halvornId) const
{
    const auto found = m_index->MachinesByHalvornID(halvornId);
    if (found.size() > 1)
        return std::static_pointer_cast<CBListMachine>(FindMachineByHalvornID(halvornId));
    return found.empty() ? nullptr : found.front().machine;
}

std::shared_ptr<BListContact> CBListRoot::WalkContact(uint32_t accountId) const
{
    std::shared_ptr<CBListItem> found;
    FindChild([&](const std::shared_ptr<CBListItem>& child) {
        const auto group = AsGroup(child);
        return group && (found = group->FindContactByAccountID(accountId)) != nullptr;
    });
    return cblistroot::As<BListContact>(found, Contact);
}

std::shared_ptr<BListComputer> CBListRoot::WalkComputerByHalvornID(uint32_t halvornId, bool onlyFlagged) const
{
    std::shared_ptr<CBListItem> found;
    FindChild([&](const std::shared_ptr<CBListItem>& child) {
        const auto group = AsGroup(child);
        return group && (!onlyFlagged || group->GetFlag80()) &&
               (found = group->FindComputerByHalvornID(halvornId)) != nullptr;
    });
    return cblistroot::As<BListComputer>(found, Computer);
}

std::shared_ptr<BListContact> CBListRoot::WalkContactByMachineHalvornID(uint32_t halvornId, bool onlyFlagged) const
{
    std::shared_ptr<CBListItem> found;
    FindChild([&](const std::shared_ptr<CBListItem>& child) {
        const auto group = AsGroup(child);
        return group && (!onlyFlagged || group->GetFlag80()) &&
               (found = group->FindContactByMachineHalvornID(halvornId)) != nullptr;
    });
    return cblistroot::As<BListContact>(found, Contact);
}

std::shared_ptr<CBListGroup> CBListRoot::GetGroupByBuddyID(uint32_t buddyId) const
{
    auto group = m_index->FindBuddy(buddyId).group;
    if (!group)
        LogMissing(L"BListRoot.GetGroupByBuddyID: Group not found for buddy ID " + std::to_wstring(buddyId));
    return group;
}

uint32_t CBListRoot::GetGroupIDByBuddyID(uint32_t buddyId) const
{
    const auto group = GetGroupByBuddyID(buddyId);
    return group ? group->GetID() : 0;
}

// Names compare case-blind by the wide-character classification of the process's locale.
uint32_t CBListRoot::GetGroupIDByName(const std::wstring& name, bool onlyFlagged) const
{
    const std::wstring wanted = cblistroot::LowerCase(name);
    const auto group = AsGroup(FindChild([&](const std::shared_ptr<CBListItem>& child) {
        const auto candidate = AsGroup(child);
        return candidate && (!onlyFlagged || candidate->GetFlag80()) &&
               cblistroot::LowerCase(candidate->GetName()) == wanted;
    }));
    return group ? group->GetID() : 0;
}

std::shared_ptr<CBListGroup> CBListRoot::FindGroupByName(const std::wstring& name) const
{
    const std::wstring wanted = cblistroot::LowerCase(name);
    return AsGroup(FindChild([&](const std::shared_ptr<CBListItem>& child) {
        return child->GetType() == Group && cblistroot::LowerCase(child->GetName()) == wanted;
    }));
}

std::shared_ptr<CBListGroup> CBListRoot::GetGroupForNewContact() const
{
    return AsGroup(FindChild([](const std::shared_ptr<CBListItem>& child) {
        const auto group = AsGroup(child);
        return group && group->GetFlag80() && !group->IsShared();
    }));
}

// Changes

bool CBListRoot::HasRoomForItem() const
{
    if (GetItemCount() < m_maxItems)
        return true;
    LogMissing(boost::wformat(L"BListRoot: the list holds %1% items, no more are taken") % m_maxItems);
    return false;
}

bool CBListRoot::AddGroup(const tGroupRecord& record)
{
    if (FindGroup(record.groupId)) {
        LogMissing(L"BListRoot.AddGroup: group ID already exists: " + std::to_wstring(record.groupId));
        return false;
    }
    if (!HasRoomForItem())
        return false;
    auto group = MakeArenaItem<CBListGroup>(m_arena, record);
    AddChild(group);
    m_index->AddGroup(group);
    return true;
}

bool CBListRoot::AddBuddy(const tBuddyRecord& record)
{
    std::shared_ptr<CBListItem> item;
    return AddBuddy(record, item);
}

bool CBListRoot::AddBuddy(const tBuddyRecord& record, std::shared_ptr<CBListItem>& buddy)
{
    const auto group = FindGroup(record.GroupId);
    buddy = FindBuddy(record.BuddyId);
    if (!group) {
        LogMissing(L"BListRoot.AddBuddy: invalid group ID " + std::to_wstring(record.GroupId));
        return false;
    }
    if (buddy) {
        LogMissing(L"BListRoot.AddBuddy: buddy ID already exists: " + std::to_wstring(record.BuddyId));
        return false;
    }
    if (!HasRoomForItem())
        return false;
    if (record.AccountId != 0) {
        buddy = MakeArenaItem<BListContact>(m_arena, record);
    } else {
        buddy = MakeArenaItem<BListComputer>(m_arena, record);
        if (const auto machine = FindIndexedMachine(record.HalvornId))
            machine->SetLinkedComputer(buddy);
    }
    group->AddChild(buddy);
    m_index->AddBuddy(buddy, group, record.AccountId);
    return true;
}

bool CBListRoot::AddMachine(const tMachineRecord& record)
{
    const auto contact = FindContactByBuddyID(record.BuddyId);
    if (!contact) {
        LogMissing(L"BListRoot.AddMachine: invalid buddy ID " + std::to_wstring(record.BuddyId));
        return false;
    }
    if (const auto known = contact->FindMachineBySessionID(record.BuddySessionId)) {
        std::static_pointer_cast<CBListMachine>(known)->UpdateSupportedFeatures(record);
        return false;
    }
    if (!HasRoomForItem())
        return false;
    auto machine = MakeArenaItem<CBListMachine>(m_arena, record, FindComputerByHalvornID(record.HalvornId, false));
    contact->AddMachine(machine);
    m_index->AddMachine(machine, contact->GetID());
    return true;
}

bool CBListRoot::RenameItem(const RenameRecord& record)
{
    std::shared_ptr<CBListItem> item;
    if (record.type == kRenameBuddy)
        item = FindBuddy(record.id);
    else if (record.type == kRenameGroup)
        item = FindGroup(record.id);
    else {
        LogMissing(L"BListRoot.RenameItem: wrong item type " + std::to_wstring(record.type));
        return false;
    }
    if (!item) {
        LogMissing(std::wstring(L"BListRoot.RenameItem: ") + (record.type == kRenameGroup ? L"Group" : L"Buddy") +
                   L" with ID " + std::to_wstring(record.id) + L" not found");
        return false;
    }
    item->SetName(record.name);
    return true;
}

bool CBListRoot::MoveBuddy(uint32_t buddyId, uint32_t destinationGroupId)
{
    const auto buddy = FindBuddy(buddyId);
    if (!buddy) {
        LogMissing(boost::wformat(L"BuddyList: MoveBuddy: buddy with ID %1% not found") % buddyId);
        return false;
    }
    const auto source = AsGroup(buddy->GetParent());
    if (!source) {
        LogMissing(boost::wformat(L"BuddyList: MoveBuddy: source group of buddy with ID %1% not found") % buddyId);
        return false;
    }
    const auto destination = FindGroup(destinationGroupId);
    if (!destination) {
        LogMissing(boost::wformat(L"BuddyList: MoveBuddy: destination group with ID %1% does not exist") %
                   destinationGroupId);
        return false;
    }
    if (buddy->GetType() == Computer && (GetAccountFlags() & kAccountFlagGroupKeys) != 0) {
        auto& computer = static_cast<BListComputer&>(*buddy);
        // A password that does not decrypt keeps its bytes: an empty text re-encrypted would
        // overwrite it.
        const std::wstring password = DecryptString(computer.GetPassword(), source->GetID());
        if (!password.empty())
            if (ByteArrayTuple moved = EncryptString(password, destination->GetID()); !moved.empty())
                computer.SetPassword(std::move(moved));
    }
    if (!source->DetachChild(buddyId, buddy->GetType())) {
        LogMissing(boost::wformat(L"BuddyList: MoveBuddy: buddy with ID %1% not found in group with ID %2%") %
                   buddyId % source->GetID());
        return false;
    }
    m_index->MoveBuddy(buddyId, destination);
    destination->AddChild(buddy);
    return true;
}

bool CBListRoot::SetItemProperty(const std::shared_ptr<CBListItem>& item, const ItemProperty& property)
{
    ItemProperty copy = property;
    return SetItemProperty(item, std::move(copy));
}

bool CBListRoot::SetItemProperty(const std::shared_ptr<CBListItem>& item, ItemProperty&& property)
{
    const uint32_t type = item ? item->GetType() : 0;
    if (type != Contact && type != Computer) {
        LogMissing(L"SetItemProperty failed. No valid item given.");
        return false;
    }
    BListContact* contact = type == Contact ? static_cast<BListContact*>(item.get()) : nullptr;
    BListComputer* computer = type == Computer ? static_cast<BListComputer*>(item.get()) : nullptr;
    try {
        PropertyValue& value = property.value;
        switch (property.propertyId) {
        case kPropertyLogin:
            if (contact)
                contact->SetBuddyLogin(std::move(std::get<std::wstring>(value)));
            return true;
        case kPropertyRightsOutgoing:
            contact ? contact->SetSmartAccessRightsOutgoing(std::get<uint32_t>(value))
                    : computer->SetSmartAccessRightsOutgoing(std::get<uint32_t>(value));
            return true;
        case kPropertyRightsIncoming:
            contact ? contact->SetSmartAccessRightsIncoming(std::get<uint32_t>(value))
                    : computer->SetSmartAccessRightsIncoming(std::get<uint32_t>(value));
            return true;
        case kPropertyDisplayName:
            if (contact)
                contact->SetDisplayName(std::move(std::get<std::wstring>(value)));
            return true;
        case kPropertyPassword:
            if (computer)
                computer->SetPassword(std::move(std::get<ByteArrayTuple>(value)));
            return true;
        case kPropertyNote:
            contact ? contact->SetNote(std::move(std::get<std::wstring>(value)))
                    : computer->SetNote(std::move(std::get<std::wstring>(value)));
            return true;
        case kPropertyHadConnection:
            if (computer)
                computer->SetHadConnection(std::get<bool>(value));
            return true;
        case kPropertyPictureUrl:
            if (contact)
                contact->SetPictureURL(std::move(std::get<std::string>(value)));
            return true;
        default:
            LogMissing(L"BListRoot.SetItemProperty: invalid parameter " + std::to_wstring(property.propertyId));
            return false;
        }
    } catch (const std::bad_variant_access& e) {
        LogMissing(boost::wformat(L"SetItemProperty %1%") % rdhelper::Utf8ToWString(e.what()));
        return false;
    }
}

bool CBListRoot::SetItemProperty(const ItemProperty& property)
{
    const auto item = FindBuddy(property.buddyId);
    if (!item) {
        LogMissing(L"BListRoot.SetItemProperty: item with ID not found: " + std::to_wstring(property.buddyId));
        return false;
    }
    return SetItemProperty(item, property);
}

uint32_t CBListRoot::SetItemProperties(const std::vector<ItemProperty>& properties)
{
    uint32_t applied = 0;
    std::shared_ptr<CBListItem> item;
    for (const ItemProperty& property : properties) {
        if (!item || item->GetID() != property.buddyId)
            item = FindBuddy(property.buddyId);
        if (item && SetItemProperty(item, property))
            ++applied;
    }
    return applied;
}

std::shared_ptr<CBListItem> CBListRoot::GetItemForConnectionProperty(const ConnectionPropertyKey& key) const
{
    std::shared_ptr<CBListItem> item;
    if (key.buddyId != 0)
        item = FindBuddy(key.buddyId);
    else if (key.halvornId != 0)
        item = FindIndexedMachine(key.halvornId);
    else if (key.groupId != 0)
        item = FindGroup(key.groupId);
    if (!item)
        LogMissing(L"BListRoot.GetItemForConnectionProperty: item with ID not found: " + std::to_wstring(key.buddyId));
    return item;
}

bool CBListRoot::SetConnectionProperty(const std::shared_ptr<CBListItem>& item, const ConnectionProperty& property)
{
    if (tConnectionProperties::IndexOf(property.propertyId) < 0) {
        LogMissing(L"BListRoot.SetConnectionProperty: invalid parameter " + std::to_wstring(property.propertyId));
        return false;
    }
    try {
        return item && item->SetConnectionProperty(property.propertyId, std::get<int32_t>(property.value));
    } catch (const std::bad_variant_access& e) {
        LogMissing(boost::wformat(L"SetConnectionProperty %1%") % rdhelper::Utf8ToWString(e.what()));
        return false;
    }
}

bool CBListRoot::SetConnectionProperty(const ConnectionProperty& property)
{
    const auto item = GetItemForConnectionProperty(property.key);
    return item && SetConnectionProperty(item, property);
}

uint32_t CBListRoot::SetConnectionProperties(const std::vector<ConnectionProperty>& properties)
{
    uint32_t applied = 0;
    std::shared_ptr<CBListItem> item;
    const ConnectionProperty* previous = nullptr;
    for (const ConnectionProperty& property : properties) {
        if (!previous || !item || !(previous->key == property.key))
            item = GetItemForConnectionProperty(property.key);
        previous = &property;
        if (item && SetConnectionProperty(item, property))
            ++applied;
    }
    return applied;
}

uint32_t CBListRoot::SetConnectionProperties(const ConnectionPropertyKey& key, const tConnectionProperties& properties)
{
    const auto item = GetItemForConnectionProperty(key);
    if (!item) {
        // Each entry would look again after a miss.
        for (std::size_t i = 1; i < std::size(tConnectionProperties::kApplyOrder); ++i)
            (void)GetItemForConnectionProperty(key);
        return 0;
    }
    item->SetConnectionProperties(properties);
    return static_cast<uint32_t>(std::size(tConnectionProperties::kApplyOrder));
}

void CBListRoot::ChangeComputerState(const ComputerState& record, bool* changed)
{
    ChangeComputerState(FindBuddy(record.buddyId), record, changed);
}

void CBListRoot::ChangeComputerState(const std::shared_ptr<CBListItem>& buddy, const ComputerState& record,
                                     bool* changed)
{
    if (changed)
        *changed = false;
    const auto computer = cblistroot::As<BListComputer>(buddy, Computer);
    if (!computer) {
        LogMissing(boost::wformat(L"BListRoot.ChangeComputerState: invalid buddy ID %1%") % record.buddyId);
        return;
    }
    if (record.state != computer->GetOnlineState()) {
        computer->SetOnlineState(record.state);
        if (changed)
            *changed = true;
    }
    if (record.supportedFeatures && *record.supportedFeatures != computer->GetSupportedFeatures())
        computer->SetSupportedFeatures(*record.supportedFeatures);
    if (record.supportedFeatures2 && *record.supportedFeatures2 != computer->GetSupportedFeatures2())
        computer->SetSupportedFeatures2(*record.supportedFeatures2);
}

bool CBListRoot::ChangeMachineState(const MachineState& record, bool* changed)
{
    if (changed)
        *changed = false;
    boost::container::small_vector<std::shared_ptr<CBListMachine>, 2> machines;
    const auto indexed = m_index->MachinesBySessionID(record.sessionId);
    if (indexed.size() == 1)
        machines.push_back(indexed.front().machine);
    else if (indexed.size() > 1)
        FindChild([&](const std::shared_ptr<CBListItem>& child) {
            if (const auto group = AsGroup(child))
                if (auto machine = group->FindMachineBySessionID(record.sessionId))
                    machines.push_back(std::static_pointer_cast<CBListMachine>(machine));
            return false;
        });
    // A contact can show the same session in two groups; each copy is updated.
    for (const auto& machine : machines) {
        if (machine->GetOnlineState() == record.state)
            continue;
        machine->SetOnlineState(record.state);
        if (changed)
            *changed = true;
    }
    if (machines.empty())
        LogMissing(boost::wformat(L"BListRoot.ChangeMachineState: machine with session ID %1% not found") %
                   record.sessionId);
    return !machines.empty();
}

void CBListRoot::ChangeSharedGroupPermission(uint32_t groupId, int32_t permission)
{
    if (const auto group = FindGroup(groupId))
        group->SetSharedGroupPermission(permission);
    else
        LogMissing(boost::wformat(L"CBListRoot::ChangeSharedGroupPermission: Group not found %1%") % groupId);
}

void CBListRoot::CheckComputers()
{
    FindChild([](const std::shared_ptr<CBListItem>& child) {
        if (const auto group = AsGroup(child))
            group->UpdateHadConnectionFlags();
        return false;
    });
}

void CBListRoot::GetExpandedGroups(std::vector<uint32_t>& expanded, std::vector<uint32_t>& collapsed) const
{
    expanded.clear();
    collapsed.clear();
    FindChild([&](const std::shared_ptr<CBListItem>& child) {
        if (const auto group = AsGroup(child); group && group->IsExpandStateChanged())
            (group->IsExpanded() ? expanded : collapsed).push_back(group->GetID());
        return false;
    });
}

// Protected fields

std::wstring CBListRoot::DecryptString(const ByteArrayTuple& cipher, uint32_t groupId) const
{
    if ((GetAccountFlags() & kAccountFlagGroupKeys) == 0)
        return DecryptStringFromByteArray(cipher, GetLoggedInAccountID());
    const auto encryption = GetEncryption();
    if (!encryption)
        return {};
    try {
        return encryption->DecryptString(groupId, rdhelper::ByteBuffer(cipher.data, cipher.length, true));
    } catch (const rdhelper::CEncryptionError& e) {
        LogListException(L"Decryption of string failed: ", e);
        return {};
    }
}

ByteArrayTuple CBListRoot::EncryptString(const std::wstring& text, uint32_t groupId) const
{
    try {
        if ((GetAccountFlags() & kAccountFlagGroupKeys) == 0) {
            const ByteArrayTuple plain = rdhelper::WStringToUtf16Buffer(text, true);
            uint32_t length = plain.length;
            auto cipher = rdhelper::EncryptStoredBytes(plain.data.get(), length, GetLoggedInAccountID());
            return cipher ? ByteArrayTuple(length, std::move(cipher)) : ByteArrayTuple();
        }
        const auto encryption = GetEncryption();
        if (!encryption)
            return {};
        const rdhelper::ByteBuffer cipher = encryption->EncryptString(groupId, text);
        return ByteArrayTuple(cipher.GetLength(), cipher.GetData());
    } catch (const rdhelper::CEncryptionError& e) {
        // Both forms are caught: a failure here must reach neither the main thread nor the wire.
        LogListException(L"Encryption error", e);
        return {};
    }
}

std::wstring CBListRoot::DecryptStringFromByteArray(const ByteArrayTuple& cipher, uint32_t accountId)
{
    if (cipher.length == 0)
        return {};
    if (cipher.length % 16 != 0) {
        LogMissing(L"BuddyClientReceive.DecryptStringFromByteArray: wrong length " + std::to_wstring(cipher.length));
        return {};
    }
    const auto plain = rdhelper::DecryptStoredBytes(cipher.data.get(), cipher.length, accountId);
    if (!plain)
        return {};
    std::wstring text = rdhelper::Utf16BufferToWString(plain.get(), cipher.length, false);
    if (const auto zero = text.find(L'\0'); zero != std::wstring::npos)
        text.resize(zero);
    return text;
}

void CBListRoot::ReserveItems(uint32_t groups, uint32_t buddies, uint32_t machines)
{
    m_index->Reserve(groups, buddies, machines);
}

void CBListRoot::ClearList()
{
    {
        const CBListArena::WholeListGoes wholeList(*m_arena);
        Clear();
        m_index->Clear();
    }
    // The old list's memory goes back to the system once its last held item goes.
    m_arena = std::make_shared<CBListArena>();
}

bool IsAccountLoggedIn()
{
    // Read for every received chat message: the key is made once, not per read.
    static const std::wstring key(rdshared::UserSettingsKeys::BuddyLoginState);
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

} // namespace rdgui
