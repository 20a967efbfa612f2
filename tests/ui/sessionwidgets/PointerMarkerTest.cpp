// The pointer marker: moves coalesced while one is queued, the hide countdown restarted by every
// HideAfterTime on the test clock, SetHidden over a pending timer, and the flip of y to the label's
// coordinates.
#include "ui/sessionwidgets/PointerMarker.h"

#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeDisplayServices.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rdgui {
namespace pointermarkertest {

struct LabelState {
    std::vector<std::pair<double, double>> places;
    std::wstring text;
    bool visible = true;
};

class FakeLabel : public IMarkerLabelView {
public:
    explicit FakeLabel(std::shared_ptr<LabelState> state) : m_state(std::move(state)) {}
    void PlaceTopLeft(double x, double y) override { m_state->places.emplace_back(x, y); }
    void SetVisible(bool visible) override { m_state->visible = visible; }
    void SetText(const std::wstring& text) override { m_state->text = text; }

private:
    std::shared_ptr<LabelState> m_state;
};

class PointerMarkerTest : public testing::Test {
protected:
    PointerMarkerTest()
    {
        CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        rdplatform::DisplayServices::SetForTesting(displays);
    }
    ~PointerMarkerTest() override
    {
        marker.reset();
        loop->RunPending();
        rdplatform::DisplayServices::SetForTesting(nullptr);
        rdshared::UserSettingsInstance.Reset();
        CMainThreadCall::SetLoop(nullptr);
    }

    std::shared_ptr<MainThreadLoop> loop = std::make_shared<MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeDisplayServices> displays = std::make_shared<rdtest::FakeDisplayServices>();
    std::shared_ptr<LabelState> label = std::make_shared<LabelState>();
    std::unique_ptr<CPointerMarker> marker = std::make_unique<CPointerMarker>(std::make_unique<FakeLabel>(label));
};

TEST_F(PointerMarkerTest, MovesQueuedTogetherLandOnTheFirst)
{
    EXPECT_FALSE(label->visible) << "hidden until the first move";
    marker->MoveTo(100, 200);
    marker->MoveTo(300, 400);
    loop->RunPending();
    marker->MoveTo(500, 600);
    loop->RunPending();
    // 25 left of the point and 22 above it (y up in the label's coordinates; no displays: no flip).
    EXPECT_EQ(label->places, (std::vector<std::pair<double, double>>{{75, 222}, {475, 622}}));
    EXPECT_TRUE(label->visible);
    EXPECT_FALSE(marker->IsHidden());
    marker->SetText(L"Ann");
    loop->RunPending();
    EXPECT_EQ(label->text, L"Ann");
}

TEST_F(PointerMarkerTest, AFloodOfPointerStepsQueuesOneTaskOfEachKind)
{
    rdplatform::ScopedManualClock clock;
    for (int i = 0; i < 1000; ++i) {
        marker->SetText(L"Ann " + std::to_wstring(i));
        marker->MoveTo(i, i);
        marker->HideAfterTime(4000);
    }
    // The move, and the text with its countdown.
    EXPECT_EQ(loop->RunPending(), 2u);
    EXPECT_EQ(label->text, L"Ann 999");
    EXPECT_TRUE(label->visible);
    marker->SetText(L"Bob");
    loop->RunPending();
    EXPECT_EQ(label->text, L"Bob");
}

TEST_F(PointerMarkerTest, YIsFlippedToTheMainDisplaysBottomWhenTheMonitorIsOnline)
{
    using D = rdtest::FakeDisplayServices;
    displays->SetDisplays({D::MakeDisplay(1, {0, 0, 1920, 1080}, true), D::MakeDisplay(2, {1920, 0, 1600, 1200})});
    const struct {
        int monitor;
        double y;
    } cases[] = {{0, 1080 - 100}, {1, 1200 - 100 + (1080 - 1200)}, {2, 100}, {-1, 100}};
    for (const auto& c : cases) {
        settings->SetValue(rdshared::UserSettingsKeys::Current_Monitor, c.monitor, true, rdhelper::ChangedByUser);
        EXPECT_EQ(CPointerMarker::ConvertY(100), c.y) << c.monitor;
    }
}

TEST_F(PointerMarkerTest, EveryHideAfterTimeRestartsTheCountdown)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    marker->MoveTo(10, 10);
    marker->HideAfterTime(4000);
    loop->RunPending();
    clock.Advance(3000);
    marker->HideAfterTime(4000);
    loop->RunPending();
    // The first countdown ends and finds itself replaced.
    clock.Advance(1000);
    ASSERT_TRUE(rdtest::Eventually([&] { return loop->RunPending() > 0; }));
    EXPECT_TRUE(label->visible);
    clock.Advance(3000);
    ASSERT_TRUE(rdtest::Eventually([&] { return loop->RunPending() > 0; }));
    EXPECT_FALSE(label->visible);
    EXPECT_TRUE(marker->IsHidden());
}

// A partner that points on and on keeps one timer waiting, however many turns its commands span.
TEST_F(PointerMarkerTest, CountdownsOverManyTurnsWaitOnOneTimer)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    marker->MoveTo(10, 10);
    for (int turn = 0; turn < 100; ++turn) {
        marker->HideAfterTime(4000);
        loop->RunPending();
    }
    clock.Advance(4000);
    std::size_t ran = 0;
    ASSERT_TRUE(rdtest::Eventually([&] { return (ran += loop->RunPending()) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ran += loop->RunPending();
    EXPECT_EQ(ran, 1u);
    EXPECT_FALSE(label->visible);
}

TEST_F(PointerMarkerTest, SetHiddenHidesOverAPendingTimerAndAMoveShowsAgain)
{
    rdplatform::ScopedManualClock clock;
    marker->MoveTo(10, 10);
    marker->HideAfterTime(4000);
    loop->RunPending();
    marker->SetHidden(true);
    EXPECT_FALSE(label->visible);
    marker->MoveTo(20, 20);
    loop->RunPending();
    EXPECT_TRUE(label->visible);
}

} // namespace pointermarkertest
} // namespace rdgui
