// The application delegate as the account's windows and wrappers see it: the account wrapper they
// sign in and observe through. Unless one is set, it wraps the back-end root's account, the one the
// start-up's sign-in and the contacts list use; that wrapper is held by its users only, so that
// none outlives them, and they share it while any of them holds it. Main thread only.
#pragma once

#include <memory>

namespace rdgui {

class AccountWrapper;

class AccountAppDelegate {
public:
    // Empty once the back-end root is gone.
    std::shared_ptr<AccountWrapper> account();
    // A wrapper of the caller's choosing (tests); empty returns to the back-end root's account.
    void setAccount(std::shared_ptr<AccountWrapper> account);
    // Lets go of a wrapper that was set, and forgets the shared one.
    void releaseAccount();

private:
    std::shared_ptr<AccountWrapper> m_chosen;
    std::weak_ptr<AccountWrapper> m_shared;
};

AccountAppDelegate& accountAppDelegate();

} // namespace rdgui
