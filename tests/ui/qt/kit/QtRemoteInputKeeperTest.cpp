// The program's own windows that a partner's remote input must not reach: menus, dialogs, message
// boxes and the preferences window are handed to the GUI's list when they are shown, each once,
// and leave it when they go; other windows are not.
#include "ui/qt/TestApplication.h"
#include "ui/preferences/PreferenceController.h"
#include "ui/qt/preferences/QtPreferencesWindow.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qtremoteinputkeepertest {
namespace {

TEST(QtRemoteInputKeeperTest, MenusDialogsAndThePreferencesAreKeptWhenShownAndOtherWindowsAreNot)
{
    rdtest::EnsureApplication();
    std::vector<int64_t> kept, released;
    const rdgui::QtRemoteInputKeeper keeper([&kept](int64_t window) { kept.push_back(window); },
                                            [&released](int64_t window) { released.push_back(window); });
    const auto keptOnce = [&kept](QWidget& window) {
        return std::count(kept.begin(), kept.end(), int64_t(window.winId())) == 1;
    };

    // A menu closes when another window shows.
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_TRUE(keptOnce(menu));
    menu.close();
    QDialog dialog;
    dialog.show();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Allow?"), QStringLiteral("Allow?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.show();
    rdgui::QtPreferencesWindow preferences{rdgui::PreferenceController::Panes()};
    preferences.Show();
    QWidget other;
    other.show();
    QApplication::processEvents();
    EXPECT_TRUE(keptOnce(dialog));
    EXPECT_TRUE(keptOnce(box));
    ASSERT_TRUE(preferences.Widget());
    EXPECT_TRUE(keptOnce(*preferences.Widget()));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), int64_t(other.winId())), 0);

    // Shown again, a window is on the list already; gone, it leaves it.
    dialog.hide();
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(keptOnce(dialog));
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_TRUE(released.empty());
    auto* passing = new QDialog;
    passing->show();
    QApplication::processEvents();
    const int64_t passingWindow = int64_t(passing->winId());
    EXPECT_EQ(kept.back(), passingWindow);
    delete passing;
    EXPECT_EQ(released, std::vector<int64_t>{passingWindow});
}

} // namespace
} // namespace qtremoteinputkeepertest
