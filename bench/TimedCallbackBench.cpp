// One reply callback's round trip through the registry, Add and then Take, while thousands of
// other entries wait with distant deadlines and the worker thread sleeps on the earliest; it is
// woken only by a deadline earlier than the one it sleeps towards. The yardstick is a std::map
// under a mutex with a condition variable whose notify_all, on every change, wakes a thread that
// waits on it. main prints ours, the
// yardstick and their ratio per number of outstanding entries.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "session/CTimedCallback.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdclientbase::CBCommandCallback;
using rdclientbase::CTimedCallback;

const int kOutstanding[] = {1000, 10000};
constexpr uint32_t kDistantSeconds = 3600;

std::shared_ptr<CBCommandCallback> MakeCallback()
{
    return std::make_shared<CBCommandCallback>(
        [](const rdhelper::BCommand& answer, CBCommandCallback::ECallbackResult) {
            benchmark::DoNotOptimize(answer.GetType());
        },
        1);
}

void BM_Ours(benchmark::State& state)
{
    const int outstanding = static_cast<int>(state.range(0));
    CTimedCallback registry;
    for (int id = 0; id < outstanding; ++id)
        registry.Add(CTimedCallback::GroupIpcReply, id, MakeCallback(), kDistantSeconds);
    const auto callback = MakeCallback();
    int32_t id = outstanding;
    for (auto _ : state) {
        registry.Add(CTimedCallback::GroupIpcReply, id, callback, 30);
        benchmark::DoNotOptimize(registry.Take(CTimedCallback::GroupIpcReply, id));
        ++id;
    }
    state.SetItemsProcessed(state.iterations());
    registry.Stop();
}

// A map of waiting callbacks under a mutex and a waiter woken by every change.
struct PlainRegistry {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::pair<int32_t, int32_t>, std::shared_ptr<CBCommandCallback>> entries;
    bool stopped = false;
    uint64_t wakes = 0;
    std::thread waiter{[this] {
        std::unique_lock lock(mutex);
        while (!stopped) {
            wake.wait(lock);
            ++wakes;
        }
    }};

    ~PlainRegistry()
    {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            wake.notify_all();
        }
        waiter.join();
    }
    void Add(int32_t group, int32_t id, std::shared_ptr<CBCommandCallback> callback)
    {
        std::lock_guard lock(mutex);
        entries[{group, id}] = std::move(callback);
        wake.notify_all();
    }
    std::shared_ptr<CBCommandCallback> Take(int32_t group, int32_t id)
    {
        std::lock_guard lock(mutex);
        const auto found = entries.find({group, id});
        if (found == entries.end())
            return nullptr;
        auto callback = std::move(found->second);
        entries.erase(found);
        wake.notify_all();
        return callback;
    }
};

void BM_Yardstick(benchmark::State& state)
{
    const int outstanding = static_cast<int>(state.range(0));
    PlainRegistry registry;
    for (int id = 0; id < outstanding; ++id)
        registry.Add(2, id, MakeCallback());
    const auto callback = MakeCallback();
    int32_t id = outstanding;
    for (auto _ : state) {
        registry.Add(2, id, callback);
        benchmark::DoNotOptimize(registry.Take(2, id));
        ++id;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    const auto medians = rdbench::RunBesideYardstickByCount(
        {std::begin(kOutstanding), std::end(kOutstanding)}, "map+notify_all", BM_Ours, BM_Yardstick,
        [](benchmark::internal::Benchmark& run) { run.MinTime(0.2)->UseRealTime(); });
    std::printf("timed callbacks, Add + Take with entries outstanding (medians of %d rounds, ns per pair)\n",
                rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %5d outstanding: ours %.0f ns, map+notify_all %.0f ns; ratio ours/map %.2f\n", at.count,
                    rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    benchmark::Shutdown();
    return 0;
}
