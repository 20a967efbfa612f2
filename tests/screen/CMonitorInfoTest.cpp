#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "screen/CMonitorInfo.h"
#include "screen/MonitorInfoHelper.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/FakeDisplayServices.h"
#include "support/FreshProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/Eventually.h"
#include "support/TestUserSettings.h"
#include "support/XvfbServer.h"
#include "support/XvfbScreen.h"

#include <gtest/gtest.h>

#include <atomic>

namespace cmonitorinfotest {
namespace {

using rdplatform::DisplayServices;
using rdshared::CMonitorInfo;
using rdshared::MonitorInfoHelper;
using rdtest::FakeDisplayServices;

class MonitorInfoTest : public testing::Test {
protected:
    void TearDown() override { rdshared::UserSettingsInstance.Reset(); }

    std::shared_ptr<CMonitorInfo> Make(std::vector<FakeDisplayServices::Display> displays)
    {
        m_services->SetDisplays(std::move(displays));
        return std::make_shared<CMonitorInfo>(m_services, [this] { ++m_scheduled; });
    }
    static std::vector<uint32_t> IDs(const CMonitorInfo& info)
    {
        std::vector<uint32_t> ids;
        for (int32_t i = 0; i < info.GetMonitorCount(); ++i)
            ids.push_back(info.GetMonitorInfoByIndex(i)->displayID);
        return ids;
    }

    std::shared_ptr<FakeDisplayServices> m_services = std::make_shared<FakeDisplayServices>();
    std::atomic<int> m_scheduled{0};
};

TEST_F(MonitorInfoTest, ListsTheMainDisplayFirstEachWithItsOwnMode)
{
    auto other = FakeDisplayServices::MakeDisplay(1, {1440, 0, 1920, 1080}, false, "Side");
    other.state.mode = {{1920, 1080, 16}};
    const auto info = Make({other, FakeDisplayServices::MakeDisplay(2, {0, 0, 1440, 900}, true)});
    EXPECT_EQ(IDs(*info), (std::vector<uint32_t>{2, 1}));
    const auto main = info->GetMonitorInfoByIndex(0);
    const auto side = info->GetMonitorInfoByIndex(1);
    EXPECT_EQ(std::make_tuple(main->width, main->height, main->bitsPerPixel, main->isMain, main->name),
              std::make_tuple(1440, 900, 32, true, std::wstring(L"Unknown monitor")));
    EXPECT_EQ(std::make_tuple(side->width, side->height, side->bitsPerPixel, side->isMain, side->name),
              std::make_tuple(1920, 1080, 16, false, std::wstring(L"Side")));
    EXPECT_EQ(side->bounds, CRect(1440, 0, 3360, 1080));
    EXPECT_FALSE(side->openGL);
}

TEST_F(MonitorInfoTest, TheBoundingRectangleSpansEveryMonitorAndTheOrigin)
{
    EXPECT_EQ(Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true),
                    FakeDisplayServices::MakeDisplay(2, {-1920, 0, 1920, 1080})})
                  ->GetBoundingRect(),
              CRect(-1920, 0, 1440, 1080));
    EXPECT_EQ(Make({FakeDisplayServices::MakeDisplay(1, {100, 100, 100, 100}, true)})->GetBoundingRect(),
              CRect(0, 0, 200, 200));
}

TEST_F(MonitorInfoTest, AnIndexOutsideTheListIsLoggedAndGivesNothing)
{
    rdtest::LogCapture log{0};
    const auto info = Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 10, 10}, true),
                            FakeDisplayServices::MakeDisplay(2, {10, 0, 10, 10})});
    EXPECT_EQ(info->GetMonitorInfoByIndex(2), nullptr);
    EXPECT_EQ(info->GetMonitorInfoByIndex(-1), nullptr);

    auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetValue(rdshared::UserSettingsKeys::Current_Monitor, int32_t(-1), false, rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(settings);
    EXPECT_EQ(info->GetShownMonitorInfo(), nullptr);
    settings->SetValue(rdshared::UserSettingsKeys::Current_Monitor, int32_t(1), false, rdhelper::ChangedByUser);
    EXPECT_EQ(info->GetShownMonitorInfo(), info->GetMonitorInfoByIndex(1));

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "MonitorInfo.GetMonitorInfoByIndex() Invalid monitor: iIndex=2 iMonitorCount=2"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "MonitorInfo.GetShownMonitorInfo() Invalid monitor: iIndex=-1 iMonitorCount=2"), 1);
}

