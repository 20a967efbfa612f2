// The idle tracker's OnInput, which the session runs for every mouse and key command it sends
// (target: under 100 ns), beside its yardsticks in the same run: one read of the monotonic clock,
// and one clock read plus one lock (OnInput should stay within twice that).
#include "gui/client/RcIdleTimeTracker.h"

#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "../tests/support/TestUserSettings.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

// A started tracker of 30 minutes, its wait armed on the I/O service.
void BM_IdleTrackerOnInput(benchmark::State& state)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetValue(rdshared::UserSettingsKeys::InactiveTime, int32_t(30), true, rdhelper::ChangedByLogic);
    rdshared::UserSettingsInstance.Set(settings);
    rdhelper::CIOService::GetIOService();
    {
        const auto tracker = std::make_shared<rdgui::RcIdleTimeTracker>(std::weak_ptr<rdgui::CClient>());
        tracker->Start();
        for (auto _ : state)
            tracker->OnInput();
    }
    rdshared::UserSettingsInstance.Reset();
}
BENCHMARK(BM_IdleTrackerOnInput);

void BM_ClockReadYardstick(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(rdplatform::MonotonicClock::now());
}
BENCHMARK(BM_ClockReadYardstick);

void BM_ClockReadAndLockYardstick(benchmark::State& state)
{
    std::mutex lock;
    rdplatform::MonotonicClock::time_point last{};
    for (auto _ : state) {
        const auto now = rdplatform::MonotonicClock::now();
        std::lock_guard guard(lock);
        last = now;
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(BM_ClockReadAndLockYardstick);

} // namespace

BENCHMARK_MAIN();
