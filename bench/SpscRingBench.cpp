// The audio unit's byte ring beside boost::lockfree::spsc_queue carrying the same bytes: blocks
// of 640 bytes (one 20 ms voice frame) produced and consumed in turn, 6 blocks in flight, on one
// thread and across two. Target: within 1.5× of the queue.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "media/audio/SpscByteRing.h"

#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 640;
constexpr std::size_t kRingBytes = 4096;
constexpr int kBlocksPerBatch = 256;

void OneThread(benchmark::State& state)
{
    rdmultimedia::SpscByteRing ring(kRingBytes);
    boost::lockfree::spsc_queue<uint8_t> queue(kRingBytes);
    std::vector<uint8_t> block(kBlock, 7), out(kBlock);
    // Six blocks stay in flight so that the ring's end is crossed as in playback.
    for (int i = 0; i < 5; ++i) {
        ring.Produce(block.data(), kBlock);
        queue.push(block.data(), kBlock);
    }
    const auto ours = [&] {
        ring.Produce(block.data(), kBlock);
        if (ring.Fill() >= kBlock) {
            ring.Read(out.data(), kBlock);
            ring.Consume(kBlock);
        }
        benchmark::DoNotOptimize(out.data());
    };
    const auto yardstick = [&] {
        queue.push(block.data(), kBlock);
        queue.pop(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    };
    rdbench::RunPairedBatches(state, kBlocksPerBatch, kBlock, ours, yardstick, rdbench::NoUntimedStep{});
}

// A producer thread and the timed consumer: the bytes cross cores as between the push buffer's
// thread and the render callback.
template <class Produce, class Consume>
Clock::duration Crossing(Produce&& produce, Consume&& consume, int blocks)
{
    std::atomic<bool> go{false};
    std::thread producer([&] {
        while (!go.load(std::memory_order_acquire)) {
        }
        for (int sent = 0; sent < blocks;)
            sent += produce() ? 1 : 0;
    });
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (int received = 0; received < blocks;)
        received += consume() ? 1 : 0;
    const auto spent = Clock::now() - start;
    producer.join();
    return spent;
}

void TwoThreads(benchmark::State& state)
{
    rdmultimedia::SpscByteRing ring(kRingBytes);
    boost::lockfree::spsc_queue<uint8_t> queue(kRingBytes);
    std::vector<uint8_t> block(kBlock, 7), out(kBlock), queueOut(kBlock);
    constexpr int kBlocks = 2048;
    const auto oursBatch = [&] {
        return Crossing([&] { return ring.Produce(block.data(), kBlock); },
                        [&] {
                            if (ring.Fill() < kBlock)
                                return false;
                            ring.Read(out.data(), kBlock);
                            ring.Consume(kBlock);
                            return true;
                        },
                        kBlocks);
    };
    const auto queueBatch = [&] {
        return Crossing([&] { return queue.write_available() >= kBlock && queue.push(block.data(), kBlock) == kBlock; },
                        [&] { return queue.read_available() >= kBlock && queue.pop(queueOut.data(), kBlock) == kBlock; },
                        kBlocks);
    };
    rdbench::TimePairedGroups(state, oursBatch, queueBatch);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlocks * int64_t(kBlock));
}

} // namespace

BENCHMARK(OneThread)->Unit(benchmark::kNanosecond);
BENCHMARK(TwoThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(argc, argv,
                                   {
                                       {"OneThread", "640-byte blocks on one thread beside spsc_queue", 1.5},
                                       {"TwoThreads", "640-byte blocks across two threads beside spsc_queue", 1.5},
                                   });
}
