// The program's main loop over Qt: work handed to it from other threads, the end of the loop with
// its status, and signals read inside it.
#include "ui/qt/TestApplication.h"
#include "platform/SignalFd.h"
#include "support/Eventually.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/shell/QtApplicationShell.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtSignalNotifier.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace qtshelltest {
namespace {

using rdgui::CMainThreadCall;

using rdtest::EnsureApplication;

// Runs the loop; a loop that a fault keeps from ending is ended after a generous limit with 99.
int RunLoopGuarded()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    return QCoreApplication::exec();
}

TEST(QtMainThreadLoop, DrainsPostsInOrderAndWaitsOnlyWhileTheLoopRuns)
{
    EnsureApplication();
    auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    EXPECT_TRUE(loop->IsLoopThread());
    EXPECT_FALSE(loop->IsRunning());
    EXPECT_FALSE(std::async(std::launch::async, [] { return CMainThreadCall::RunAndWait([] {}); }).get())
        << "the main thread is not in its loop yet: refused, not waited for";

    std::vector<int> ran;
    std::atomic<bool> waited{false};
    std::thread poster([&] {
        rdtest::Eventually([&] { return loop->IsRunning(); });
        waited = CMainThreadCall::RunAndWait([&] { ran.push_back(1); });
        for (int i = 2; i <= 4; ++i)
            CMainThreadCall::RunOrPost([&ran, i] {
                ran.push_back(i);
                CMainThreadCall::RunOrPost([&ran, i] { ran.push_back(10 * i); }); // at once: on the main thread
            });
        CMainThreadCall::Post([] { QCoreApplication::exit(0); });
    });
    EXPECT_EQ(RunLoopGuarded(), 0);
    poster.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 20, 3, 30, 4, 40}));
    EXPECT_FALSE(loop->IsRunning()) << "about to quit";
    CMainThreadCall::SetLoop(nullptr);
}

TEST(QtMainThreadLoop, WhatIsStillQueuedGoesWithTheLoop)
{
    EnsureApplication();
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        rdgui::QtMainThreadLoop loop;
        std::thread([&] { loop.Post([token, &ran] { ran = true; }); }).join();
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1) << "destroyed unrun";
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// Qt may deliver its posted events with no wake-up of the loop read first (a busy main thread,
// an explicit sendPostedEvents). The hand-over of a post must then still be ordered by our lock
// alone, which the thread checker sees; a queued Qt call would leave it the poster's data as
// raced. The two threads here share nothing else that orders them.
TEST(QtMainThreadLoop, APostIsHandedOverUnderOurLockAloneHoweverQtDeliversItsEvents)
{
    EnsureApplication();
    auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    std::atomic<bool> posted{false};
    int handedOver = 0, ran = 0;
    std::thread poster([&] {
        handedOver = 1;
        loop->Post([&] { ran = handedOver; });
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    EXPECT_TRUE(rdtest::Eventually([&] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return ran == 1;
    }));
    poster.join();
}

// The last holder of the loop may be another thread that has just posted through its copy: the
// calls queued for the loop's receiver must not reach the loop once it is gone.
TEST(QtMainThreadLoop, ALoopLastHeldByAnotherThreadLeavesNoCallBehind)
{
    EnsureApplication();
    auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    bool ran = false;
    std::thread([&ran, last = std::move(loop)]() mutable {
        last->Post([&ran] { ran = true; });
        last.reset();
    }).join();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ran);
}

// As with the loop: a thread that asked for the end may be the shell's last holder.
TEST(QtApplicationShell, AShellLastHeldByAnotherThreadLeavesNoCallBehind)
{
    EnsureApplication();
    auto shell = std::make_shared<rdgui::QtApplicationShell>();
    std::thread([last = std::move(shell)]() mutable {
        last->Terminate(3);
        last.reset();
    }).join();
    // The end asked for went with the shell: nothing reads its status any more.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QtApplicationShell, EndsTheLoopWithTheFirstStatusAskedFor)
{
    EnsureApplication();
    rdgui::QtApplicationShell shell;
    shell.SetQuitOnLastWindowClosed(false);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    std::vector<std::string> steps;
    shell.SetAboutToQuit([&] { steps.push_back("about to quit"); });
    // Asked before the loop runs, from another thread: taken once it runs.
    std::thread([&] {
        shell.PostToLoop([&] { steps.push_back("posted"); });
        shell.Terminate(3);
        shell.Terminate(7);
    }).join();
    EXPECT_EQ(shell.Run(), 3);
    EXPECT_EQ(steps, (std::vector<std::string>{"posted", "about to quit"}));
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

class QtSignalNotifierTest : public testing::TestWithParam<rdplatform::SignalFd::Mode> {
protected:
    QtSignalNotifierTest() { pthread_sigmask(SIG_SETMASK, nullptr, &m_mask); }
    ~QtSignalNotifierTest() override { pthread_sigmask(SIG_SETMASK, &m_mask, nullptr); }

    sigset_t m_mask;
};

TEST_P(QtSignalNotifierTest, HandlesEachSignalOnTheMainThread)
{
    EnsureApplication();
    ASSERT_TRUE(rdplatform::SignalFd::BlockSignals({SIGUSR1, SIGUSR2}));
    auto signals_ = std::make_shared<rdplatform::SignalFd>(std::vector<int>{SIGUSR1, SIGUSR2}, GetParam());
    ASSERT_TRUE(signals_->IsOpen());
    const std::thread::id main = std::this_thread::get_id();
    std::vector<int> handled;
    bool onMain = true;
    rdgui::QtSignalNotifier notifier(signals_, [&](int number) {
        handled.push_back(number);
        onMain = onMain && std::this_thread::get_id() == main;
    });
    raise(SIGUSR1);
    raise(SIGUSR2);
    EXPECT_TRUE(handled.empty()) << "not in signal context";
    EXPECT_TRUE(rdtest::Eventually([&] {
        QCoreApplication::processEvents();
        return handled.size() == 2;
    }));
    EXPECT_EQ(handled, (std::vector<int>{SIGUSR1, SIGUSR2}));
    EXPECT_TRUE(onMain);
}

INSTANTIATE_TEST_SUITE_P(Modes, QtSignalNotifierTest,
                         testing::Values(rdplatform::SignalFd::Mode::Automatic, rdplatform::SignalFd::Mode::SelfPipe),
                         [](const testing::TestParamInfo<rdplatform::SignalFd::Mode>& info) {
                             const bool selfPipe = info.param == rdplatform::SignalFd::Mode::SelfPipe;
                             return selfPipe ? "SelfPipe" : "SignalDescriptor";
                         });

} // namespace
} // namespace qtshelltest
