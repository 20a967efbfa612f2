// The root of the contacts list, one per process: its children are the signed-in account's
// groups. Every change the account server announces and every lookup by ID goes through it; it
// encrypts and decrypts the protected fields of contacts and computers with the groups' keys and
// holds the signed-in account's record and the handler that brings the buddy commands over the
// IPC link. Read from any thread, changed from the main thread.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/AccountSession.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListArena.h"
#include "gui/buddy/CBListItem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace rdencrypt {
class BuddyDataEncryption;
class LegacyMeetingPasswordKey;
}

namespace boost::signals2 {
class connection;
}

namespace rdbuddytypes {

// The signed-in account as the last login response filled it; a default record while nobody is
// signed in.
struct tAccountProperties {
    uint32_t accountId = 0;
    uint32_t sessionId = 0;
    std::wstring displayName;
    std::wstring eMailAccount;
    // Shared by every copy of the record.
    std::shared_ptr<AccountOptions> accountOptions = std::make_shared<AccountOptions>();
    std::vector<std::wstring> blackList;
    // The account password is not part of the record: the root alone holds it
    // (CBListRoot::GetAccountPassword), so that no copy of the record carries it.
    std::wstring accountName;
    uint32_t companyId = 0;
    uint32_t accountFlags = 0;
    uint32_t companyRights = 0;
    std::wstring companyName;
    rdhelper::ByteArrayTuple commandToken;
    uint32_t extraValue209 = 0;
    uint32_t extraValue210 = 0;
    std::string accountPictureUrl;
};

} // namespace rdbuddytypes

namespace rdgui {

class BListComputer;
class BListContact;
class CBListGroup;
class CBListIndex;
class CBListMachine;
class IpcBuddyCommandHandler;
class UpgradeAccount;

class CBListRoot : public CBListItem, public rdguibackend::Detail::ILegacyBuddyList {
public:
    // The account record's flag: the list's protected fields use group keys.
    static constexpr uint32_t kAccountFlagGroupKeys = 1u << 0;
    // The account record's flag that lets logins report to the account.
    static constexpr uint32_t kAccountFlagReports = 1u << 5;
    // The name of a contact that has none and for which the asker gave no fallback.
    static constexpr const wchar_t* kUnknownUser = L"<unknown user>";
    // Groups, buddies and machines together; the list refuses more.
    static constexpr uint32_t kMaxItems = 100000;
    // Rename records name a group or a buddy.
    static constexpr uint32_t kRenameGroup = 2;
    static constexpr uint32_t kRenameBuddy = 4;
    // Item properties by the number of the parameter that carried them.
    static constexpr uint8_t kPropertyLogin = 8;
    static constexpr uint8_t kPropertyRightsOutgoing = 27;
    static constexpr uint8_t kPropertyRightsIncoming = 28;
    static constexpr uint8_t kPropertyDisplayName = 33;
    static constexpr uint8_t kPropertyPassword = 35;
    static constexpr uint8_t kPropertyNote = 36;
    static constexpr uint8_t kPropertyHadConnection = 50;
    static constexpr uint8_t kPropertyPictureUrl = 114;

    using PropertyValue = std::variant<int32_t, std::wstring, uint32_t, bool, rdhelper::ByteArrayTuple, std::string>;
    struct ItemProperty {
        uint32_t buddyId = 0;
        uint8_t propertyId = 0;
        PropertyValue value;
    };
    struct ConnectionPropertyKey {
        uint32_t buddyId = 0;
        uint32_t halvornId = 0;
        uint32_t groupId = 0;
        bool operator==(const ConnectionPropertyKey&) const = default;
    };
    struct ConnectionProperty {
        ConnectionPropertyKey key;
        uint8_t propertyId = 0;
        std::variant<int32_t> value;
    };
    struct RenameRecord {
        uint32_t id = 0;
        std::wstring name;
        uint32_t type = 0;
    };
    struct ComputerState {
        uint32_t buddyId = 0;
        int32_t state = 0;
        std::optional<uint32_t> supportedFeatures;
        std::optional<uint32_t> supportedFeatures2;
    };
    struct MachineState {
        uint32_t sessionId = 0;
        int32_t state = 0;
    };

    // `maxItems` below kMaxItems only for tests of the bound.
    explicit CBListRoot(uint32_t maxItems = kMaxItems);
    ~CBListRoot() override;

    uint32_t GetType() const override { return Root; }
    std::shared_ptr<CBListItem> Clone(std::weak_ptr<CBListItem>, const Filter*) const override { return {}; }

    // Gives the root the handler of buddy commands made on the process's IPC link; nothing
    // without a root or a link.
    static void AttachIpcHandler(const std::shared_ptr<CBListRoot>& root);
    std::shared_ptr<IpcBuddyCommandHandler> GetIpcHandler() const;

