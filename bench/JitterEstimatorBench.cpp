// JitterEstimatorB::AddPacket on a voice stream with jitter and a spike now and then, beside the
// same delays pushed into seven windows of a std::deque and a std::map<int, int> each (the
// estimator's seven sliding histograms, done plainly), in alternating batches. Target: within 2
// times. The counters show how often the outlier walk ran: only for packets whose largest stored
// peak passes the threshold.
#include "media/audio/JitterEstimatorB.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <array>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr int kCallsPerBatch = 1000;
constexpr size_t kPackets = 1 << 16;

// The delay of each 20 ms packet in takes: a few takes of jitter, and every 2000th packet a
// spike of 30.
std::vector<int32_t> Delays()
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> jitter(0, 2);
    std::vector<int32_t> delays(kPackets);
    for (size_t i = 0; i < kPackets; ++i)
        delays[i] = jitter(random) + (i % 2000 == 1999 ? 30 : 0);
    return delays;
}

struct PlainWindow {
    explicit PlainWindow(size_t size) : capacity(size) {}

    size_t capacity;
    std::deque<int> values;
    std::map<int, int> counts;

    void Push(int value)
    {
        if (values.size() == capacity) {
            if (--counts[values.front()] == 0)
                counts.erase(values.front());
            values.pop_front();
        }
        values.push_back(value);
        ++counts[value];
    }
};

void BM_JitterEstimatorAddPacket(benchmark::State& state)
{
    const std::vector<int32_t> delays = Delays();
    rdmultimedia::JitterEstimatorB estimator(20.0);
    std::array<PlainWindow, 7> windows = {PlainWindow{500}, PlainWindow{500}, PlainWindow{500}, PlainWindow{500},
                                          PlainWindow{500}, PlainWindow{500}, PlainWindow{3000}};
    // Warm both to full windows, as a stream that has run a minute is.
    size_t next = 0;
    for (; next < 4000; ++next) {
        estimator.AddPacket(int32_t(next), int32_t(next) + delays[next]);
        for (PlainWindow& window : windows)
            window.Push(delays[next]);
    }
    size_t nextPlain = next;
    const uint64_t walksBefore = estimator.GetOutlierWalkCount();
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 0,
        [&] {
            estimator.AddPacket(int32_t(next), int32_t(next) + delays[next % kPackets]);
            ++next;
        },
        [&] {
            const int delay = delays[nextPlain++ % kPackets];
            for (PlainWindow& window : windows)
                window.Push(delay);
            benchmark::DoNotOptimize(windows[0].counts.begin()->first);
            benchmark::DoNotOptimize(windows[6].counts.rbegin()->first);
        });
    benchmark::DoNotOptimize(estimator.GetEstimate());
    state.counters["packets"] = double(next - 4000);
    state.counters["outlier_walks"] = double(estimator.GetOutlierWalkCount() - walksBefore);
    state.counters["estimate_frames"] = estimator.GetEstimate();
}

} // namespace

BENCHMARK(BM_JitterEstimatorAddPacket)->Iterations(400);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_JitterEstimatorAddPacket", "JitterEstimatorB::AddPacket beside seven std::map windows", 2.0}});
}
