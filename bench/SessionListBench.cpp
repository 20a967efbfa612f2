// A meeting's session list taking 500 participants as they join (event 1000: a row made, listed and
// handed to the panel) and letting them go again (event 1001), beside a plain sort of 500 records
// of a participant's identifier and name (target: ours within 3 x the sort, an
// "ours_over_yardstick" of 0.33 or more).
#include "support/PairedBatches.h"

#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "ui/widgets/SessionListFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace sessionlistbench {
namespace {

using namespace sessionlisttest;

constexpr int kParticipants = 500;

struct Record {
    ParticipantIdentifier id;
    std::wstring name;
};

struct Fixture {
    Fixture()
    {
        setup.Make(CConnectParam::ModeMeeting, 5, {});
        setup.widget->record = false;
        setup.widget->panel->record = false;
        for (int i = 0; i < kParticipants; ++i) {
            const ParticipantIdentifier id = Other(i + 1);
            auto properties = std::make_shared<rdshared::CEventProperties>();
            properties->SetInt(rdshared::EventParam::SessionID, int32_t(kSessionId));
            properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(id.ToUInt64()));
            events.push_back(properties);
            records.push_back({id, L"Participant " + std::to_wstring(i)});
        }
        std::shuffle(records.begin(), records.end(), std::mt19937(5));
    }

    SessionListSetup setup;
    std::vector<std::shared_ptr<rdshared::CEventProperties>> events;
    std::vector<Record> records;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

size_t g_Rows = 0;

void AddAndRemove()
{
    Fixture& f = Shared();
    for (const auto& event : f.events)
        f.setup.widget->HandleEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, event);
    f.setup.env.loop->RunPending();
    g_Rows += f.setup.widget->panel->rows.size();
    for (const auto& event : f.events)
        f.setup.widget->HandleEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, event);
    f.setup.env.loop->RunPending();
}

void SortRecords()
{
    std::vector<Record> records = Shared().records;
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.id < b.id || (a.id == b.id && a.name < b.name);
    });
    g_Rows += records.size();
}

double g_Ratio = 0;

void BM_SessionListBesideSort(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 4, 0, AddAndRemove, SortRecords);
    g_Ratio = state.counters["ours_over_yardstick"];
}

void BM_SessionList(benchmark::State& state)
{
    for (auto _ : state)
        AddAndRemove();
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

void BM_Sort(benchmark::State& state)
{
    for (auto _ : state)
        SortRecords();
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

} // namespace
} // namespace sessionlistbench

BENCHMARK(sessionlistbench::BM_SessionList)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sessionlistbench::BM_Sort)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(sessionlistbench::BM_SessionListBesideSort)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (sessionlistbench::Shared().setup.widget->GetEntries().size() != 1)
        std::printf("rows were left after the participants went\n");
    if (sessionlistbench::g_Ratio > 0)
        std::printf("500 participants added and removed: ours at %.2f x the sort of 500 records (target 3 or less)\n",
                    1 / sessionlistbench::g_Ratio);
    return 0;
}
