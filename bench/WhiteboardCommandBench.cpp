// One pointer step of a stroke on the wire: the draw command written into a command record and
// serialised, and a received record parsed and rebuilt into the draw command, each beside the
// command record itself doing the same with the same parameters by hand. Run in rounds; main
// prints the medians and their ratios (the target: within 1.5 times the yardstick).
#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "support/RoundRates.h"
#include "ui/sessionwidgets/WhiteboardCommands.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <span>

namespace {

using rdgui::CDrawLineCommand;
using rdgui::IWhiteboardCommand;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ParticipantIdentifier;

constexpr ParticipantIdentifier kTarget{0x1234, 7};

rdhelper::ByteArrayTuple Int32Element(int32_t value)
{
    auto bytes = ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

// The same parameters as the pencil step, set on a command record directly.
std::shared_ptr<BCommand> ByHand(int32_t x)
{
    auto command = std::make_shared<BCommand>(IWhiteboardCommand::kCommandType, kTarget);
    command->SetParamU32(1, 1);
    command->SetParamU32(2, 1);
    const std::array<int32_t, 2> xs{x, x + 3};
    const std::array<int32_t, 2> ys{40, 42};
    command->AddParamVector(3, std::span(xs), Int32Element);
    command->AddParamVector(4, std::span(ys), Int32Element);
    command->SetParamInt32(5, 1);
    command->SetParamInt32(8, 1);
    command->SetParamInt32(9, 5);
    return command;
}

void BM_CommandEncode(benchmark::State& state)
{
    int32_t x = 0;
    for (auto _ : state) {
        const CDrawLineCommand step(1, {x, 40}, {x + 3, 42}, 5, 1);
        ByteArrayTuple bytes = step.CreateBCommand(kTarget)->Serialize();
        benchmark::DoNotOptimize(bytes.data.get());
        ++x;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_RecordEncode(benchmark::State& state)
{
    int32_t x = 0;
    for (auto _ : state) {
        ByteArrayTuple bytes = ByHand(x)->Serialize();
        benchmark::DoNotOptimize(bytes.data.get());
        ++x;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CommandDecode(benchmark::State& state)
{
    const ByteArrayTuple bytes = ByHand(10)->Serialize();
    for (auto _ : state) {
        auto received = std::make_shared<BCommand>(BCommand::FromBuffer(bytes));
        const auto command = IWhiteboardCommand::FromBCommand(received);
        benchmark::DoNotOptimize(command.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_RecordDecode(benchmark::State& state)
{
    const ByteArrayTuple bytes = ByHand(10)->Serialize();
    for (auto _ : state) {
        auto received = std::make_shared<BCommand>(BCommand::FromBuffer(bytes));
        int64_t sum = received->GetParamU32(1).value + received->GetParamU32(2).value;
        for (const uint8_t id : {uint8_t(3), uint8_t(4)})
            for (const int32_t v : received->GetParamVectorOfInt(id).value)
                sum += v;
        for (const uint8_t id : {uint8_t(5), uint8_t(8), uint8_t(9)})
            sum += received->GetParamInt32(id).value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"record-encode", BM_RecordEncode},
                             {"command-encode", BM_CommandEncode},
                             {"record-decode", BM_RecordDecode},
                             {"command-decode", BM_CommandDecode}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kNanosecond)->MinTime(0.1);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("A pointer step's draw command beside the command record by hand (medians of %d rounds)\n",
                rdbench::kRounds);
    for (const char* what : {"encode", "decode"}) {
        const double ours = rdbench::NanosecondsPer(reporter.Median(std::string("command-") + what));
        const double yardstick = rdbench::NanosecondsPer(reporter.Median(std::string("record-") + what));
        std::printf("  %-7s %8.1f ns beside %8.1f ns; ratio %5.2f (target at most 1.50)\n", what, ours, yardstick,
                    rdbench::Ratio(ours, yardstick));
    }
    benchmark::Shutdown();
    return 0;
}
