// Sorting the 500 participants of a meeting into display order (presenters first, roles, then names
// by the locale's collation) beside std::sort of the same 500 names with the locale's
// std::collate. Both run in the C.UTF-8 locale. main prints ours, the yardstick and their ratio,
// per sort.
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include "../tests/support/MeetingCommands.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rdtest::meeting;
using rdhelper::CParticipant;

constexpr uint32_t kSession = 7;
constexpr int kParticipants = 500;
const char* const kLocale = "C.UTF-8";

// Names in no order, all of one role, so that the names decide.
std::wstring NameOf(int i)
{
    static const wchar_t* const first[] = {L"Anna", L"Bert", L"Carla", L"Dieter", L"Élise", L"Frank", L"Greta"};
    return std::wstring(first[(i * 37) % 7]) + L" " + std::to_wstring((i * 7919) % 1009);
}

void BM_Ours(benchmark::State& state)
{
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    auto manager = params->ParticipantManager;
    manager->SetConnectParams(params);
    manager->MarkFullSynchronisationStarted();
    for (int i = 0; i < kParticipants; ++i)
        manager->Received_MeetingCommand(
            Participant(ParticipantIdentifier(kSession, 1000 + i), CParticipant::RoleSpectator, NameOf(i)));
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->GetSortedParticipantIdentifiers());
    state.SetItemsProcessed(state.iterations());
}

void BM_Yardstick(benchmark::State& state)
{
    const std::locale locale(kLocale);
    const auto& collate = std::use_facet<std::collate<wchar_t>>(locale);
    std::vector<std::wstring> names;
    for (int i = 0; i < kParticipants; ++i)
        names.push_back(NameOf(i));
    for (auto _ : state) {
        std::vector<std::wstring> copy = names;
        std::sort(copy.begin(), copy.end(), [&](const std::wstring& a, const std::wstring& b) {
            return collate.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) < 0;
        });
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    // The collator is taken from the environment's locale at its first use.
    setenv("LC_ALL", kLocale, 1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"ours", BM_Ours}, {"std::collate", BM_Yardstick}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) { run.MinTime(0.2); });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("std::collate");
    std::printf("Sorting %d participants by the collator beside std::sort with std::collate in %s "
                "(medians of %d rounds, us per sort)\n",
                kParticipants, kLocale, rdbench::kRounds);
    std::printf("  ours %.1f us, std::collate %.1f us; ratio ours/std::collate %.2f\n",
                rdbench::NanosecondsPer(ours) / 1000, rdbench::NanosecondsPer(yardstick) / 1000,
                rdbench::Ratio(yardstick, ours));
    benchmark::Shutdown();
    return 0;
}
