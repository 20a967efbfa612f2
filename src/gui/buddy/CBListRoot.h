// The root of the contacts list. Until the list is built it holds the signed-in account's record
// (empty until an account signs in), the contacts of its groups as far as a lookup by account
// needs them, and the handler that brings the buddy commands over the IPC link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace rdbuddytypes {

// The signed-in account as the last login response filled it; a default record while nobody is
// signed in.
struct tAccountProperties {
    uint32_t accountId = 0;
    std::wstring displayName;
    std::wstring eMailAccount;
    std::wstring accountName;
    uint32_t accountFlags = 0;
    std::string accountPictureUrl;
};

} // namespace rdbuddytypes

namespace rdgui {

class IpcBuddyCommandHandler;

class CBListRoot {
public:
    // The account record's flag that lets logins report to the account.
    static constexpr uint32_t kAccountFlagReports = 1u << 5;
    // The name of a contact that has none and for which the asker gave no fallback.
    static constexpr const wchar_t* kUnknownUser = L"<unknown user>";

    CBListRoot();
    ~CBListRoot();

    // Gives the root the handler of buddy commands made on the process's IPC link; nothing
    // without a root or a link.
    static void AttachIpcHandler(const std::shared_ptr<CBListRoot>& root);
    std::shared_ptr<IpcBuddyCommandHandler> GetIpcHandler() const;

    // 0 when no account is signed in.
    uint32_t GetLoggedInAccountID() const;
    uint32_t GetAccountValue() const;
    uint32_t GetAccountFlags() const;
    std::wstring GetAccountName() const;
    void SetLoggedInAccount(uint32_t accountId, uint32_t accountValue, uint32_t flags, std::wstring name);
    // A copy of the signed-in account's record, and its replacement.
    rdbuddytypes::tAccountProperties GetAccountData() const;
    void SetAccountData(const rdbuddytypes::tAccountProperties& account);
    // The address of the signed-in account's picture; empty when there is none.
    std::string GetAccountPictureURL() const;
    void SetAccountPictureURL(std::string url);

    // In a full-client module, the display name of the first contact with the account ID in the
    // groups, in their order; when that is empty (or in another module), the fallback when it is
    // not empty, else kUnknownUser.
    std::wstring GetBuddyDisplayName(uint32_t accountId, const std::wstring& fallback) const;
    // A contact of the group, made at the end of the groups when it is new.
    void AddContact(uint32_t groupId, uint32_t accountId, std::wstring displayName);
    void ClearList();

private:
    struct Contact {
        uint32_t accountId = 0;
        std::wstring displayName;
    };
    struct Group {
        uint32_t id = 0;
        std::vector<Contact> contacts;
    };

    mutable std::mutex m_lock;
    rdbuddytypes::tAccountProperties m_account;
    uint32_t m_accountValue = 0;
    std::shared_ptr<IpcBuddyCommandHandler> m_ipcHandler;

    // The list's lock: lookups read, changes write.
    mutable std::shared_mutex m_listLock;
    std::vector<Group> m_groups;
};

// The user setting "BuddyLoginState": the user is signed in to an account. False without user
// settings.
bool IsAccountLoggedIn();

} // namespace rdgui
