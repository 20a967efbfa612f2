// The client session's loop while the partner sends nothing: it polls the socket and waits at
// most 5 ms on its stop event each pass, about 200 wake-ups a second. Measured over a fixed wall
// time: its wake-ups per second and the CPU it uses as a share of one core (target: under 1 %),
// beside a thread that waits for its event with no time limit (the event-driven yardstick).
#include "core/CEvent.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace {

constexpr auto kWindow = std::chrono::milliseconds(500);
constexpr uint32_t kModes[] = {rdshared::CConnectParam::ModeRemoteControl, rdshared::CConnectParam::ModeSessionPlayer};

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Report(benchmark::State& state, double cpu, double wall, double wakeups)
{
    state.counters["wakeups_per_s"] = wakeups / wall;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
}

void BM_ClientIdleLoop(benchmark::State& state)
{
    const uint32_t mode = kModes[state.range(0)];
    uint32_t session = 7700;
    double cpu = 0, wall = 0, wakeups = 0;
    for (auto _ : state) {
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = ++session;
        params->SetConnectionMode(mode);
        const auto client = rdgui::CClient::Create(params);
        client->Init();
        client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(session), true);
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        client->StartThread();
        std::this_thread::sleep_for(kWindow);
        const uint64_t passes = client->GetIdlePasses();
        cpu += ProcessCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wakeups += double(passes);
        client->Stop(false);
        client->WaitForThreadEnd();
        rdshared::CPseudoSocket::Find(session)->Close(true);
    }
    Report(state, cpu, wall, wakeups);
}
BENCHMARK(BM_ClientIdleLoop)->Arg(0)->Arg(1)->ArgName("player")->Iterations(3)->UseRealTime();

// The yardstick: a thread that sleeps on its event until it is set.
void BM_EventDrivenWait(benchmark::State& state)
{
    double cpu = 0, wall = 0, wakeups = 0;
    for (auto _ : state) {
        rdhelper::CEvent event(false);
        uint64_t woken = 0;
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread waiter([&] {
            event.Wait(rdhelper::CEvent::NoTimeout);
            ++woken;
        });
        std::this_thread::sleep_for(kWindow);
        cpu += ProcessCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        event.Set(rdhelper::CEvent::Signalled, true);
        waiter.join();
        wakeups += double(woken);
    }
    Report(state, cpu, wall, wakeups);
}
BENCHMARK(BM_EventDrivenWait)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
