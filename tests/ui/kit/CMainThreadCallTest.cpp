// Work handed to the main thread: run at once there, queued in order from other threads, run by
// the caller while no loop is registered.
#include "ui/kit/CMainThreadCall.h"

#include "ipc/CIOService.h"
#include "ipc/CDeadlineTimer.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cmainthreadcalltest {
namespace {

using rdgui::CMainThreadCall;

TEST(CMainThreadCallTest, RunsOnTheMainThreadInTheOrderPosted)
{
    std::vector<int> ran;
    CMainThreadCall::RunOrPost([&] { ran.push_back(0); });
    EXPECT_EQ(ran, (std::vector<int>{0})) << "no loop: the caller runs it";
    EXPECT_FALSE(CMainThreadCall::IsMainThread());

    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    EXPECT_TRUE(CMainThreadCall::IsMainThread());
    CMainThreadCall::RunOrPost([&] { ran.push_back(1); });
    EXPECT_EQ(ran.size(), 2u) << "on the main thread it runs at once";

    std::thread([&] {
        EXPECT_FALSE(CMainThreadCall::IsMainThread());
        CMainThreadCall::RunOrPost([&] {
            ran.push_back(2);
            CMainThreadCall::RunOrPost([&] { ran.push_back(3); });
        });
        CMainThreadCall::RunOrPost([&] { ran.push_back(4); });
    }).join();
    EXPECT_EQ(ran.size(), 2u) << "posted, not run";
    EXPECT_EQ(loop->RunPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));

    std::thread poster([&] {
        CMainThreadCall::RunOrPost([&] { ran.push_back(5); });
        CMainThreadCall::RunOrPost([&] { loop->Quit(); });
    });
    loop->Run();
    poster.join();
    EXPECT_EQ(ran.back(), 5);
    CMainThreadCall::SetLoop(nullptr);
}

// A main thread whose loop the test turns by hand: it keeps what is posted until the test runs or
// drops it.
class HandTurnedLoop : public rdgui::IMainThreadLoop {
public:
    void Post(std::function<void()> function) override
    {
        {
            std::lock_guard lock(m_lock);
            m_posted.push_back(std::move(function));
        }
        m_changed.notify_all();
    }
    bool IsLoopThread() const override { return std::this_thread::get_id() == m_thread; }
    bool IsRunning() const override { return m_running; }

    // What was posted first, once it is there.
    std::function<void()> TakePost()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return !m_posted.empty(); });
        std::function<void()> function = std::move(m_posted.front());
        m_posted.erase(m_posted.begin());
        return function;
    }

    const std::thread::id m_thread = std::this_thread::get_id();
    std::atomic<bool> m_running{true};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::function<void()>> m_posted;
};

class CMainThreadCallWaitTest : public testing::Test {
protected:
    CMainThreadCallWaitTest() { CMainThreadCall::SetLoop(m_loop); }
    ~CMainThreadCallWaitTest() override { CMainThreadCall::SetLoop(nullptr); }

    // RunAndWait on another thread.
    std::future<bool> RunAndWaitElsewhere(std::function<void()> function,
                                          std::chrono::milliseconds limit = CMainThreadCall::kRunAndWaitLimit)
    {
        return std::async(std::launch::async,
                          [function, limit] { return CMainThreadCall::RunAndWait(function, limit); });
    }

    std::shared_ptr<HandTurnedLoop> m_loop = std::make_shared<HandTurnedLoop>();
};

TEST_F(CMainThreadCallWaitTest, RunsOnTheMainThreadAndReturnsOnceItRan)
{
    int ran = 0;
    EXPECT_TRUE(CMainThreadCall::RunAndWait([&] { ++ran; })) << "on the main thread: at once, no wait on itself";
    EXPECT_EQ(ran, 1);

    std::atomic<bool> onMain{false};
    auto caller = std::async(std::launch::async, [&] {
        // What the function did is seen by the caller once the call returns.
        return CMainThreadCall::RunAndWait([&] { onMain = CMainThreadCall::IsMainThread(); ++ran; }) && ran == 2;
    });
    m_loop->TakePost()();
    EXPECT_TRUE(caller.get());
    EXPECT_TRUE(onMain);
}

