// The cost of raising an event through the hub to 0, 1 and 10 registered handlers: the shared
// lock, the signal lookup, the weak lock per handler and the virtual call. The yardstick is a bare
// signals2 signal of the same signature with as many slots that call the handlers directly. main
// prints ours, the yardstick and their ratio per handler count.
#include "core/CLogging.h"
#include "session/CEventHub.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>
#include <boost/signals2/signal.hpp>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdshared::CEventHub;
using rdshared::CEventProperties;
using rdshared::eEventType;

class CountingHandler : public rdshared::IEventHandler {
public:
    void HandleEvent(eEventType, const std::shared_ptr<CEventProperties>& properties) override
    {
        benchmark::DoNotOptimize(properties.get());
        ++calls;
    }
    uint64_t calls = 0;
};

const int kHandlerCounts[] = {0, 1, 10};

std::shared_ptr<CEventProperties> SampleProperties()
{
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, 12);
    properties->SetInt64(rdshared::EventParam::ParticipantID, 0x100000007);
    return properties;
}

std::vector<std::shared_ptr<CountingHandler>> MakeHandlers(int count)
{
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (int i = 0; i < count; ++i)
        handlers.push_back(std::make_shared<CountingHandler>());
    return handlers;
}

void BM_Ours(benchmark::State& state)
{
    // Each count its own type, so that every run sees exactly its handlers.
    const auto type = static_cast<eEventType>(rdshared::EVENT_MEETING_PROPERTY_CHANGE + 100 * state.range(0));
    const auto hub = CEventHub::GetInstance();
    const auto handlers = MakeHandlers(static_cast<int>(state.range(0)));
    for (const auto& handler : handlers)
        hub->RegisterEvent(type, handler);
    const auto properties = SampleProperties();
    for (auto _ : state)
        hub->RaiseEvent(type, properties);
    state.SetItemsProcessed(state.iterations());
    for (const auto& handler : handlers)
        hub->TryUnregisterEvent(type, handler.get());
}

void BM_Yardstick(benchmark::State& state)
{
    boost::signals2::signal<void(eEventType, const std::shared_ptr<CEventProperties>&)> signal;
    const auto handlers = MakeHandlers(static_cast<int>(state.range(0)));
    for (const auto& handler : handlers)
        signal.connect([raw = handler.get()](eEventType type, const std::shared_ptr<CEventProperties>& properties) {
            raw->HandleEvent(type, properties);
        });
    const auto properties = SampleProperties();
    for (auto _ : state)
        signal(rdshared::EVENT_MEETING_PROPERTY_CHANGE, properties);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    const auto medians = rdbench::RunBesideYardstickByCount(
        {std::begin(kHandlerCounts), std::end(kHandlerCounts)}, "signals2", BM_Ours, BM_Yardstick,
        [](benchmark::internal::Benchmark& run) { run.MinTime(0.2); });
    std::printf("RaiseEvent beside a bare signals2 call (medians of %d rounds, ns per raise)\n", rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %2d handlers: ours %.1f ns, signals2 %.1f ns; ratio ours/signals2 %.2f\n", at.count,
                    rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    benchmark::Shutdown();
    return 0;
}
