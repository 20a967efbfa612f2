// The account wrapper that the account's windows share: over the back-end root's account, shared
// while held, never kept alive by the delegate itself, and none once the root is gone.
#include "gui/account/IAccount.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeAccountBackend.h"
#include "support/TestUserSettings.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include <gtest/gtest.h>

#include <memory>

namespace accountappdelegatetest {
namespace {

TEST(AccountAppDelegateTest, TheWrapperOfTheRootsAccountIsSharedWhileHeldAndGoesWithTheRoot)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    rdgui::AccountAppDelegate& delegate = rdgui::accountAppDelegate();
    EXPECT_FALSE(delegate.account()) << "no root, no account";

    rdviewmodel::CreateBackendRoot();
    std::shared_ptr<rdgui::AccountWrapper> first = delegate.account();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetAccount(), rdviewmodel::GetAccount());
    EXPECT_EQ(delegate.account(), first);
    const std::weak_ptr<rdgui::AccountWrapper> watched = first;
    first.reset();
    EXPECT_TRUE(watched.expired()) << "the delegate holds none of its own";
    EXPECT_TRUE(delegate.account());

    // A wrapper that was set stands in until it is released.
    const auto chosen = std::make_shared<rdgui::AccountWrapper>(std::make_shared<rdtest::FakeAccountBackend>());
    delegate.setAccount(chosen);
    EXPECT_EQ(delegate.account(), chosen);
    delegate.releaseAccount();
    EXPECT_NE(delegate.account(), chosen);

    rdviewmodel::DestroyBackendRoot();
    EXPECT_FALSE(delegate.account());
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace accountappdelegatetest
