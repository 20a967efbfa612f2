// 100 000 calls handed to the main thread through CMainThreadCall on the Qt loop, beside Qt's own
// queued call of the same work: Post from the main thread until all have run, beside as many
// queued QMetaObject::invokeMethod; PostAndWait from another thread, each waiting for its run,
// beside as many invokeMethod with Qt::BlockingQueuedConnection (targets: at most 1.5 x their
// time, an "ours_over_yardstick" of 0.67 or more). Offscreen; the main thread runs the loop.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mainthreadcallbench {
namespace {

constexpr int kCalls = 100000;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_ran{0};
void Work()
{
    g_ran.fetch_add(1, std::memory_order_relaxed);
}

// Turns the Qt loop until `done` holds.
template <class Done>
void TurnUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

// One thread beside the main thread that runs a batch each time it is asked, then wakes the loop.
class Caller {
public:
    Caller() : m_thread([this] { Run(); }) {}
    ~Caller()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Runs `batch` there while the main thread turns the loop; its time, start to the last call's end.
    Clock::duration Time(std::function<void()> batch, QObject* context)
    {
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        {
            std::lock_guard lock(m_lock);
            m_batch = [&, batch = std::move(batch)] {
                batch();
                done = true;
                QMetaObject::invokeMethod(context, [] {}, Qt::QueuedConnection);
            };
        }
        m_changed.notify_all();
        TurnUntil([&] { return done.load(); });
        return Clock::now() - start;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_batch; });
            if (m_stop)
                return;
            std::function<void()> batch = std::move(m_batch);
            m_batch = nullptr;
            lock.unlock();
            batch();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_batch;
    bool m_stop = false;
    std::thread m_thread;
};

void BM_PostFromTheMainThread(benchmark::State& state)
{
    QObject context;
    const auto oursBatch = [] {
        const int target = g_ran + kCalls;
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            rdgui::CMainThreadCall::Post(&Work);
        TurnUntil([&] { return g_ran >= target; });
        return Clock::now() - start;
    };
    const auto yardstickBatch = [&] {
        const int target = g_ran + kCalls;
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            QMetaObject::invokeMethod(&context, &Work, Qt::QueuedConnection);
        TurnUntil([&] { return g_ran >= target; });
        return Clock::now() - start;
    };
    rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kCalls);
}

void BM_PostAndWaitFromAnotherThread(benchmark::State& state)
{
    QObject context;
    Caller caller;
    const auto oursBatch = [&] {
        return caller.Time(
            [] {
                for (int i = 0; i < kCalls; ++i)
                    if (!rdgui::CMainThreadCall::PostAndWait(&Work))
                        std::abort();
            },
            &context);
    };
    const auto yardstickBatch = [&] {
        return caller.Time(
            [&] {
                for (int i = 0; i < kCalls; ++i)
                    QMetaObject::invokeMethod(&context, &Work, Qt::BlockingQueuedConnection);
            },
            &context);
    };
    rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kCalls);
}

BENCHMARK(BM_PostFromTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PostAndWaitFromAnotherThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace mainthreadcallbench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    // The loop counts as running from its first turn on.
    QCoreApplication::processEvents();
    const int result = rdbench::RunWithTargets(
        argc, argv,
        {{"BM_PostFromTheMainThread", "100 000 Post, beside queued invokeMethod", 1.5},
         {"BM_PostAndWaitFromAnotherThread", "100 000 PostAndWait, beside blocking queued invokeMethod", 1.5}});
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return result;
}
