// The tray notification builder: what Create fills in, that the same record shown twice reaches the
// main window's pool as one reusable notification, and that without a main window object showing
// and dismissing do nothing.
#include "gui/shell/TrayNotification.h"

#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace traynotificationtest {
namespace {

using rdgui::CMainWindow;
using rdgui::TrayNotification;
using rdgui::TrayNotificationData;

class TrayNotificationTest : public testing::Test {
protected:
    TrayNotificationTest() { rdshared::UserSettingsInstance.Set(settings); }
    // The window goes first: its services capture this fixture and write to its lists, so it must
    // not outlive them.
    ~TrayNotificationTest() override
    {
        rdgui::MainWindowInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Not part of the constructor, so that a case can run without a main window.
    void MakeWindow()
    {
        CMainWindow::Services services;
        // Any ID other than 0 counts as reusable, which lets a record that already has an ID keep
        // it when shown again.
        services.canBeReused = [](int32_t id, uint32_t) { return id != 0; };
        services.showNotification = [this](const std::shared_ptr<TrayNotificationData>& data, double seconds, bool) {
            // The record is shared and may change after it is shown, so the ID is copied at this
            // moment. The cases compare these copies.
            shown.push_back({data, data->notificationId, seconds});
        };
        services.dismissNotification = [this](int32_t id) { dismissed.push_back(id); };
        rdgui::MainWindowInstance.Set(CMainWindow::Create(std::move(services)));
    }

    struct Shown {
        std::shared_ptr<TrayNotificationData> data;
        int32_t id;
        double seconds;
    };
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::vector<Shown> shown;
    std::vector<int32_t> dismissed;
};

TEST_F(TrayNotificationTest, CreateTakesTheCurrentTimeoutAndTheGeneralType)
{
    // The default comes first; the next Create then has to read the changed setting, so a timeout
    // cached from the first call would fail.
    EXPECT_EQ(TrayNotification::Create().Data()->timeoutMilliseconds, 7000u);
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyNotificationTimeout, int32_t(3500), true,
                          rdhelper::ChangedByLogic);
    const TrayNotification made = TrayNotification::Create();
    const TrayNotificationData& data = *made.Data();
    EXPECT_EQ(data.timeoutMilliseconds, 3500u);
    EXPECT_EQ(data.type, 2);
    EXPECT_EQ(data.flags, 0u);
    EXPECT_EQ(data.state, 0);
    EXPECT_EQ(data.secondFlag, 1);
    EXPECT_EQ(data.window, 0);
}

TEST_F(TrayNotificationTest, TheSameRecordShownAgainUpdatesItsNotification)
{
    MakeWindow();
    TrayNotification notice = TrayNotification::Create();
    notice.SetText(L"file.txt arrived").SetSubtitle(L"from 123 456 789").SetTimeout(2000);
    rdgui::ShowTrayNotification(notice);
    // Changes the same record after it was shown; the second call has to pass it on under the ID
    // it already has.
    notice.MarkFinal();
    rdgui::ShowTrayNotification(notice);
    // at() throws if nothing was shown, where an index would read past the end; the size is
    // checked only further down.
    rdgui::DismissTrayNotification(shown.at(0).id);

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].data, notice.Data());
    EXPECT_EQ(shown[1].id, shown[0].id);
    // The record holds milliseconds and the window's service takes seconds: 2000 becomes 2.0.
    EXPECT_DOUBLE_EQ(shown[0].seconds, 2.0);
    EXPECT_EQ(notice.Data()->message, L"file.txt arrived");
    EXPECT_EQ(notice.Data()->subtitle, L"from 123 456 789");
    EXPECT_EQ(notice.Data()->flags & TrayNotification::kFlagFinal, TrayNotification::kFlagFinal);
    EXPECT_EQ(notice.Data()->state, 3);
    EXPECT_EQ(dismissed, std::vector<int32_t>{shown[0].id});
}

TEST_F(TrayNotificationTest, WithoutAMainWindowNothingHappens)
{
    rdgui::ShowTrayNotification(TrayNotification::Create().SetText(L"lost"));
    rdgui::DismissTrayNotification(5);
    // The window is made only after the two calls, so a notification kept back and delivered late
    // would be caught as well.
    MakeWindow();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(dismissed.empty());
}

} // namespace
} // namespace traynotificationtest
