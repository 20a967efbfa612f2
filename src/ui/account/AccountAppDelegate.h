// The application delegate as the account's interface pieces see it: the account wrapper they
// sign in and observe through. Unless one is set, it wraps the back-end root's account, the one the
// start-up's sign-in and the contacts list use. Main thread only.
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
    // Lets go of the wrapper (the program's end).
    void releaseAccount();

private:
    std::shared_ptr<AccountWrapper> m_account;
    bool m_chosen = false;
};

AccountAppDelegate& accountAppDelegate();

} // namespace rdgui
