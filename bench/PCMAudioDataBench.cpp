// The remote-audio sample ring (CPCMAudioData, 250 ms of 48 kHz stereo: 24,000 samples) over
// 10^6 blocks, each written and read back, beside memcpy of the same samples in and out, in
// alternating batches (PairedBatches.h). Blocks of 240 samples (a 2.5 ms stereo frame) and of 1,920
// (20 ms); neither divides the ring, so blocks wrap around its end. Target: within 2 times memcpy.
// Counted: calls of operator new per block (the ring allocates once: none is expected).
#include "media/audio/CPCMAudioData.h"

#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr int kBlocksPerBatch = 1000;
// Two batches of ours per iteration: 10^6 blocks.
constexpr int kIterations = 500;

void BM_PCMAudioDataWriteRead(benchmark::State& state)
{
    const auto block = uint32_t(state.range(0));
    rdmultimedia::CPCMAudioData ring(2, 48000);
    std::vector<int16_t> in(block);
    std::iota(in.begin(), in.end(), int16_t(1));
    std::vector<int16_t> out(block);
    // The yardstick's ring is a plain array of the same size, written and read at the same places.
    std::vector<int16_t> plain(ring.GetCapacity());
    uint32_t position = 0;
    uint64_t readTotal = 0;
    const size_t allocationsBefore = rdbench::g_allocations;
    rdbench::RunPairedBatches(
        state, kBlocksPerBatch, int64_t(block * sizeof(int16_t)),
        [&] {
            ring.Write(in.data(), block);
            readTotal += ring.Read(out.data(), block);
            benchmark::ClobberMemory();
        },
        [&] {
            if (position + block > plain.size())
                position = 0;
            std::memcpy(plain.data() + position, in.data(), block * sizeof(int16_t));
            std::memcpy(out.data(), plain.data() + position, block * sizeof(int16_t));
            position += block;
            benchmark::ClobberMemory();
        });
    const double blocks = double(state.iterations()) * 2 * kBlocksPerBatch + 1;
    state.counters["allocations_per_block"] = double(rdbench::g_allocations - allocationsBefore) / blocks;
    state.counters["samples_read_per_block"] = double(readTotal) / blocks;
}

} // namespace

BENCHMARK(BM_PCMAudioDataWriteRead)->Arg(240)->Arg(1920)->Iterations(kIterations);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_PCMAudioDataWriteRead/240", "sample ring write + read of 240 samples beside memcpy in and out", 2.0},
         {"BM_PCMAudioDataWriteRead/1920", "sample ring write + read of 1920 samples beside memcpy in and out", 2.0}});
}
