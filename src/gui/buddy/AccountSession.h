// What the contacts list knows of the account object: the signed-in session's data, the list's
// view as the account sees it, and the least of the account that the list calls (sign-out). The
// account object itself comes with the sign-in; until then Account records the calls it gets.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {
class BuddyDataEncryption;
}

namespace rdguibackend {

namespace Detail {

// Made at each successful sign-in.
struct AccountSessionData {
    uint32_t accountId = 0;
    uint32_t sessionId = 0;
    rdhelper::ByteArrayTuple sessionToken;
    std::wstring accountName;
    std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption;
};

} // namespace Detail

namespace Detail {

class Account {
public:
    virtual ~Account() = default;

    // Signs out on the server; until that is built only the calls are kept.
    virtual void Logout(bool deleteToken);
    std::vector<bool> TakeLogoutCalls();

private:
    std::mutex m_lock;
    std::vector<bool> m_logoutCalls;
};

// The account object's view of the contacts list, which it holds weakly.
class ILegacyBuddyList {
public:
    virtual ~ILegacyBuddyList() = default;
    virtual void OnLoggedIn(const rdhelper::BCommand& loginResponse, const std::shared_ptr<Account>& account,
                            const std::shared_ptr<AccountSessionData>& sessionData, const std::wstring& password) = 0;
    virtual bool IsUpgrading() const = 0;
    virtual void UpdateExpandedGroupsOnMaster() = 0;
    virtual void OnLoggedOut() = 0;
};

} // namespace Detail

} // namespace rdguibackend