    // The signed-in account's record. 0 when no account is signed in.
    uint32_t GetLoggedInAccountID() const;
    uint32_t GetAccountValue() const;
    uint32_t GetAccountFlags() const;
    std::wstring GetAccountName() const;
    void SetLoggedInAccount(uint32_t accountId, uint32_t accountValue, uint32_t flags, std::wstring name);
    rdbuddytypes::tAccountProperties GetAccountData() const;
    // Stores the record and mirrors its display text into "BuddyDisplayName"; false. With notify,
    // the user's own changes go to the server instead, and are stored only once it confirms them;
    // true when a request left.
    bool SetAccountData(const rdbuddytypes::tAccountProperties& account, bool notify = false);
    // The same with notify, answering the number of the request that left, 0 when none did.
    uint32_t SendAccountData(const rdbuddytypes::tAccountProperties& account) { return SendAccountChanges(account); }
    uint32_t GetCompanyID() const;
    // True without a company, else when every bit of the mask is among the company rights.
    bool HasCompanyPermission(uint32_t mask) const;
    // The display name, else the account name.
    std::wstring GetAccountDisplayText() const;
    std::wstring GetDisplayNameForAccountID(uint32_t accountId, const std::wstring& fallback) const
    {
        return GetBuddyDisplayName(accountId, fallback);
    }
    std::string GetAccountPictureURL() const;
    void SetAccountPictureURL(std::string url);
    // In a full-client module, the display name of the first contact with the account ID; when
    // that is empty (or in another module), the fallback when it is not empty, else kUnknownUser.
    std::wstring GetBuddyDisplayName(uint32_t accountId, const std::wstring& fallback) const;

    // The password the account signed in with, or its replacement after a password change. Only
    // the root holds it, never a copy of the record; it is wiped at sign-out. A caller wipes its
    // copy once it has used it.
    void SetAccountPassword(const std::wstring& password);
    std::wstring GetAccountPassword() const;
    // What opens the legacy meeting passwords, made from the password whenever it is set, and
    // dropped with it at sign-out.
    std::shared_ptr<const rdencrypt::LegacyMeetingPasswordKey> GetLegacyMeetingKey() const;

    // The signed-in account object, held weakly; empty when signed out.
    std::shared_ptr<rdguibackend::Detail::Account> GetAccount() const;

    // The account object's notices. Signing in does nothing without the account or its data.
    void OnLoggedIn(const rdhelper::BCommand& loginResponse, const std::shared_ptr<rdguibackend::Detail::Account>& account,
                    const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& sessionData,
                    const std::wstring& password) override;
    bool IsUpgrading() const override { return GetUpgradeAccount() != nullptr; }
    void UpdateExpandedGroupsOnMaster() override;
    void OnLoggedOut() override;

    // The signed-in account's group-key encryption and its running upgrade; either may be empty.
    std::shared_ptr<rdencrypt::BuddyDataEncryption> GetEncryption() const;
    void SetEncryption(std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption);
    std::shared_ptr<UpgradeAccount> GetUpgradeAccount() const;
    void SetUpgradeAccount(std::shared_ptr<UpgradeAccount> upgrade);

    void AddChild(const std::shared_ptr<CBListGroup>& group);
    std::shared_ptr<CBListGroup> FindGroup(uint32_t groupId) const;
    std::shared_ptr<CBListItem> FindBuddy(uint32_t buddyId) const;
    std::shared_ptr<BListContact> FindContactByBuddyID(uint32_t buddyId) const;
    std::shared_ptr<BListComputer> FindComputerByBuddyID(uint32_t buddyId) const;
    std::shared_ptr<BListContact> FindContact(uint32_t accountId) const;
    std::shared_ptr<BListComputer> FindComputerByHalvornID(uint32_t halvornId, bool onlyFlagged) const;
    std::shared_ptr<BListContact> FindContactByMachineHalvornID(uint32_t halvornId, bool onlyFlagged) const;
    std::shared_ptr<CBListGroup> GetGroupByBuddyID(uint32_t buddyId) const;
    uint32_t GetGroupIDByBuddyID(uint32_t buddyId) const;
    uint32_t GetGroupIDByName(const std::wstring& name, bool onlyFlagged) const;
    std::shared_ptr<CBListGroup> FindGroupByName(const std::wstring& name) const;
    std::shared_ptr<CBListGroup> GetGroupForNewContact() const;