TEST_F(MonitorInfoTest, WithoutAnOnlineDisplayTheListStays)
{
    rdtest::LogCapture log{0};
    const auto info = Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true)});
    const auto before = info->GetMonitorInfoByIndex(0);
    m_services->SetDisplays({});
    info->ReconfigurationFinished();
    EXPECT_EQ(info->GetMonitorInfoByIndex(0), before);
    EXPECT_EQ(info->GetBoundingRect(), CRect(0, 0, 1440, 900));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CGGetOnlineDisplayList: 0 / displayCount: 0 / activeCount: 0"), 1);
}

TEST_F(MonitorInfoTest, ARefreshPublishesNewRecordsAndLeavesHeldOnesAlone)
{
    const auto info = Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true)});
    const auto held = info->GetMonitorInfoByIndex(0);
    m_services->SetDisplays({FakeDisplayServices::MakeDisplay(1, {0, 0, 1280, 800}, true)});
    info->ReconfigurationFinished();
    EXPECT_EQ(info->GetMonitorInfoByIndex(0)->width, 1280);
    EXPECT_EQ(held->width, 1440);
}

TEST_F(MonitorInfoTest, OnlyAddedRemovedAndMovedDisplaysAskForARefresh)
{
    const auto info = Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 10, 10}, true)});
    ASSERT_TRUE(m_services->HasCallback());
    m_services->Reconfigure(1, DisplayServices::kSetModeFlag);
    m_services->Reconfigure(1, 0x1);       // the begin-configuration call
    m_services->Reconfigure(1, 0x10000);   // above the low 16 bits
    EXPECT_EQ(m_scheduled, 0);
    m_services->Reconfigure(1, DisplayServices::kAddFlag);
    m_services->Reconfigure(1, DisplayServices::kRemoveFlag);
    m_services->Reconfigure(0, DisplayServices::kDesktopShapeChangedFlag | DisplayServices::kSetModeFlag);
    EXPECT_EQ(m_scheduled, 3);
}

TEST_F(MonitorInfoTest, TheCallbackIsRemovedWithTheList)
{
    Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 10, 10}, true)}).reset();
    EXPECT_FALSE(m_services->HasCallback());
}

TEST_F(MonitorInfoTest, TheWorkAreaIsTheMainScreensVisibleFrame)
{
    const auto info = Make({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true)});
    CRect area(1, 2, 3, 4);
    EXPECT_TRUE(info->GetWorkArea(area));
    EXPECT_EQ(area, CRect());
    m_services->SetVisibleFrame(DisplayServices::Bounds{0, 70.9, 1440, 830.5});
    EXPECT_TRUE(info->GetWorkArea(area));
    EXPECT_EQ(area, CRect(0, 70, 1440, 900));
    EXPECT_EQ(area.Size(), CSize(1440, 830));
}

// The helper's refresh on a manual clock: a burst of callbacks leads to one refresh and one
// notification, kUpdateDelay after the last of them.
TEST_F(MonitorInfoTest, FiveCallbacksWithinAFifthOfASecondGiveOneRefresh)
{
    rdplatform::ScopedManualClock clock;
    auto& service = *rdhelper::CIOService::GetIOService();
    std::atomic<int> refreshes{0}, notifications{0};
    std::shared_ptr<CMonitorInfo> info;
    const auto helper = MonitorInfoHelper::Create(service, [&] {
        ++refreshes;
        info->ReconfigurationFinished();
    });
    const auto connection = helper->ConnectNotification([&](const char* name) {
        EXPECT_STREQ(name, "MonitorInfoChangedNotification");
        ++notifications;
    });
    m_services->SetDisplays({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true)});
    info = std::make_shared<CMonitorInfo>(m_services, [helper] { helper->scheduleUpdate(); });
    m_services->SetDisplays({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true),
                             FakeDisplayServices::MakeDisplay(2, {1440, 0, 1920, 1080})});

    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            clock.Advance(50);
        m_services->Reconfigure(2, DisplayServices::kAddFlag);
        rdtest::DrainService(service);
    }
    clock.Advance(MonitorInfoHelper::kUpdateDelay.count() - 1);
    rdtest::RunDueTimers(service);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(info->GetMonitorCount(), 1);

    clock.Advance(1);
    rdtest::RunDueTimers(service);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(info->GetMonitorCount(), 2);

    clock.Advance(10 * MonitorInfoHelper::kUpdateDelay.count());
    rdtest::RunDueTimers(service);
    EXPECT_EQ(refreshes, 1);
    info.reset();
}

