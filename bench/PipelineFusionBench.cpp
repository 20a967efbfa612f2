// The fusion pipe with 8 active inputs: rounds of one item pushed into each input, each round
// fused into one item, beside a loop that puts one item into each of 8 std::deques and takes one
// of each out again, timed in alternating batches (PairedBatches.h). The pushes come from a
// handler of the pool's service, as a pool stage's would, so the pipe runs them at once. Target:
// within 3 times the deques. Counted: allocations per fused item (the fused item and its list)
// and per item queued in an input that is not fusing (none).
#include "media/pipeline/FusionPipe.h"
#include "media/pipeline/ThreadPool.h"

#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace {

using namespace MultimediaPipeline;
using Clock = std::chrono::steady_clock;

constexpr int kInputs = 8;
constexpr int kRoundsPerBatch = 1000;
// Two batches of ours per iteration: 10^6 items pushed.
constexpr int kIterations = 63;
// The items cycle through a set that fits the caches, as a live stream's recent frames do.
constexpr size_t kItemsPerInput = 64;

class BenchType final : public DataTypeStreamData {
public:
    int GetTypeId() const override { return DataTypeId::AudioFramePCM; }
};

class BenchItem final : public Data {
public:
    const DataType& GetDataType() const override { return m_Type; }
    int GetKind() const override { return DataKind::MonoPCMFrame; }
    Data* Clone() const override { return new BenchItem; }
    Data* CreateEmpty() const override { return new BenchItem; }

private:
    BenchType m_Type;
};

class CountingSink final : public ISinkFilter {
public:
    void Process(const DataPtr& item) override
    {
        if (item->GetKind() == DataKind::Fusion)
            parts += static_cast<const FusionData&>(*item).GetItems().size();
        ++items;
    }
    void Reset() override {}

    size_t items = 0;
    size_t parts = 0;
};

std::vector<std::vector<DataPtr>> MakeItems()
{
    std::vector<std::vector<DataPtr>> items(kInputs);
    for (auto& input : items)
        for (size_t i = 0; i < kItemsPerInput; ++i)
            input.push_back(std::make_shared<BenchItem>());
    return items;
}

struct FusionGraph {
    std::shared_ptr<ThreadPool> pool = ThreadPool::Create(0, L"Bench: ");
    std::shared_ptr<FusionPipe> pipe = FusionPipe::Create(pool);
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::vector<std::shared_ptr<PipeInputPort>> ports;

    explicit FusionGraph(int inputs, bool active)
    {
        pipe->SetOutput(sink);
        for (int input = 0; input < inputs; ++input) {
            ports.push_back(pipe->CreateInputPort());
            if (active)
                ports.back()->Push(std::make_shared<ControlDataSenderStatus>(true));
        }
        Run();
    }
    void Run()
    {
        while (pool->GetIOService()->poll() > 0) {
        }
    }
    // `rounds` rounds of one item per port, pushed from a handler of the pool's service.
    void PushRounds(const std::vector<std::vector<DataPtr>>& items, int rounds, size_t& next)
    {
        boost::asio::post(*pool->GetIOService(), [&] {
            for (int round = 0; round < rounds; ++round, ++next)
                for (size_t input = 0; input < ports.size(); ++input)
                    ports[input]->Push(items[input][next % kItemsPerInput]);
        });
        Run();
    }
};

void BM_FusionPipe8(benchmark::State& state)
{
    const auto items = MakeItems();
    FusionGraph graph(kInputs, true);
    std::vector<std::deque<DataPtr>> deques(kInputs);
    std::vector<DataPtr> taken;
    taken.reserve(kInputs);
    size_t oursNext = 0;
    size_t yardstickNext = 0;
    size_t allocations = 0;
    size_t fusedBefore = graph.sink->items;

    const auto oursBatch = [&] {
        const size_t before = rdbench::g_allocations;
        const auto start = Clock::now();
        graph.PushRounds(items, kRoundsPerBatch, oursNext);
        const auto spent = Clock::now() - start;
        allocations += rdbench::g_allocations - before;
        return spent;
    };
    const auto yardstickBatch = [&] {
        const auto start = Clock::now();
        for (int round = 0; round < kRoundsPerBatch; ++round, ++yardstickNext) {
            for (int input = 0; input < kInputs; ++input)
                deques[size_t(input)].push_back(items[size_t(input)][yardstickNext % kItemsPerInput]);
            for (auto& queue : deques) {
                taken.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            benchmark::DoNotOptimize(taken.data());
            taken.clear();
        }
        return Clock::now() - start;
    };
    oursBatch();
    yardstickBatch();
    allocations = 0;
    fusedBefore = graph.sink->items;
    const auto oursTotal = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    const size_t fused = graph.sink->items - fusedBefore;
    state.counters["ours_ns_per_fused_item"] = std::chrono::duration<double, std::nano>(oursTotal).count() / double(fused);
    state.counters["allocations_per_fused_item"] = double(allocations) / double(fused);
    state.counters["parts_per_fused_item"] = double(graph.sink->parts) / double(graph.sink->items - 1);

    // Items queued in an input that does not fuse (no input is active): the queue overwrites its
    // oldest and allocates nothing.
    FusionGraph idle(1, false);
    size_t idleNext = 0;
    const size_t before = rdbench::g_allocations;
    idle.PushRounds(items, 100000, idleNext);
    state.counters["allocations_per_queued_item"] = double(rdbench::g_allocations - before) / 100000.0;
}

} // namespace

BENCHMARK(BM_FusionPipe8)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_FusionPipe8", "fusion pipe of 8 inputs beside one item through each of 8 std::deques", 3.0}});
}
