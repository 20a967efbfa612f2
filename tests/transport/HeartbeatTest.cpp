#include "transport/Heartbeat.h"

#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using rdasiolib::Heartbeat;

// A heartbeat on the manual clock that counts what it sends and reports.
struct HeartbeatWatch {
    HeartbeatWatch() { Listen(); }
    void Listen() { heartbeat->SetCallbacks([this] { ++sent; }, [this] { ++lost; }); }
    ~HeartbeatWatch() { heartbeat->Stop(); }

    // One tick interval passes, with everything due run.
    void Tick()
    {
        clock.Advance(4000);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<Heartbeat> heartbeat = std::make_shared<Heartbeat>();
    std::atomic<int> sent{0};
    std::atomic<int> lost{0};
};

TEST(HeartbeatTest, WithoutAnswerTheLossComesOnceAtTheFifthTick)
{
    HeartbeatWatch w;
    w.heartbeat->Start();
    for (int tick = 1; tick <= 4; ++tick) {
        w.Tick();
        EXPECT_EQ(w.sent, tick);
        EXPECT_EQ(w.lost, 0) << "tick " << tick << " is " << 4 * tick << " s after the start";
    }
    w.Tick();
    EXPECT_EQ(w.sent, 5);
    EXPECT_EQ(w.lost, 1);
    EXPECT_TRUE(w.heartbeat->IsLost());
    w.Tick();
    w.Tick();
    EXPECT_EQ(w.sent, 5) << "a lost heartbeat ticks no more";
    EXPECT_EQ(w.lost, 1);
}

TEST(HeartbeatTest, AnswersEveryFourSecondsKeepThePathAlive)
{
    HeartbeatWatch w;
    w.heartbeat->Start();
    for (int tick = 1; tick <= 12; ++tick) {
        w.heartbeat->Received();
        w.Tick();
    }
    EXPECT_EQ(w.sent, 12);
    EXPECT_EQ(w.lost, 0);
    EXPECT_FALSE(w.heartbeat->IsLost());
}

TEST(HeartbeatTest, ASecondStartArmsNoSecondTimer)
{
    HeartbeatWatch w;
    w.heartbeat->Start();
    w.heartbeat->Start();
    w.Tick();
    EXPECT_EQ(w.sent, 1);
}

TEST(HeartbeatTest, AStopBeforeTheFirstTickSendsNothingAndAStartAfterItDoesNothing)
{
    HeartbeatWatch w;
    w.heartbeat->Start();
    w.heartbeat->Stop();
    w.Listen();
    w.heartbeat->Start();
    for (int tick = 0; tick < 6; ++tick)
        w.Tick();
    EXPECT_EQ(w.sent, 0);
    EXPECT_EQ(w.lost, 0);
}

} // namespace
