// The full synchronisation of a session's participant mirror: 500 participants and 2000 rights
// and stream commands (two rights per participant, one stream each with one subscriber) through
// Received_MeetingCommand, ending with command 13 and the publication of every stream to one
// handler. The yardstick reads the same parameters from the same commands and does one bare map
// insertion per command. main prints ours, the yardstick and their ratio, per command.
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include "../tests/support/MeetingCommands.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace rdtest::meeting;
using rdhelper::CParticipant;

constexpr uint32_t kSession = 7;
constexpr int kParticipants = 500;

struct Script {
    std::vector<std::shared_ptr<BCommand>> commands;
    size_t registryCommands = 0; // without the final command 13
};

const Script& TheScript()
{
    static const Script script = [] {
        Script s;
        for (int i = 0; i < kParticipants; ++i)
            s.commands.push_back(Participant(ParticipantIdentifier(kSession, 1000 + i), CParticipant::RoleSpectator,
                                             L"Participant " + std::to_wstring(i)));
        for (int i = 0; i < kParticipants; ++i) {
            const ParticipantIdentifier id(kSession, 1000 + i);
            s.commands.push_back(Rights(id, 3, 2));
            s.commands.push_back(Rights(id, 5, 3));
            s.commands.push_back(RegisterStream(id, 100 + i, BCommand::StreamType_Screen));
            s.commands.push_back(Subscription(100 + i, ParticipantIdentifier(kSession, 1000), true));
        }
        s.registryCommands = s.commands.size();
        s.commands.push_back(Complete());
        return s;
    }();
    return script;
}

void BM_Ours(benchmark::State& state)
{
    const Script& script = TheScript();
    uint64_t published = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        auto manager = params->ParticipantManager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(ParticipantIdentifier(kSession, 1000));
        auto connection = manager->ConnectStreamRegistered([&](const rdhelper::DataStream&) { ++published; });
        state.ResumeTiming();
        manager->MarkFullSynchronisationStarted();
        for (const auto& command : script.commands)
            benchmark::DoNotOptimize(manager->Received_MeetingCommand(command));
        state.PauseTiming();
        connection.disconnect();
        params.reset();
        manager.reset();
        state.ResumeTiming();
    }
    if (published != uint64_t(state.iterations()) * kParticipants)
        state.SkipWithError("streams not published once each");
    state.SetItemsProcessed(state.iterations() * int64_t(script.registryCommands));
}

struct BareParticipant {
    uint32_t roles = 0;
    std::wstring name;
};
struct BareStream {
    ParticipantIdentifier source;
    uint32_t type = 0;
    std::vector<ParticipantIdentifier> subscribers;
};

void BM_Yardstick(benchmark::State& state)
{
    const Script& script = TheScript();
    for (auto _ : state) {
        std::map<ParticipantIdentifier, BareParticipant> participants;
        std::map<std::pair<ParticipantIdentifier, uint32_t>, uint32_t> rights;
        std::map<uint32_t, BareStream> streams;
        for (size_t i = 0; i < script.registryCommands; ++i) {
            const BCommand& command = *script.commands[i];
            if (command.GetParamU32(4).value != 0)
                continue;
            switch (command.GetType()) {
            case kRegistryChange:
                if (command.GetParamU8(100).value == 252) {
                    auto& p = participants[ParticipantIdentifier::FromBuffer(command.GetParam(120))];
                    p.roles = command.GetParamU32(121).value;
                    p.name = command.GetParamString(124).value;
                } else {
                    rights[{ParticipantIdentifier::FromBuffer(command.GetParam(113)), command.GetParamU32(110).value}] =
                        command.GetParamU32(111).value;
                }
                break;
            case kRegisterStream:
                streams[command.GetParamU32(3).value] = {ParticipantIdentifier::FromBuffer(command.GetParam(1)),
                                                         command.GetParamU32(100).value, {}};
                break;
            case kSubscription:
                streams[command.GetParamU32(3).value].subscribers.push_back(
                    ParticipantIdentifier::FromBuffer(command.GetParam(2)));
                break;
            }
        }
        benchmark::DoNotOptimize(participants.size() + rights.size() + streams.size());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(script.registryCommands));
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"ours", BM_Ours}, {"map", BM_Yardstick}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) { run.MinTime(0.2); });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("map");
    std::printf("Synchronising %d participants and %d rights and stream commands beside bare map operations "
                "and parameter reads (medians of %d rounds, ns per command)\n",
                kParticipants, 4 * kParticipants, rdbench::kRounds);
    std::printf("  ours %.1f ns, map %.1f ns; ratio ours/map %.2f\n", rdbench::NanosecondsPer(ours),
                rdbench::NanosecondsPer(yardstick), rdbench::Ratio(yardstick, ours));
    benchmark::Shutdown();
    return 0;
}