// Start-up blocks the main thread before its loop runs, possibly waiting on the very thread that
// asks: that one must not wait, and the function never runs behind its back later.
TEST_F(CMainThreadCallWaitTest, IsRefusedWhileTheLoopIsNotRunningOrWithoutOne)
{
    int ran = 0;
    m_loop->m_running = false;
    EXPECT_FALSE(RunAndWaitElsewhere([&] { ++ran; }).get());
    CMainThreadCall::SetLoop(nullptr);
    EXPECT_FALSE(RunAndWaitElsewhere([&] { ++ran; }).get());
    EXPECT_FALSE(CMainThreadCall::RunAndWait([&] { ++ran; })) << "no main thread to run it on";
    EXPECT_FALSE(CMainThreadCall::Post([&] { ++ran; }));
    EXPECT_EQ(ran, 0);
}

TEST_F(CMainThreadCallWaitTest, GivesUpWhenTheMainThreadDoesNotTakeItOrDropsIt)
{
    int ran = 0;
    // The limit passes before the main thread gets to it: the caller goes, the function stays
    // unrun even when the main thread takes it afterwards.
    std::future<bool> late = RunAndWaitElsewhere([&] { ++ran; }, std::chrono::milliseconds(0));
    std::function<void()> taken = m_loop->TakePost();
    EXPECT_FALSE(late.get());
    taken();
    EXPECT_EQ(ran, 0);

    // The loop ends with the call still queued.
    std::future<bool> dropped = RunAndWaitElsewhere([&] { ++ran; });
    {
        const std::function<void()> destroyedUnrun = m_loop->TakePost();
    }
    EXPECT_FALSE(dropped.get());
    EXPECT_EQ(ran, 0);
}

// Our own loop as the main thread's: a call from another thread waits until Run has run it.
// Captured state that posts again when it is destroyed, as a session's last reference may.
struct PostsWhenDestroyed {
    std::shared_ptr<rdgui::MainThreadLoop> loop;
    std::shared_ptr<int> posted;
    ~PostsWhenDestroyed()
    {
        if (loop)
            loop->Post([posted = posted] { ++*posted; });
    }
};

TEST(CMainThreadCallTest, ABlockWhoseCapturePostsFromItsDestructorDoesNotHoldTheLoop)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    const auto posted = std::make_shared<int>(0);
    auto capture = std::make_shared<PostsWhenDestroyed>();
    capture->loop = loop;
    capture->posted = posted;
    loop->Post([capture = std::move(capture)] {});
    loop->Post([] {});
    auto done = std::async(std::launch::async, [&] { return loop->RunPending() + loop->RunPending(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the loop deadlocked";
    EXPECT_EQ(done.get(), 3u);
    EXPECT_EQ(*posted, 1);
}

TEST(CMainThreadCallTest, WaitsForTheRunningLoop)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    EXPECT_FALSE(loop->IsRunning());
    CMainThreadCall::SetLoop(loop);
    std::vector<int> ran;
    std::thread caller;
    loop->Post([&] {
        EXPECT_TRUE(loop->IsRunning());
        caller = std::thread([&] {
            EXPECT_TRUE(CMainThreadCall::RunAndWait([&] { ran.push_back(1); }));
            ran.push_back(2);
            CMainThreadCall::Post([&] { loop->Quit(); });
        });
    });
    loop->Run();
    caller.join();
    EXPECT_FALSE(loop->IsRunning());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    CMainThreadCall::SetLoop(nullptr);
}

// The I/O service's one worker must never wait on the main thread, which may be waiting on it.
TEST_F(CMainThreadCallWaitTest, PostAndWaitRunsInlineOnTheMainThreadAndIsRefusedOnTheIOWorker)
{
    rdtest::LogCapture log;
    int ran = 0;
    m_loop->m_running = false;
    EXPECT_TRUE(CMainThreadCall::PostAndWait([&] { ++ran; })) << "inline, even before the loop runs";
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return CMainThreadCall::PostAndWait([&] { ++ran; }); }).get())
        << "refused while the loop does not run";
    m_loop->m_running = true;

    std::promise<bool> onWorker;
    boost::asio::post(*rdhelper::CIOService::GetIOService(),
                      [&] { onWorker.set_value(CMainThreadCall::PostAndWait([&] { ++ran; })); });
    EXPECT_FALSE(onWorker.get_future().get());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CMainThreadCall::PostAndWait: called on the I/O service's worker"), 1);

    auto elsewhere = std::async(std::launch::async, [&] { return CMainThreadCall::PostAndWait([&] { ++ran; }); });
    m_loop->TakePost()();
    EXPECT_TRUE(elsewhere.get());
    EXPECT_EQ(ran, 2);
}

