// The root of the contacts list. Until the list is built it holds only the signed-in account
// (none until an account signs in) and logs its creation and the attaching of its IPC handler.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdgui {

class CBListRoot {
public:
    // The account record's flag that lets logins report to the account.
    static constexpr uint32_t kAccountFlagReports = 1u << 5;

    CBListRoot();

    // Gives the root the handler of buddy commands made on the process's IPC link.
    static void AttachIpcHandler(const std::shared_ptr<CBListRoot>& root);

    // 0 when no account is signed in.
    uint32_t GetLoggedInAccountID() const;
    uint32_t GetAccountValue() const;
    uint32_t GetAccountFlags() const;
    std::wstring GetAccountName() const;
    void SetLoggedInAccount(uint32_t accountId, uint32_t accountValue, uint32_t flags, std::wstring name);
    // The address of the signed-in account's picture; empty when there is none.
    std::string GetAccountPictureURL() const;
    void SetAccountPictureURL(std::string url);

private:
    mutable std::mutex m_lock;
    uint32_t m_accountId = 0;
    uint32_t m_accountValue = 0;
    uint32_t m_accountFlags = 0;
    std::wstring m_accountName;
    std::string m_pictureURL;
};

// The user setting "BuddyLoginState": the user is signed in to an account. False without user
// settings.
bool IsAccountLoggedIn();

} // namespace rdgui
