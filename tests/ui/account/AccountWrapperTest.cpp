// The account wrapper's signed-in state as the toolbar observes it.
#include "ui/account/AccountWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace accountwrappertest {
namespace {

struct Recorder : rdhelper::IKeyValueObserver {
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable& object) override
    {
        seen.push_back(static_cast<const rdgui::AccountWrapper&>(object).isAccountLoggedIn());
    }
    std::vector<bool> seen;
};

TEST(AccountWrapperTest, ObserversOfAccountLoggedInHearEachChangeOnly)
{
    rdgui::AccountWrapper account(nullptr);
    const auto recorder = std::make_shared<Recorder>();
    account.addObserver(recorder, L"accountLoggedIn");
    EXPECT_FALSE(account.isAccountLoggedIn());
    for (const bool state : {false, true, true, false})
        account.setAccountLoggedIn(state);
    EXPECT_EQ(recorder->seen, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace accountwrappertest
