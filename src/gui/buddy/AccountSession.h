// What the contacts list and the account object share: the signed-in session's data, and the
// list's side as the account sees it (told of sign-in and sign-out).
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>
#include <string>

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

class Account;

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
