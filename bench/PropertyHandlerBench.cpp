// Cost of a settings read through the layers, against one locked map lookup as the yardstick.
#include "settings/PropertyHandler.h"
#include "settings/SettingsDomainBase.h"

#include <benchmark/benchmark.h>

#include <map>
#include <mutex>

using namespace rdhelper;

namespace {

std::shared_ptr<PropertyHandler> MakeHandler(bool withEnforcedDomain)
{
    auto handler = std::make_shared<PropertyHandler>(UserDomainFlags);
    for (int i = 0; i < 200; ++i)
        handler->AddProperty(L"Key" + std::to_wstring(i), int32_t{i}, {PropertyBit::UserDomain, 2});
    handler->SetProperty(L"Key100", int32_t{7}, true, ChangedByUser);
    if (withEnforcedDomain)
        handler->AddEnforcedDomain(std::make_shared<SettingsDomainBase>());
    return handler;
}

void BM_LockedMapLookup(benchmark::State& state)
{
    std::map<std::wstring, PropertyValue> values;
    for (int i = 0; i < 200; ++i)
        values[L"Key" + std::to_wstring(i)] = int32_t{i};
    std::mutex mutex;
    const std::wstring key = L"Key150";
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        PropertyValue v = values.find(key)->second;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_LockedMapLookup);

void BM_GetValue(benchmark::State& state)
{
    auto handler = MakeHandler(state.range(1) != 0);
    const std::wstring key = state.range(0) ? L"Key100" : L"Key150";  // persistent or default layer
    for (auto _ : state)
        benchmark::DoNotOptimize(handler->GetValue(key));
}
BENCHMARK(BM_GetValue)->ArgNames({"persistent", "enforced"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_SetPropertyInMemory(benchmark::State& state)
{
    auto handler = MakeHandler(false);
    int32_t i = 0;
    for (auto _ : state)
        handler->SetProperty(L"Key100", ++i, true, ChangedByUser);
}
BENCHMARK(BM_SetPropertyInMemory);

} // namespace

BENCHMARK_MAIN();
