#include "PipelineTestItems.h"

#include "media/pipeline/AsyncPipe.h"
#include "media/pipeline/ThreadPool.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <set>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::CountOf;
using rdtest::media::Frame;
using rdtest::media::Gate;
using rdtest::media::RecordingFilter;

template <class Result, class Function>
Result OnPool(ThreadPool& pool, Function function)
{
    std::promise<Result> promise;
    boost::asio::post(*pool.GetIOService(), [&] { promise.set_value(function()); });
    return promise.get_future().get();
}

TEST(ThreadPool, NamesItsWorkersInTheLogAndToTheSystemAndRaisesTheirPriority)
{
    rdtest::LogCapture log;
    const int niceBefore = getpriority(PRIO_PROCESS, 0);
    auto pool = ThreadPool::Create(2, L"VoIP: ");
    EXPECT_EQ(pool->GetName(), L"VoIP: ThreadPool:");
    ASSERT_TRUE(rdtest::Eventually([&] {
        const auto lines = log.Lines();
        return rdtest::CountContaining(lines, "Thread: VoIP: ThreadPool: Thread 0") == 1 &&
               rdtest::CountContaining(lines, "Thread: VoIP: ThreadPool: Thread 1") == 1;
    }));

    struct Seen {
        std::string name;
        int policy;
        int priority;
        int nice;
    };
    const Seen seen = OnPool<Seen>(*pool, [] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        int policy = 0;
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        return Seen{name, policy, parameters.sched_priority, getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)))};
    });
    EXPECT_EQ(seen.name.rfind("media-pool-", 0), 0u) << seen.name;
    if (seen.policy == SCHED_FIFO) {
        EXPECT_EQ(seen.priority, sched_get_priority_max(SCHED_FIFO));
    } else {
        // Refused the real-time policy, the worker takes the lowest nice value its limit allows.
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_NICE, &limit), 0);
        const int floor = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - int(limit.rlim_cur);
        EXPECT_EQ(seen.nice, std::max(-20, std::min(floor, niceBefore)));
    }
}

TEST(ThreadPool, DroppingTheLastReferenceOnItsOwnWorkerStopsItOnTheProcessIOThread)
{
    rdtest::LogCapture log;
    auto pool = ThreadPool::Create(2, L"Own: ");
    const std::weak_ptr<IOService> service = pool->GetIOService();
    std::promise<std::thread::id> worker;
    // Held until post has returned: the handler may end the pool, and its service with it,
    // while post is still waking a worker.
    std::shared_ptr<IOService> own = pool->GetIOService();
    boost::asio::post(*own, [&worker, held = std::move(pool)]() mutable {
        worker.set_value(std::this_thread::get_id());
        held.reset();
    });
    own.reset();
    const std::thread::id workerId = worker.get_future().get();
    EXPECT_NE(workerId, std::this_thread::get_id());
    // The service goes with the pool once both workers were joined.
    ASSERT_TRUE(rdtest::Eventually([&] { return service.expired(); }));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Own: ThreadPool:StopThreads"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Own: ThreadPool:Stopped"), 1);
    // A worker that starts only after the pool went ends at once, without the pool's name.
    EXPECT_GE(rdtest::CountContaining(lines, "Own: ThreadPool:Ended"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Thread not finished"), 0);
}

TEST(ThreadPool, AHandlerBlockedPastTheStopWaitIsReportedAndTheItemsBehindItAreNotDelivered)
{
    rdtest::LogCapture log;
    auto pool = ThreadPool::Create(1, L"Stuck: ");
    const std::weak_ptr<IOService> service = pool->GetIOService();
    auto filter = std::make_shared<RecordingFilter>();
    Gate gate;
    filter->onItem = [&](const DataPtr& item) {
        if (CountOf(item) == 0)
            gate.Wait();
    };
    {
        auto pipe = AsynchronousPipe::Create(pool);
        pipe->SetOutput(filter);
        const auto port = pipe->CreateInputPort();
        for (int count = 0; count < 5; ++count)
            port->Push(Frame(0, count));
        ASSERT_TRUE(filter->Wait(1));
    }
    pool.reset();
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "Stuck: ThreadPool:Thread not finished after 100 ms") == 1;
    }));
    gate.Open();
    ASSERT_TRUE(rdtest::Eventually([&] { return service.expired(); }));
    EXPECT_EQ(filter->Count(), 1u);
}

TEST(AsynchronousPipe, DeliversInPushOrderOneAtATimeOnPoolWorkersAfterPushReturned)
{
    auto pool = ThreadPool::Create(4, L"Order: ");
    auto pipe = AsynchronousPipe::Create(pool);
    const auto port = pipe->CreateInputPort();
    // Not delivered: there is no output yet.
    port->Push(Frame(0, -1));

    auto filter = std::make_shared<RecordingFilter>();
    Gate gate;
    filter->onItem = [&](const DataPtr& item) {
        if (CountOf(item) == 0)
            gate.Wait();
    };
    pipe->SetOutput(filter);
    constexpr int kItems = 20000;
    port->Push(Frame(0, 0));
    // Push has returned while the filter still waits inside its first item.
    ASSERT_TRUE(filter->Wait(1));
    gate.Open();
    for (int count = 1; count < kItems; ++count) {
        // Stay below the queue's bound: this test is about order, not about drops.
        if (count % 500 == 0)
            ASSERT_TRUE(filter->Wait(std::size_t(count - 400)));
        port->Push(Frame(0, count));
    }
    ASSERT_TRUE(filter->Wait(kItems));
    const auto items = filter->Items();
    ASSERT_EQ(items.size(), std::size_t(kItems));
    for (int count = 0; count < kItems; ++count)
        ASSERT_EQ(CountOf(items[count]), count);
    EXPECT_FALSE(filter->Overlapped());
    std::set<std::thread::id> threads;
    for (const auto& thread : filter->Threads())
        threads.insert(thread);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(AsynchronousPipe, KeepsAtMostItsBoundDroppingTheOldestMediaItemsButNoControlItem)
{
    rdtest::LogCapture log;
    auto pool = ThreadPool::Create(1, L"Bound: ");
    auto pipe = AsynchronousPipe::Create(pool);
    auto filter = std::make_shared<RecordingFilter>();
    Gate gate;
    filter->onItem = [&](const DataPtr& item) {
        if (item->GetKind() != DataKind::Reset && CountOf(item) == 0)
            gate.Wait();
    };
    pipe->SetOutput(filter);
    const auto port = pipe->CreateInputPort();
    port->Push(Frame(0, 0));
    ASSERT_TRUE(filter->Wait(1));

    constexpr int kMedia = 1100;
    const DataPtr reset = std::make_shared<ControlDataReset>(true);
    port->Push(reset);
    for (int count = 1; count <= kMedia; ++count)
        port->Push(Frame(0, count));
    EXPECT_EQ(pipe->QueuedForTesting(), AsynchronousPipe::kQueueLimit);
    gate.Open();

    // The reset item and the newest 999 frames.
    ASSERT_TRUE(filter->Wait(1 + AsynchronousPipe::kQueueLimit));
    const auto items = filter->Items();
    ASSERT_EQ(items.size(), 1 + AsynchronousPipe::kQueueLimit);
    EXPECT_EQ(items[1].get(), reset.get());
    const int firstKept = kMedia - int(AsynchronousPipe::kQueueLimit) + 2;
    for (std::size_t index = 2; index < items.size(); ++index)
        ASSERT_EQ(CountOf(items[index]), firstKept + int(index) - 2);
    const int lines = rdtest::CountContaining(log.Lines(), "the oldest media item was dropped");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
