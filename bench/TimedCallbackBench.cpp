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

std::string Name(const char* what, int count)
{
    return std::string(what) + "/" + std::to_string(count);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    std::vector<rdbench::RoundEntry> entries;
    for (int count : kOutstanding) {
        entries.push_back({Name("ours", count), BM_Ours});
        entries.push_back({Name("map+notify_all", count), BM_Yardstick});
    }
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Arg(std::stoi(entry.name.substr(entry.name.find('/') + 1)))->MinTime(0.2)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("timed callbacks, Add + Take with entries outstanding (medians of %d rounds, ns per pair)\n",
                rdbench::kRounds);
    for (int count : kOutstanding) {
        const double ours = reporter.Median(Name("ours", count));
        const double yardstick = reporter.Median(Name("map+notify_all", count));
        std::printf("  %5d outstanding: ours %.0f ns, map+notify_all %.0f ns; ratio ours/map %.2f\n", count,
                    ours > 0 ? 1e9 / ours : 0.0, yardstick > 0 ? 1e9 / yardstick : 0.0,
                    rdbench::Ratio(yardstick, ours));
    }
    benchmark::Shutdown();
    return 0;
}
