#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardChangeListenerImplLinux.h"
#include "clipboard/PasteboardWatcher.h"

#include "clipboard/ScopedGeneralPasteboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace clipboardchangelisteningtest {
namespace {

namespace dt = rddatatransceiver;

// A controller that counts the changes it is told of.
class CountingController : public dt::IClipboardController {
public:
    void Init() override {}
    void Shutdown() override {}
    void StartSynchronizeClipboard(std::weak_ptr<dt::IDataTransceiverInstanceClipboard>) override {}
    void StopSynchronizeClipboard(const rdhelper::ParticipantIdentifier&) override {}
    void NotifyClipboardChanged() override { ++changes; }
    void ClipboardDataAvailable(dt::ClipboardSnapshotID, std::shared_ptr<dt::ClipboardContent>,
                                const rdhelper::ParticipantIdentifier&) override
    {
    }
    void RegisterSnapshotID(dt::ClipboardSnapshotID) override {}
    bool IsKnownSnapshotID(dt::ClipboardSnapshotID) override { return false; }
    void ReceivedLegacyClipboardText(const std::wstring&) override {}

    int changes = 0;
};

class CountingImpl : public dt::ClipboardChangeListenerImpl {
public:
    void StartWatching() override { ++starts; }
    void StopWatching() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// The main thread and its timers, run when the test says so.
class ManualScheduler : public dt::PasteboardWatcher::IScheduler {
public:
    struct Timer : ITimer {
        std::function<void()> tick;
        bool valid = true;
        void Invalidate() override { valid = false; }
    };

    void PostToMainThread(std::function<void()> function) override { posted.push_back(std::move(function)); }
    std::shared_ptr<ITimer> ScheduleRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        EXPECT_EQ(interval, dt::PasteboardWatcher::kPollInterval);
        auto timer = std::make_shared<Timer>();
        timer->tick = std::move(tick);
        timers.push_back(timer);
        return timer;
    }

    void RunPosted()
    {
        std::vector<std::function<void()>> batch;
        batch.swap(posted);
        for (auto& function : batch)
            function();
    }
    void Tick()
    {
        for (const auto& timer : std::vector(timers))
            if (timer->valid)
                timer->tick();
    }
    int LiveTimers() const
    {
        int live = 0;
        for (const auto& timer : timers)
            live += timer->valid;
        return live;
    }

    std::vector<std::function<void()>> posted;
    std::vector<std::shared_ptr<Timer>> timers;
};

TEST(ClipboardChangeListenerTest, OneLiveControllerAtATimeIsRegisteredAndWatched)
{
    const auto impl = std::make_shared<CountingImpl>();
    const auto listener = std::make_shared<dt::ClipboardChangeListener>(impl);
    const auto first = std::make_shared<CountingController>();
    const auto second = std::make_shared<CountingController>();

    EXPECT_TRUE(listener->RegisterForClipboardChanges(first));
    EXPECT_FALSE(listener->RegisterForClipboardChanges(second));
    EXPECT_EQ(impl->starts, 1);
    listener->SignalClipboardChanged();
    EXPECT_EQ(first->changes, 1);
    EXPECT_EQ(second->changes, 0);

    EXPECT_TRUE(listener->UnregisterFromClipboardChanges());
    EXPECT_EQ(impl->stops, 1);
    listener->SignalClipboardChanged();
    EXPECT_EQ(first->changes, 1);
    EXPECT_FALSE(listener->UnregisterFromClipboardChanges());
    EXPECT_EQ(impl->stops, 1);
}

TEST(ClipboardChangeListenerTest, AGoneControllerIsReplacedByTheNextRegistration)
{
    const auto impl = std::make_shared<CountingImpl>();
    const auto listener = std::make_shared<dt::ClipboardChangeListener>(impl);
    auto gone = std::make_shared<CountingController>();
    EXPECT_TRUE(listener->RegisterForClipboardChanges(gone));
    gone.reset();
    EXPECT_FALSE(listener->RegisterForClipboardChanges(std::weak_ptr<CountingController>()));

    const auto next = std::make_shared<CountingController>();
    EXPECT_TRUE(listener->RegisterForClipboardChanges(next));
    EXPECT_EQ(impl->starts, 2);
    impl->ForwardClipboardChanged();
    EXPECT_EQ(next->changes, 1);
}

TEST(ClipboardChangeListenerTest, AForwardAfterTheListenerHasGoneReachesNobody)
{
    const auto impl = std::make_shared<CountingImpl>();
    const auto controller = std::make_shared<CountingController>();
    {
        const auto listener = std::make_shared<dt::ClipboardChangeListener>(impl);
        listener->RegisterForClipboardChanges(controller);
    }
    impl->ForwardClipboardChanged();
    EXPECT_EQ(controller->changes, 0);
}

// The listener with the desktop's implementation, its watcher on the test's main thread.
struct WatchedListener {
    clipboardtest::ScopedGeneralPasteboard general;
    const std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    const std::shared_ptr<dt::PasteboardWatcher> watcher = std::make_shared<dt::PasteboardWatcher>(scheduler);
    std::shared_ptr<dt::ClipboardChangeListenerImplLinux> impl =
        std::make_shared<dt::ClipboardChangeListenerImplLinux>(watcher);
    std::shared_ptr<dt::ClipboardChangeListener> listener = std::make_shared<dt::ClipboardChangeListener>(impl);
    const std::shared_ptr<CountingController> controller = std::make_shared<CountingController>();

