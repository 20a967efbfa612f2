/*
 * Tests the two ways to edit custom quality: a modal call that returns new settings or null, and a
 * free window that stores the switches and calls back on OK. Both start from the current settings;
 * the modal test also checks that these stay unchanged. User settings live in an in-memory test
 * object that the fixture installs globally and removes again, so each test starts with its own.
 */
#include "ui/qt/remote/CustomSettingsEditing.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/remote/CustomSettingsController.h"
#include "ui/qt/remote/DisplayQualitySettings.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace customsettingseditingtest {
namespace {

using rdgui::CustomSettingsController;
using rdgui::DisplayQualitySettings;
namespace Keys = rdshared::UserSettingsKeys;

class CustomSettingsEditingTest : public testing::Test {
protected:
    CustomSettingsEditingTest()
    {
        rdtest::EnsureApplication();
        // The same object is installed twice, as the global user settings and as a resolver of the
        // user defaults, so a value is the same by either route. The member initializer has
        // already created it.
        rdshared::UserSettingsInstance.Set(settings);
        rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
            rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~CustomSettingsEditingTest() override
    {
        // Both registrations outlive a test unless undone, and would carry its values into the
        // next one.
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }

    // Runs the action on the modal dialog once it is open.
    static void WhenModal(std::function<void(QDialog&)> action)
    {
        // Has to be called before the dialog opens, as the modal call blocks. The zero timer fires
        // in the dialog's event loop, and the action is moved into the timer because this function
        // has returned by then.
        QTimer::singleShot(0, [action = std::move(action)] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            action(*dialog);
        });
    }

    rdtest::ScopedConfigFolders config;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(CustomSettingsEditingTest, TheModalEditGivesCustomSettingsOnOkAndNothingOtherwise)
{
    DisplayQualitySettings current;
    bool windowsSwitchesShown = false;
    WhenModal([&](QDialog& dialog) {
        // Read while the dialog is open, since the test has no access to it after the call
        // returns.
        windowsSwitchesShown = !dialog.findChild<QGroupBox*>()->isHidden();
        // Index 3 is the last depth in the list, 32 bits.
        dialog.findChild<QComboBox*>()->setCurrentIndex(3);
        dialog.accept();
    });
    // accept() is the dialog's own OK path as well: the result is 1.
    std::unique_ptr<DisplayQualitySettings> edited = rdgui::EditCustomQualityModally(current, 1);
    ASSERT_NE(edited, nullptr);
    EXPECT_TRUE(windowsSwitchesShown);
    EXPECT_TRUE(edited->isCustomMode());
    EXPECT_EQ(edited->bitsPerPixel(), 32u);
    // The edit worked on a copy: the settings passed in are still in automatic mode.
    EXPECT_TRUE(current.isAutoMode());

    WhenModal([&](QDialog& dialog) {
        windowsSwitchesShown = !dialog.findChild<QGroupBox*>()->isHidden();
        dialog.reject();
    });
    // The first value that is not Windows is the boundary case, and it must already hide the
    // Windows switches.
    EXPECT_EQ(rdgui::EditCustomQualityModally(current, rdgui::kFirstNonWindowsOperatingSystem), nullptr);
    EXPECT_FALSE(windowsSwitchesShown);
}

TEST_F(CustomSettingsEditingTest, TheFreeWindowStoresTheSwitchesAndPushesOnce)
{
    // Both switches are stored with the opposite of what is set below, hooks true to false and
    // Aero false to true, so the final values can come only from the OK.
    settings->SetProperty(Keys::Custom_UseHooks, true, false, rdhelper::ChangedByUser);
    settings->SetProperty(Keys::Custom_UseAeroGlass, false, false, rdhelper::ChangedByUser);
    DisplayQualitySettings current;
    std::vector<rdshared::TQualitySettingsStruct> pushed;
    QObject owner;
    CustomSettingsController* controller = rdgui::ShowCustomQualityWindow(
        current, [&](const DisplayQualitySettings& s) { pushed.push_back(s.qualitySettings()); }, &owner);
    EXPECT_TRUE(controller->window()->isVisible());
    controller->displayQualitySettings()->setHooksUsed(false);
    controller->displayQualitySettings()->setAeroUsed(true);

    // Another dialog's change is not this window's.
    CustomSettingsController other;
    other.showWindow();
    other.closeDialogOK();
    // The other window's OK posts the same notification with itself as the object, so the callback
    // must go by the sender.
    EXPECT_TRUE(pushed.empty());

    controller->closeDialogOK();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_FALSE(pushed[0].UseHooks);
    EXPECT_TRUE(pushed[0].UseAeroGlass);
    EXPECT_FALSE(settings->GetBool(Keys::Custom_UseHooks));
    EXPECT_TRUE(settings->GetBool(Keys::Custom_UseAeroGlass));
    // The window can be shown and confirmed again, but the callback has been used up by the first
    // OK.
    controller->showWindow();
    controller->closeDialogOK();
    EXPECT_EQ(pushed.size(), 1u);
    // Deleted while the owner is still alive; a QObject leaves its parent's child list on
    // destruction, so the owner does not delete it again.
    delete controller;
}

} // namespace
} // namespace customsettingseditingtest
