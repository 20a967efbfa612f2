// The program's own windows that a partner's remote input must not reach: every window (menus,
// dialogs, message boxes, sheets, the preferences window, plain windows) is handed to the GUI's
// list when it is shown, each once, and leaves it when it goes; a window that opts out is not,
// and neither is a tool tip.
#include "ui/qt/TestApplication.h"
#include "ui/preferences/PreferenceController.h"
#include "ui/qt/preferences/QtPreferencesWindow.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qtremoteinputkeepertest {
namespace {

TEST(QtRemoteInputKeeperTest, EveryShownWindowIsKeptUnlessItOptsOut)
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
    // Held here only: the next tests make their own.
    const auto controller = rdgui::PreferenceController::sharedInstance();
    rdgui::PreferenceController::resetSharedInstance();
    rdgui::QtPreferencesWindow preferences{*controller};
    preferences.Show();
    QWidget plain;
    plain.show();
    // A sheet: a window-modal dialog on a window.
    QDialog sheet(&plain);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    QWidget partnerUsable;
    rdgui::QtRemoteInputKeeper::OptOut(partnerUsable);
    partnerUsable.show();
    QWidget tip(nullptr, Qt::ToolTip);
    tip.show();
    QApplication::processEvents();
    EXPECT_TRUE(keptOnce(dialog));
    EXPECT_TRUE(keptOnce(box));
    ASSERT_TRUE(preferences.Widget());
    EXPECT_TRUE(keptOnce(*preferences.Widget()));
    EXPECT_TRUE(keptOnce(plain));
    EXPECT_TRUE(keptOnce(sheet));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), int64_t(partnerUsable.winId())), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), int64_t(tip.winId())), 0);

    // Shown again, a window is on the list already; gone, it leaves it.
    dialog.hide();
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(keptOnce(dialog));
    const size_t keptSoFar = kept.size();
    EXPECT_EQ(keptSoFar, 6u);
    EXPECT_TRUE(released.empty());
    auto* passing = new QDialog;
    passing->show();
    QApplication::processEvents();
    const int64_t passingWindow = int64_t(passing->winId());
    EXPECT_EQ(kept.back(), passingWindow);
    delete passing;
    EXPECT_EQ(released, std::vector<int64_t>{passingWindow});

    // A file dialog is one of ours, never the platform's, whose window no filter here would see.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    QFileDialog files;
    files.show();
    QApplication::processEvents();
    EXPECT_TRUE(keptOnce(files));
}

} // namespace
} // namespace qtremoteinputkeepertest