    void Register()
    {
        listener->RegisterForClipboardChanges(controller);
        scheduler->RunPosted();
    }
};

TEST(PasteboardWatcherTest, EachChangeSeenAtATickIsReportedOnce)
{
    WatchedListener w;
    w.general.fake->CopyText("before");
    w.Register();
    EXPECT_EQ(w.scheduler->LiveTimers(), 1);

    // What the clipboard holds when watching starts counts as a change.
    w.scheduler->Tick();
    EXPECT_EQ(w.controller->changes, 1);
    w.scheduler->Tick();
    EXPECT_EQ(w.controller->changes, 1);
    // Two copies between two ticks are one change.
    w.general.fake->CopyText("one");
    w.general.fake->CopyText("two");
    w.scheduler->Tick();
    EXPECT_EQ(w.controller->changes, 2);
}

TEST(PasteboardWatcherTest, AStopEndsPollingAtTheNextTickWithoutReporting)
{
    WatchedListener w;
    w.Register();
    w.scheduler->Tick();
    ASSERT_EQ(w.controller->changes, 1);

    w.listener->UnregisterFromClipboardChanges();
    w.general.fake->CopyText("after the stop");
    EXPECT_TRUE(w.watcher->IsPolling());
    w.scheduler->Tick();
    EXPECT_FALSE(w.watcher->IsPolling());
    EXPECT_EQ(w.scheduler->LiveTimers(), 0);

    // Started again, the watcher remembers the count it saw last: only the new copy is reported.
    w.listener->RegisterForClipboardChanges(w.controller);
    w.scheduler->RunPosted();
    w.scheduler->Tick();
    EXPECT_EQ(w.controller->changes, 2);
    w.scheduler->Tick();
    EXPECT_EQ(w.controller->changes, 2);
}

TEST(PasteboardWatcherTest, AStartWhileAStopIsPendingKeepsPolling)
{
    WatchedListener w;
    w.Register();
    w.scheduler->Tick();
    w.listener->UnregisterFromClipboardChanges();
    w.listener->RegisterForClipboardChanges(w.controller);
    EXPECT_TRUE(w.scheduler->posted.empty()); // the running timer goes on; no second one

    w.general.fake->CopyText("copied meanwhile");
    w.scheduler->Tick();
    EXPECT_TRUE(w.watcher->IsPolling());
    EXPECT_EQ(w.controller->changes, 2);
    EXPECT_EQ(w.scheduler->timers.size(), 1u);
}

TEST(PasteboardWatcherTest, AChangeAfterTheListenerHasGoneEndsPolling)
{
    WatchedListener w;
    w.Register();
    w.scheduler->Tick();
    w.listener.reset();
    w.impl.reset();
    w.general.fake->CopyText("nobody listens");
    w.scheduler->Tick();
    EXPECT_FALSE(w.watcher->IsPolling());
    EXPECT_EQ(w.controller->changes, 1);
}

} // namespace
} // namespace clipboardchangelisteningtest
