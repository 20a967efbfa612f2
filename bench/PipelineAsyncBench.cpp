// 10^6 items through a chain of 4 asynchronous pipes on a pool of 4 workers, beside a bare chain
// of 4 asio strands on 4 threads that posts the item's shared pointer from hop to hop. Both are
// fed from one thread with the same window of items in flight (below the pipe's queue bound, so
// nothing is dropped), timed in alternating batches (PairedBatches.h). Target: within 1.5 times
// the strand chain. Reported: the p99 of an item's time from push to the end of the chain (4
// hand-offs) for each, and the allocations per item of ours, the item's own included.
#include "media/pipeline/AsyncPipe.h"
#include "media/pipeline/ThreadPool.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context_strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<size_t> g_allocations{0};

} // namespace

// Counted from every thread: the items are made on the feeding thread, the pool's work runs on
// the workers.
[[gnu::noinline]] void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace MultimediaPipeline;
using Clock = std::chrono::steady_clock;

constexpr int kHops = 4;
constexpr int kWorkers = 4;
constexpr int kItemsPerBatch = 100000;
// Two batches of ours per iteration: 10^6 items.
constexpr int kIterations = 5;
constexpr int64_t kWindow = 256;

class BenchType final : public DataTypeStreamData {
public:
    int GetTypeId() const override { return DataTypeId::AudioFramePCM; }
};

class BenchItem final : public Data {
public:
    explicit BenchItem(int64_t pushed) : pushed(pushed) {}
    const DataType& GetDataType() const override { return m_Type; }
    int GetKind() const override { return DataKind::MonoPCMFrame; }
    Data* Clone() const override { return new BenchItem(pushed); }
    Data* CreateEmpty() const override { return new BenchItem(0); }

    int64_t pushed;

private:
    BenchType m_Type;
};

int64_t NowNanoseconds() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The end of both chains: counts the items and keeps each one's time in flight.
struct Arrivals {
    std::atomic<int64_t> count{0};
    std::vector<int64_t> latencies = std::vector<int64_t>(kItemsPerBatch);

    void Arrive(const DataPtr& item)
    {
        const int64_t index = count.load(std::memory_order_relaxed);
        if (index < kItemsPerBatch)
            latencies[size_t(index)] = NowNanoseconds() - static_cast<const BenchItem&>(*item).pushed;
        count.store(index + 1, std::memory_order_release);
    }
    // The feeder keeps at most kWindow items in flight.
    void WaitBelow(int64_t pushed) const
    {
        while (pushed - count.load(std::memory_order_acquire) >= kWindow)
            std::this_thread::yield();
    }
    double P99Microseconds() const
    {
        std::vector<int64_t> sorted = latencies;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 99 / 100, sorted.end());
        return double(sorted[sorted.size() * 99 / 100]) / 1000.0;
    }
};

class Forward final : public IFilter {
public:
    void Process(const DataPtr& item) override { m_Output->Push(item); }
    void SetOutput(const std::shared_ptr<PipeInputPort>& port) override { m_Output = port; }
    void Reset() override {}

private:
    std::shared_ptr<PipeInputPort> m_Output;
};

class Sink final : public ISinkFilter {
public:
    explicit Sink(Arrivals& arrivals) : m_Arrivals(arrivals) {}
    void Process(const DataPtr& item) override { m_Arrivals.Arrive(item); }
    void Reset() override {}

private:
    Arrivals& m_Arrivals;
};

struct PipeChain {
    std::shared_ptr<ThreadPool> pool = ThreadPool::Create(kWorkers, L"Bench: ");
    Arrivals arrivals;
    std::shared_ptr<PipeInputPort> head;

    // Built from the end: each pipe's output forwards into the port of the pipe after it.
    PipeChain()
    {
        std::shared_ptr<IFilter> next = std::make_shared<Sink>(arrivals);
        for (int hop = 0; hop < kHops; ++hop) {
            auto pipe = AsynchronousPipe::Create(pool);
            pipe->SetOutput(next);
            head = pipe->CreateInputPort();
            auto forward = std::make_shared<Forward>();
            forward->SetOutput(head);
            next = forward;
        }
    }
    void Push(const DataPtr& item) { head->Push(item); }
};

struct StrandChain {
    boost::asio::io_context service;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{service.get_executor()};
    std::vector<std::unique_ptr<boost::asio::io_context::strand>> strands;
    std::vector<std::thread> threads;
    Arrivals arrivals;

    StrandChain()
    {
        for (int hop = 0; hop < kHops; ++hop)
            strands.push_back(std::make_unique<boost::asio::io_context::strand>(service));
        for (int worker = 0; worker < kWorkers; ++worker)
            threads.emplace_back([this] {
                // At the priority the pool's workers take, so that both sides meet the same
                // scheduler: the real-time policy where it is granted.
                sched_param realTime{};
                realTime.sched_priority = sched_get_priority_max(SCHED_FIFO);
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
                service.run();
            });
    }
    ~StrandChain()
    {
        guard.reset();
        for (auto& thread : threads)
            thread.join();
    }
    void Hop(int hop, const DataPtr& item)
    {
        if (hop == kHops) {
            arrivals.Arrive(item);
            return;
        }
        strands[size_t(hop)]->post([this, hop, item] { Hop(hop + 1, item); });
    }
};

template <class Push>
Clock::duration Feed(Arrivals& arrivals, Push&& push)
{
    arrivals.count.store(0);
    const auto start = Clock::now();
    for (int64_t pushed = 0; pushed < kItemsPerBatch; ++pushed) {
        arrivals.WaitBelow(pushed);
        push(std::make_shared<BenchItem>(NowNanoseconds()));
    }
    while (arrivals.count.load(std::memory_order_acquire) < kItemsPerBatch)
        std::this_thread::yield();
    return Clock::now() - start;
}

void BM_AsyncPipeChain(benchmark::State& state)
{
    PipeChain pipes;
    StrandChain strands;
    size_t allocations = 0;
    int64_t items = 0;
    double pipeP99 = 0;
    double strandP99 = 0;
    const auto oursBatch = [&] {
        const size_t before = g_allocations.load();
        const auto spent = Feed(pipes.arrivals, [&](const DataPtr& item) { pipes.Push(item); });
        allocations += g_allocations.load() - before;
        items += kItemsPerBatch;
        pipeP99 = std::max(pipeP99, pipes.arrivals.P99Microseconds());
        return spent;
    };
    const auto yardstickBatch = [&] {
        const auto spent = Feed(strands.arrivals, [&](const DataPtr& item) { strands.Hop(0, item); });
        strandP99 = std::max(strandP99, strands.arrivals.P99Microseconds());
        return spent;
    };
    oursBatch();
    yardstickBatch();
    allocations = 0;
    items = 0;
    pipeP99 = strandP99 = 0;
    const auto oursTotal = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    state.counters["ours_ns_per_item"] = std::chrono::duration<double, std::nano>(oursTotal).count() / double(items);
    state.counters["allocations_per_item"] = double(allocations) / double(items);
    state.counters["p99_us_pipes"] = pipeP99;
    state.counters["p99_us_strands"] = strandP99;
}

} // namespace

BENCHMARK(BM_AsyncPipeChain)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_AsyncPipeChain", "10^6 items through 4 asynchronous pipes beside a bare chain of 4 strands", 1.5}});
}