TEST_F(MonitorInfoTest, ACancelledRefreshDoesNotRun)
{
    rdplatform::ScopedManualClock clock;
    auto& service = *rdhelper::CIOService::GetIOService();
    std::atomic<int> refreshes{0};
    const auto helper = MonitorInfoHelper::Create(service, [&] { ++refreshes; });
    helper->scheduleUpdate();
    helper->cancelUpdate();
    rdtest::DrainService(service);
    clock.Advance(MonitorInfoHelper::kUpdateDelay.count());
    rdtest::RunDueTimers(service);
    EXPECT_EQ(refreshes, 0);
}

// The one instance of the process, on the displays of the platform, and its helper on the
// process-wide I/O service; made once in a process's life, so in a process of its own.
TEST_F(MonitorInfoTest, TheProcessWideListFollowsTheDisplaysOfThePlatform)
{
    rdtest::RunInFreshProcess([this] {
        m_services->SetDisplays({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true)});
        DisplayServices::SetForTesting(m_services);
        rdplatform::ScopedManualClock clock;
        auto& service = *rdhelper::CIOService::GetIOService();
        const auto info = CMonitorInfo::getInstance();
        DisplayServices::SetForTesting(nullptr);
        EXPECT_EQ(CMonitorInfo::getInstance(), info);
        ASSERT_EQ(info->GetMonitorCount(), 1);
        std::atomic<int> notifications{0};
        const auto connection =
            MonitorInfoHelper::Instance()->ConnectNotification([&](const char*) { ++notifications; });

        m_services->SetDisplays({FakeDisplayServices::MakeDisplay(1, {0, 0, 1440, 900}, true),
                                 FakeDisplayServices::MakeDisplay(2, {-1920, 0, 1920, 1080})});
        m_services->Reconfigure(2, DisplayServices::kAddFlag);
        rdtest::DrainService(service);
        clock.Advance(MonitorInfoHelper::kUpdateDelay.count());
        rdtest::RunDueTimers(service);
        EXPECT_EQ(notifications, 1);
        EXPECT_EQ(info->GetMonitorCount(), 2);
        EXPECT_EQ(info->GetBoundingRect(), CRect(-1920, 0, 1440, 1080));
        connection.disconnect();
    });
}

// The list on a real X server: a burst of mode changes reaches it through XRandR's notifications
// and leads to one refresh that shows the last mode.
TEST(MonitorInfoOnXvfb, ABurstOfScreenChangesGivesOneRefreshWithTheLastMode)
{
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen screen(xvfb.Name());
    ASSERT_TRUE(screen.Connected());
    rdplatform::ScopedManualClock clock;
    auto& service = *rdhelper::CIOService::GetIOService();
    std::atomic<int> callbacks{0}, refreshes{0}, notifications{0};
    std::shared_ptr<CMonitorInfo> info;
    const auto helper = MonitorInfoHelper::Create(service, [&] {
        ++refreshes;
        info->ReconfigurationFinished();
    });
    const auto connection = helper->ConnectNotification([&](const char*) { ++notifications; });
    info = std::make_shared<CMonitorInfo>(DisplayServices::CreateX11(xvfb.Name()), [&, helper] {
        ++callbacks;
        helper->scheduleUpdate();
    });

    ASSERT_EQ(info->GetMonitorCount(), 1);
    const auto first = info->GetMonitorInfoByIndex(0);
    EXPECT_EQ(std::make_tuple(first->bounds, first->width, first->height, first->bitsPerPixel, first->isMain,
                              first->isActive, first->name),
              std::make_tuple(CRect(0, 0, 1920, 1080), 1920, 1080, 32, true, true, std::wstring(L"Unknown monitor")));
    EXPECT_EQ(first->displayID, screen.FirstOutput());

    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1280, 800}, {1440, 900}, {1024, 768}, {1600, 900}, {1680, 1050}};
    for (const auto& [width, height] : sizes) {
        const int before = callbacks;
        ASSERT_TRUE(screen.SetMode(width, height));
        ASSERT_TRUE(rdtest::Eventually([&] { return callbacks > before; }));
    }
    // One change may be told in several notifications, the last ones late; each only moves the
    // refresh on, so the clock goes on until the one refresh has run.
    for (int i = 0; i < 100 && refreshes == 0; ++i) {
        rdtest::DrainService(service);
        clock.Advance(MonitorInfoHelper::kUpdateDelay.count());
        rdtest::RunDueTimers(service);
    }
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(notifications, 1);
    ASSERT_EQ(info->GetMonitorCount(), 1);
    const auto last = info->GetMonitorInfoByIndex(0);
    EXPECT_EQ(std::make_tuple(last->bounds, last->width, last->height), std::make_tuple(CRect(0, 0, 1680, 1050), 1680, 1050));
    EXPECT_EQ(info->GetBoundingRect(), CRect(0, 0, 1680, 1050));
    info.reset();
}

} // namespace
} // namespace cmonitorinfotest
