// A 1 GiB file shared through the file box between the two sides of the in-process pseudo-socket
// pair: side A shares it (its stream registered, the file list announced), side B requests it, A's
// transmitter reads it in packages of 32 255 bytes, at most 15 ahead of their answers, each in a
// Chunks command that the pair carries to B, whose file writer writes it into a folder of its own.
// Beside it, its yardstick in the same run: the same file copied between two threads over a plain
// loopback TCP connection in pieces of the same size, the receiver writing each piece to a file
// with one write(2), as the file writer does. The two run in alternating groups (ours, yardstick,
// yardstick, ours); the verdict is the median of the groups' rate ratios, target at least 0.6.
// The instance over session streams has no dynamic sizes (its transmission control is of the
// session-streams mode, which keeps the defaults), so the second row sets the same transfer
// beside a copy in pieces of the largest dynamic package (1 032 160 bytes): what the fixed
// package costs, shown without a target. Each request gets a fresh share of the file (a file is
// sent once per share); sharing, announcing and removing the received copy are not timed. The
// files lie in a temporary folder that the run removes.
#include "FileBoxPair.h"

#include "core/CLogging.h"
#include "data/TransmissionControl.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using namespace rdbench::filebox;

constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint32_t kTransceiverId = 0x5A17;
constexpr double kTarget = 0.6;

Files& TheFiles()
{
    static Files files("rd-fileshare", kFileSize);
    return files;
}

// range(0): the yardstick's piece size.
void BM_FileShare(benchmark::State& state)
{
    const uint32_t piece = uint32_t(state.range(0));
    const Files& files = TheFiles();
    Share share(kTransceiverId);
    bool failed = false;
    const auto ours = [&] {
        const Clock::duration spent = share.Transfer(files);
        if (spent.count() == 0)
            failed = true;
        return spent;
    };
    const auto yardstick = [&] { return TimedLoopbackCopy(files, piece); };
    // Both warm (the source in the page cache) before the first timed group.
    ours();
    yardstick();
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, ours, yardstick);
    if (failed) {
        state.SkipWithError("a transfer failed");
        return;
    }
    const double seconds = std::chrono::duration<double>(oursTotal).count();
    if (seconds > 0)
        state.counters["ours_bytes_per_second"] = double(state.iterations()) * 2 * double(kFileSize) / seconds;
    state.counters["package"] = double(dt::TransmissionControl::kDefaultPackageSize);
    state.counters["yardstick_piece"] = double(piece);
}
BENCHMARK(BM_FileShare)
    ->Name("fileshare/paired")
    ->Arg(dt::TransmissionControl::kDefaultPackageSize)
    ->Arg(dt::TransmissionControl::kLargestPackageSize)
    ->ArgNames({"piece"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    benchmark::Initialize(&argc, argv);
    TheFiles();
    rdbench::VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOurs' rate over the yardstick's (median of paired groups)\n");
    const double fixed = reporter.OursOverYardstick("fileshare/paired/piece:32255/");
    const double largest = reporter.OursOverYardstick("fileshare/paired/piece:1032160/");
    if (fixed <= 0)
        std::printf("  1 GiB shared over the pair, beside a copy in the same pieces: not run\n");
    else
        std::printf("  1 GiB shared over the pair, beside a copy in the same pieces:  %5.2fx, target at least %.1fx: %s\n",
                    fixed, kTarget, fixed >= kTarget ? "met" : "MISSED");
    if (largest > 0)
        std::printf("  the same, beside a copy in pieces of the largest dynamic package: %5.2fx (no target)\n", largest);
    benchmark::Shutdown();
    return 0;
}