    bool AddGroup(const tGroupRecord& record);
    bool AddBuddy(const tBuddyRecord& record);
    // As above; `item` gets the new buddy, or the one the list already holds under the ID.
    bool AddBuddy(const tBuddyRecord& record, std::shared_ptr<CBListItem>& item);
    bool AddMachine(const tMachineRecord& record);
    bool RenameItem(const RenameRecord& record);
    bool MoveBuddy(uint32_t buddyId, uint32_t destinationGroupId);
    bool SetItemProperty(const std::shared_ptr<CBListItem>& item, const ItemProperty& property);
    // Moves the property's text into the item.
    bool SetItemProperty(const std::shared_ptr<CBListItem>& item, ItemProperty&& property);
    bool SetItemProperty(const ItemProperty& property);
    uint32_t SetItemProperties(const std::vector<ItemProperty>& properties);
    std::shared_ptr<CBListItem> GetItemForConnectionProperty(const ConnectionPropertyKey& key) const;
    bool SetConnectionProperty(const std::shared_ptr<CBListItem>& item, const ConnectionProperty& property);
    bool SetConnectionProperty(const ConnectionProperty& property);
    uint32_t SetConnectionProperties(const std::vector<ConnectionProperty>& properties);
    // The block's eleven values as entries of one key in the apply order: the same end state, log
    // lines and count as SetConnectionProperties of those entries, with one lookup and one write.
    uint32_t SetConnectionProperties(const ConnectionPropertyKey& key, const tConnectionProperties& properties);
    void ChangeComputerState(const ComputerState& record, bool* changed = nullptr);
    // The same with the buddy of the record's ID already looked up; an empty one or one that is
    // no computer is logged as missing.
    void ChangeComputerState(const std::shared_ptr<CBListItem>& buddy, const ComputerState& record,
                             bool* changed = nullptr);
    bool ChangeMachineState(const MachineState& record, bool* changed = nullptr);
    void ChangeSharedGroupPermission(uint32_t groupId, int32_t permission);
    void CheckComputers();
    void GetExpandedGroups(std::vector<uint32_t>& expanded, std::vector<uint32_t>& collapsed) const;

    // Protected fields: by the group's key when the account uses group keys, else the older
    // stored-data form. Failures are logged and give an empty result.
    std::wstring DecryptString(const rdhelper::ByteArrayTuple& cipher, uint32_t groupId) const;
    rdhelper::ByteArrayTuple EncryptString(const std::wstring& text, uint32_t groupId) const;
    static std::wstring DecryptStringFromByteArray(const rdhelper::ByteArrayTuple& cipher, uint32_t accountId);

    // Groups, buddies and machines in the list.
    uint32_t GetItemCount() const { return m_liveCount->load(); }
    // Room in the lookup tables for that many more items; a list that is about to load asks.
    void ReserveItems(uint32_t groups, uint32_t buddies, uint32_t machines);
    uint32_t GetMaxItems() const { return m_maxItems; }
    // Empties the list (a new list, sign-out, shut-down).
    void ClearList();

private:
    uint32_t SendAccountChanges(const rdbuddytypes::tAccountProperties& account);
    void DropAccountChangeConfirmation();
    bool HasRoomForItem() const;
    std::shared_ptr<CBListMachine> FindIndexedMachine(uint32_t halvornId) const;
    // The walks in list order, for the rare key that several items share.
    std::shared_ptr<BListComputer> WalkComputerByHalvornID(uint32_t halvornId, bool onlyFlagged) const;
    std::shared_ptr<BListContact> WalkContactByMachineHalvornID(uint32_t halvornId, bool onlyFlagged) const;
    std::shared_ptr<BListContact> WalkContact(uint32_t accountId) const;

    mutable std::mutex m_lock;
    rdbuddytypes::tAccountProperties m_account;
    std::wstring m_password;
    std::shared_ptr<const rdencrypt::LegacyMeetingPasswordKey> m_legacyMeetingKey;
    std::weak_ptr<rdguibackend::Detail::Account> m_accountObject;
    uint32_t m_accountValue = 0;
    std::shared_ptr<IpcBuddyCommandHandler> m_ipcHandler;
    // The confirmation that a sent account-data change waits for; at most one.
    std::unique_ptr<boost::signals2::connection> m_accountDataChange;
    // Read and replaced with the atomic shared-pointer operations.
    std::shared_ptr<rdencrypt::BuddyDataEncryption> m_encryption;
    std::shared_ptr<UpgradeAccount> m_upgrade;
    const uint32_t m_maxItems;
    // The memory of the items the root makes; a new list takes a new one, and the old one goes
    // with the last of its items.
    std::shared_ptr<CBListArena> m_arena = std::make_shared<CBListArena>();
    // Finds items by their IDs without a walk of the tree; the tree stays the truth.
    std::unique_ptr<CBListIndex> m_index;
};

// The user setting "BuddyLoginState": the user is signed in to an account. False without user
// settings.
bool IsAccountLoggedIn();

// The meeting scheduler's sign-in and sign-out notices, which the interface installs; empty ones
// are skipped.
struct AccountSessionNotices {
    std::function<void(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>&)> signedIn;
    std::function<void()> signedOut;
};
void SetAccountSessionNotices(AccountSessionNotices notices);

} // namespace rdgui
