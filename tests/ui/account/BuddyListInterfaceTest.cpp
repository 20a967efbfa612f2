// The interface's questions about the signed-in account: defaults before the list root exists,
// the root's answers after, an empty picture address rather than none, and the expansion states
// sent only while an account is signed in.
#include "ui/account/BuddyListInterface.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/FakeInterProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace buddylistinterfacetest {
namespace {

using rdgui::BuddyListInterface;

class BuddyListInterfaceTest : public testing::Test {
protected:
    BuddyListInterfaceTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~BuddyListInterfaceTest() override
    {
        rdgui::CBuddyClientReceive::ResetPendingChanges();
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void SignedIn(bool signedIn)
    {
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, signedIn, false, rdhelper::ChangedByLogic);
    }

    BuddyListInterface& bridge = BuddyListInterface::sharedInstance();
    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
};

TEST_F(BuddyListInterfaceTest, WithoutAListRootEveryAnswerIsItsDefault)
{
    SignedIn(true);
    EXPECT_EQ(bridge.loggedInAccountId(), 0u);
    EXPECT_EQ(bridge.loggedInAccountPictureURL(), std::nullopt);
    EXPECT_EQ(bridge.loggedInEmail(), std::nullopt);
    EXPECT_FALSE(bridge.isLoggedIn());
    EXPECT_FALSE(bridge.isUpgrading());
    EXPECT_FALSE(bridge.logSessionToConsole());
    bridge.updateExpandedGroupsOnMaster();
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(BuddyListInterfaceTest, TheRootAnswersAndTheExpansionGoesOnlyWhileSignedIn)
{
    const auto root = std::make_shared<rdgui::CBListRoot>();
    rdgui::ListRootInstance.Set(root);
    rdbuddytypes::tAccountProperties account;
    account.accountId = 4711;
    account.sessionId = 5150;
    account.eMailAccount = L"anna@example.org";
    root->SetAccountData(account);
    rdtest::EnsureGroup(*root, 1, L"Friends");

    EXPECT_EQ(bridge.loggedInAccountId(), 4711u);
    EXPECT_EQ(bridge.loggedInAccountPictureURL(), std::optional<std::string>("")) << "empty, not none";
    EXPECT_EQ(bridge.loggedInEmail(), std::optional<std::wstring>(L"anna@example.org"));
    root->SetAccountPictureURL("https://pictures.example/4711.png");
    EXPECT_EQ(bridge.loggedInAccountPictureURL(), std::optional<std::string>("https://pictures.example/4711.png"));
    EXPECT_FALSE(bridge.isUpgrading());
    root->SetUpgradeAccount(std::make_shared<rdgui::UpgradeAccount>(4711, nullptr, 0));
    EXPECT_TRUE(bridge.isUpgrading());
    root->SetUpgradeAccount(nullptr);

    SignedIn(false);
    EXPECT_FALSE(bridge.isLoggedIn());
    bridge.updateExpandedGroupsOnMaster();
    EXPECT_TRUE(link->sent.empty());
    SignedIn(true);
    EXPECT_TRUE(bridge.isLoggedIn());
    bridge.updateExpandedGroupsOnMaster();
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].command.GetType(), rdgui::CBuddyClientSend::kTypeExpandedGroups);
}

} // namespace
} // namespace buddylistinterfacetest
