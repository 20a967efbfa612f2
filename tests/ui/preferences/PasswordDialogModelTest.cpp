// The connection's password dialog: which view each state shows, the access-control choices per
// mode and what a mode forces, and the texts that keep OK from closing.
#include "ui/preferences/PasswordDialogModel.h"

#include "settings/RDUserDefaults.h"
#include "ui/preferences/OptionsPassword.h"
#include "ui/preferences/PreferencesTestFixture.h"

#include <gtest/gtest.h>

namespace passworddialogmodeltest {
namespace {

using rdgui::PasswordDialogModel;
using View = PasswordDialogModel::View;
using Menu = PasswordDialogModel::Menu;

using PasswordDialogModelTest = preferencestest::PreferencesFixture;

TEST_F(PasswordDialogModelTest, EachStateHasItsViewAndEachModeItsChoices)
{
    PasswordDialogModel model(L"", 0);
    EXPECT_EQ(model.viewForState(), View::Normal);
    model.setAdvancedState(1);
    EXPECT_EQ(model.viewForState(), View::PasswordRondelmark);
    model.changeAuthentication(1, 2);
    EXPECT_EQ(model.viewForState(), View::PasswordWindows);
    EXPECT_EQ(model.infoText(), L"Please enter a user name and password of your partner's computer.");
    model.changeAuthentication(7, 0);
    EXPECT_EQ(model.viewForState(), View::None);

    const std::pair<int, Menu> menus[] = {{0, Menu::RemoteControl}, {1, Menu::RemoteControl}, {10, Menu::RemoteControl},
                                          {5, Menu::FileTransfer},  {9, Menu::Meeting},       {2, Menu::None},
                                          {4, Menu::None},          {11, Menu::None}};
    for (const auto& [mode, menu] : menus) {
        model.setConnectionMode(mode);
        EXPECT_EQ(model.menuForConnectionMode(), menu) << mode;
    }
}

TEST_F(PasswordDialogModelTest, AMeetingFixesTheAccessControlAndAnOptionsPasswordLocksIt)
{
    bool fileTransfer = true;
    PasswordDialogModel model(L"", 3, [&] { return fileTransfer; });
    EXPECT_EQ(model.accessControlType(), 3u);
    model.setConnectionMode(9);
    EXPECT_FALSE(model.accessControlEnabled());
    EXPECT_EQ(model.accessControlType(), 4u);
    model.setConnectionMode(5);
    EXPECT_TRUE(model.accessControlEnabled());
    EXPECT_EQ(model.accessControlType(), 6u);
    fileTransfer = false;
    model.setConnectionMode(5);
    EXPECT_EQ(model.accessControlType(), 5u);

    rdgui::OptionsPassword::Store(L"guard");
    model.setConnectionMode(1);
    EXPECT_FALSE(model.accessControlEnabled());
}

TEST_F(PasswordDialogModelTest, OkNeedsAPasswordAndAWindowsLoginItsUserAndSixCharacters)
{
    PasswordDialogModel model(L"", 0);
    EXPECT_FALSE(model.closeDialogOK());
    EXPECT_EQ(model.infoText(), L"Please enter the password.");
    model.password.setDisplayPassword(L"x");
    EXPECT_TRUE(model.closeDialogOK());

    model.setAdvancedState(1);
    model.changeAuthentication(1, 2);
    EXPECT_FALSE(model.closeDialogOK());
    EXPECT_EQ(model.infoText(), L"Please enter the user name.");
    model.username = L"anna";
    model.password.setDisplayPassword(L"12345");
    EXPECT_FALSE(model.closeDialogOK());
    EXPECT_EQ(model.infoText(), L"The password must have at least 6 characters.");
    model.password.setDisplayPassword(L"123456");
    EXPECT_TRUE(model.closeDialogOK());
}

} // namespace
} // namespace passworddialogmodeltest
