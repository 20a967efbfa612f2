// Many items through a graph of asynchronous pipes into a fusion pipe, on pools of several
// workers, then the pools stopped from each kind of thread. Run under ThreadSanitizer as well;
// RD_PIPELINE_STRESS_ITEMS sets the number of items of a run (10^5 by default).
#include "PipelineTestItems.h"

#include "ipc/CIOService.h"
#include "media/pipeline/AsyncPipe.h"
#include "media/pipeline/FusionPipe.h"
#include "support/Eventually.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::CountOf;
using rdtest::media::Frame;
using rdtest::media::StreamOf;

constexpr int kInputs = 8;
constexpr int kChainLength = 4;
// Items an input may have on their way: below the fusion pipe's queue of 25, so nothing is dropped.
constexpr int kWindow = 16;

int64_t ItemsPerRun()
{
    const char* text = std::getenv("RD_PIPELINE_STRESS_ITEMS");
    return text ? std::atoll(text) : 100000;
}

class Forward final : public IFilter {
public:
    void Process(const DataPtr& item) override { m_Output->Push(item); }
    void SetOutput(const std::shared_ptr<PipeInputPort>& port) override { m_Output = port; }
    void Reset() override {}

private:
    std::shared_ptr<PipeInputPort> m_Output;
};

// Checks every fused item as it comes: one part per input in input order, each the next item of
// its input; any loss, duplicate or reordering shows as a wrong count.
class Checker final : public ISinkFilter {
public:
    void Process(const DataPtr& item) override
    {
        if (item->GetKind() == DataKind::SenderStatus) {
            ++statuses;
            return;
        }
        const auto& parts = static_cast<const FusionData&>(*item).GetItems();
        const int64_t round = fused.load();
        bool good = item->GetSequenceNumber() == int32_t(round) && parts.size() == std::size_t(kInputs);
        for (std::size_t index = 0; good && index < parts.size(); ++index)
            good = StreamOf(parts[index]) == int32_t(index) && CountOf(parts[index]) == round;
        if (!good)
            ++faults;
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            fused.store(round + 1);
        }
        m_Changed.notify_all();
    }
    void Reset() override {}

    // False when the rounds have not all come within a limit that only a stall exceeds.
    bool WaitFor(int64_t rounds)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return fused.load() >= rounds; });
    }

    std::atomic<int64_t> fused{0};
    std::atomic<int> faults{0};
    std::atomic<int> statuses{0};

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
};

enum class StopFrom { Worker, IOThread, MainThread };

// With one pool the chains' workers run the fusion pipe themselves and race each other for it;
// with two every item reaches the fusion pipe from a thread that is not its pool's.
void RunAndStop(StopFrom stopFrom, bool onePool)
{
    auto fusionPool = ThreadPool::Create(4, L"Mixer: ");
    auto chainPool = onePool ? fusionPool : ThreadPool::Create(4, L"Chains: ");
    const std::weak_ptr<IOService> chainService = chainPool->GetIOService();
    const std::weak_ptr<IOService> fusionService = fusionPool->GetIOService();
    auto checker = std::make_shared<Checker>();
    std::weak_ptr<FusionPipe> weakFusion;
    const int64_t rounds = ItemsPerRun() / kInputs;
    {
        auto fusion = FusionPipe::Create(fusionPool);
        weakFusion = fusion;
        fusion->SetOutput(checker);
        std::vector<std::shared_ptr<PipeInputPort>> heads;
        std::vector<std::shared_ptr<PipeInputPort>> inputs;
        for (int input = 0; input < kInputs; ++input) {
            std::shared_ptr<PipeInputPort> next = fusion->CreateInputPort();
            inputs.push_back(next);
            for (int stage = 0; stage < kChainLength; ++stage) {
                auto pipe = AsynchronousPipe::Create(chainPool);
                auto forward = std::make_shared<Forward>();
                forward->SetOutput(next);
                pipe->SetOutput(forward);
                next = pipe->CreateInputPort();
            }
            heads.push_back(next);
        }
        // Straight into the fusion pipe, so that every input is active before the first frame
        // has come through its chain: the pipe's strand takes them in order.
        for (const auto& input : inputs)
            input->Push(rdtest::media::SenderStatus(true));
        for (int64_t round = 0; round < rounds; ++round) {
            if (round >= kWindow)
                ASSERT_TRUE(checker->WaitFor(round - kWindow + 1));
            for (int input = 0; input < kInputs; ++input)
                heads[input]->Push(Frame(input, round));
        }
        ASSERT_TRUE(checker->WaitFor(rounds));
        for (const auto& input : inputs)
            input->Push(rdtest::media::SenderStatus(false));
        ASSERT_TRUE(rdtest::Eventually([&] { return checker->statuses.load() == 2; }));
    }
    EXPECT_EQ(checker->fused.load(), rounds);
    EXPECT_EQ(checker->faults.load(), 0);
    // The graph goes with its last handler; then only the pools are left.
    ASSERT_TRUE(rdtest::Eventually([&] { return weakFusion.expired(); }));

    // Held until post has returned: the handler may end the pool, and its service with it,
    // while post is still waking a worker.
    std::shared_ptr<IOService> chainWorkers = chainPool->GetIOService();
    switch (stopFrom) {
    case StopFrom::Worker:
        boost::asio::post(*chainWorkers,
                          [pools = std::make_pair(std::move(chainPool), std::move(fusionPool))]() mutable {
                              pools.first.reset();
                              pools.second.reset();
                          });
        break;
    case StopFrom::IOThread:
        boost::asio::post(*rdhelper::CIOService::GetIOService(),
                          [pools = std::make_pair(std::move(chainPool), std::move(fusionPool))]() mutable {
                              pools.first.reset();
                              pools.second.reset();
                          });
        break;
    case StopFrom::MainThread:
        chainPool.reset();
        fusionPool.reset();
        break;
    }
    chainWorkers.reset();
    EXPECT_TRUE(rdtest::Eventually([&] { return chainService.expired() && fusionService.expired(); }));
}

TEST(PipelineStress, ItemsThroughAsynchronousChainsIntoAFusionPipeArriveWholeAndInOrderWhereverThePoolsStop)
{
    for (bool onePool : {false, true})
        for (StopFrom stopFrom : {StopFrom::Worker, StopFrom::IOThread, StopFrom::MainThread}) {
            SCOPED_TRACE(std::to_string(int(stopFrom)) + (onePool ? " one pool" : " two pools"));
            RunAndStop(stopFrom, onePool);
        }
}

} // namespace
