// The partner-password window as drawn offscreen: its views follow the advanced state and the
// login type, OK stays with the reason while something is missing, and the connection's mode
// decides which access-control choices it offers and whether they may be changed.
#include "ui/qt/preferences/PasswordDialogController.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/remote/AccessControlWrapper.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace passworddialogcontrollertest {
namespace {

using rdgui::PasswordDialogController;

class PasswordDialogControllerTest : public testing::Test {
protected:
    PasswordDialogControllerTest()
    {
        rdtest::EnsureApplication();
        rdshared::UserSettingsInstance.Set(settings);
        rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
            rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~PasswordDialogControllerTest() override
    {
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }
    // Shown as a free window; the code it ended with, if it did.
    void Show(PasswordDialogController& dialog)
    {
        QObject::connect(&dialog, &rdgui::DialogBaseWindowController::dialogEnded, [this](int code) { ended = code; });
        dialog.showWindow();
    }
    static void Type(QLineEdit& field, const QString& text)
    {
        field.setText(text);
        emit field.textEdited(text);
    }

    rdtest::ScopedConfigFolders folders;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::optional<int> ended;
};

TEST_F(PasswordDialogControllerTest, ThePlainEntryWantsAPasswordBeforeOKCloses)
{
    PasswordDialogController dialog(L"", 0);
    dialog.setConnectionMode(1);
    Show(dialog);
    ASSERT_TRUE(dialog.window()->isVisible());
    EXPECT_EQ(dialog.window()->windowTitle(), QStringLiteral("Partner's password"));
    EXPECT_EQ(dialog.shownView(), dialog.normalView());
    EXPECT_EQ(dialog.infoLabel()->text(), QStringLiteral("Please enter the password your partner gave you."));
    EXPECT_EQ(dialog.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.passwordField()->maxLength(), 256);

    dialog.closeDialogOK();
    EXPECT_FALSE(ended);
    EXPECT_EQ(dialog.infoLabel()->text(), QStringLiteral("Please enter the password."));
    Type(*dialog.passwordField(), QStringLiteral("secret1"));
    dialog.closeDialogOK();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(dialog.password(), L"secret1");
}

// The advanced state shows the product password's view or the Windows login's; the login wants
// its user and six characters, and the text says which is missing.
TEST_F(PasswordDialogControllerTest, AWindowsLoginWantsItsUserAndSixCharacters)
{
    PasswordDialogController dialog(L"", 0);
    dialog.setConnectionMode(1);
    dialog.setWindowsLoginType(2);
    Show(dialog);
    dialog.advancedButton()->click();
    EXPECT_EQ(dialog.shownView(), dialog.passwordRondelmarkView());
    dialog.changeAuthentication(1);
    EXPECT_EQ(dialog.shownView(), dialog.passwordWindowView());
    EXPECT_EQ(dialog.infoLabel()->text(), QStringLiteral("Please enter a user name and password of your partner's computer."));

    const struct {
        const char* user;
        const char* password;
        const char* text; // empty: OK closes
    } cases[] = {{"", "secret1", "Please enter the user name."},
                 {"admin", "five5", "The password must have at least 6 characters."},
                 {"admin", "sixsix", ""}};
    for (const auto& c : cases) {
        Type(*dialog.userField(), QString::fromLatin1(c.user));
        Type(*dialog.passwordField(), QString::fromLatin1(c.password));
        dialog.closeDialogOK();
        if (*c.text) {
            EXPECT_FALSE(ended) << c.user << "/" << c.password;
            EXPECT_EQ(dialog.infoLabel()->text(), QString::fromLatin1(c.text));
        } else {
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(dialog.username(), L"admin");
            EXPECT_EQ(dialog.password(), L"sixsix");
        }
    }
}

// Each mode's menu and the type it forces; a meeting's cannot be changed.
TEST_F(PasswordDialogControllerTest, TheModeDecidesTheAccessControlChoices)
{
    const struct {
        int mode;
        int items;
        unsigned type;
        bool enabled;
    } cases[] = {{1, 4, 2, true}, {5, 2, 5, true}, {9, 1, 4, false}};
    for (const auto& c : cases) {
        PasswordDialogController dialog(L"pw", 2);
        dialog.setConnectionMode(c.mode);
        dialog.window();
        EXPECT_EQ(dialog.popupButtonRondelmark()->count(), c.items) << c.mode;
        EXPECT_EQ(dialog.popupButtonRondelmark()->currentData().toUInt(), c.type) << c.mode;
        EXPECT_EQ(dialog.popupButtonWindows()->currentData().toUInt(), c.type) << c.mode;
        EXPECT_EQ(dialog.popupButtonRondelmark()->isEnabled(), c.enabled) << c.mode;
        EXPECT_EQ(dialog.accessControl().accessControlType(), c.type) << c.mode;
    }
    // A choice reaches the session's access control.
    PasswordDialogController dialog(L"pw", 0);
    dialog.setConnectionMode(1);
    dialog.window();
    QComboBox& popup = *dialog.popupButtonRondelmark();
    const int confirmAll = popup.findData(1u);
    ASSERT_GE(confirmAll, 0);
    popup.setCurrentIndex(confirmAll);
    emit popup.activated(confirmAll);
    EXPECT_EQ(dialog.model().accessControlType(), 1u);
    EXPECT_EQ(dialog.accessControl().accessControlType(), 1u);
    EXPECT_EQ(dialog.popupButtonWindows()->currentData().toUInt(), 1u);
}

} // namespace
} // namespace passworddialogcontrollertest