TEST(CMainThreadCallTest, PostReturnsBeforeItRunsAndPostDelayedWaitsForTheClock)
{
    rdplatform::ScopedManualClock clock;
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    std::atomic<int> ran{0};
    EXPECT_TRUE(CMainThreadCall::Post([&] { ++ran; }));
    EXPECT_EQ(ran, 0) << "posted on the main thread, it waits for a later turn";
    EXPECT_EQ(loop->RunPending(), 1u);

    EXPECT_TRUE(CMainThreadCall::PostDelayed([&] { ran += 10; }, 0));
    EXPECT_EQ(ran, 1) << "0 ms still comes in a later turn";
    EXPECT_TRUE(rdtest::Eventually([&] { return loop->RunPending() > 0; }));
    EXPECT_EQ(ran, 11);

    EXPECT_TRUE(CMainThreadCall::PostDelayed([&] { ran += 100; }, 3000));
    clock.Advance(2999);
    const auto settled = [] {
        auto done = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->store(true); });
        return rdtest::Eventually([&] { return done->load(); });
    };
    // The worker looks at the manual clock every few milliseconds: give it several looks.
    for (int look = 0; look < 5; ++look) {
        ASSERT_TRUE(settled());
        std::this_thread::sleep_for(rdhelper::CDeadlineTimer::kManualClockPoll);
    }
    EXPECT_EQ(loop->RunPending(), 0u);
    clock.Advance(1);
    EXPECT_TRUE(rdtest::Eventually([&] { return loop->RunPending() > 0; }));
    EXPECT_EQ(ran, 111);

    // Unregistered before the delay ends: dropped.
    EXPECT_TRUE(CMainThreadCall::PostDelayed([&] { ran += 1000; }, 10));
    CMainThreadCall::SetLoop(nullptr);
    clock.Advance(10);
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(settled());
        std::this_thread::sleep_for(rdhelper::CDeadlineTimer::kManualClockPoll);
    }
    EXPECT_EQ(loop->RunPending(), 0u);
    EXPECT_EQ(ran, 111);
    EXPECT_FALSE(CMainThreadCall::PostDelayed([&] { ++ran; }, 0)) << "no loop";
}

// Whether a function would run at once follows the loop registered now: without one everywhere; a
// loop of a fixed thread only there; a loop that answers for itself as it answers at the time.
TEST(CMainThreadCallTest, RunsHereFollowsTheRegisteredLoop)
{
    struct SelfAnswering : rdgui::IMainThreadLoop {
        void Post(std::function<void()>) override {}
        bool IsLoopThread() const override { return here; }
        bool IsRunning() const override { return true; }
        std::atomic<bool> here{false};
    };
    const auto elsewhere = [] { return std::async(std::launch::async, [] { return CMainThreadCall::RunsHere(); }).get(); };

    CMainThreadCall::SetLoop(nullptr);
    EXPECT_TRUE(CMainThreadCall::RunsHere());
    EXPECT_TRUE(elsewhere());

    const auto fixed = std::make_shared<rdgui::MainThreadLoop>();
    CMainThreadCall::SetLoop(fixed);
    EXPECT_TRUE(CMainThreadCall::RunsHere());
    EXPECT_FALSE(elsewhere());

    const auto asked = std::make_shared<SelfAnswering>();
    CMainThreadCall::SetLoop(asked);
    EXPECT_FALSE(CMainThreadCall::RunsHere());
    asked->here = true;
    EXPECT_TRUE(CMainThreadCall::RunsHere());
    EXPECT_TRUE(elsewhere());

    // A fixed loop made on another thread holds only there.
    std::shared_ptr<rdgui::MainThreadLoop> other;
    std::thread([&] { other = std::make_shared<rdgui::MainThreadLoop>(); }).join();
    CMainThreadCall::SetLoop(other);
    EXPECT_FALSE(CMainThreadCall::RunsHere());
    CMainThreadCall::SetLoop(nullptr);
    EXPECT_TRUE(CMainThreadCall::RunsHere());
}

} // namespace
} // namespace cmainthreadcalltest
