// A participant's send queue taking 10 000 routed packets of 1 KiB in four priorities while its
// session holds a write, then gathering them into batches of at most 64 KiB, one write at a time,
// until the session has been handed every batch: beside a std::priority_queue that takes the
// same records and copies them out into 64 KiB batches. Reported with its ratio; the queue runs
// on the I/O worker, as in the program.
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/ParticipantRouter.h"
#include "network/Subscriber.h"
#include "transport/PriorizedCommmand.h"

#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <memory>
#include <queue>
#include <thread>
#include <vector>

namespace {

using rdasiolib::CParticipantRouter;
using rdasiolib::PriorizedCommmand;

constexpr uint32_t kStreamId = 1;
constexpr uint32_t kCommands = 10000;
constexpr uint32_t kBytes = 1024;

// Holds the first write of each round until the round's records are queued; completes the rest
// inside the call.
class PlugSender : public rdasiolib::IRemoteSender {
public:
    void SendCommand(const rdhelper::CCommand&, Handler completion, Handler, uint32_t) override
    {
        if (completion)
            completion({});
    }
    void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion, Handler,
                      uint32_t) override
    {
        if (holdNext) {
            holdNext = false;
            held = std::move(completion);
            return;
        }
        written.fetch_add(commands->size(), std::memory_order_release);
        completion({});
    }
    void Disconnect(uint32_t) override {}
    uint64_t GetRemoteSessionId() const override { return 1; }

    bool holdNext = false;
    Handler held;
    std::atomic<uint64_t> written{0};
};

struct Queue {
    Queue()
    {
        router->SetRemoteSession(sender);
        stream->m_Properties.streamId = kStreamId;
        subscriber = std::make_shared<rdasiolib::CSubscriber>(router, stream, nullptr);
        router->AddSubscriber(subscriber);
        const std::vector<uint8_t> payload(kBytes, 0x5A);
        const rdhelper::CCommand command(107, payload.data(), kBytes);
        const int32_t priorities[] = {0, 128, 200, 255};
        for (uint32_t i = 0; i < kCommands; ++i)
            records.push_back(std::make_shared<PriorizedCommmand>(command, priorities[i % 4], i + 1, false, kStreamId, 1,
                                                                  PriorizedCommmand::Handler(),
                                                                  PriorizedCommmand::Handler()));
        plug = std::make_shared<PriorizedCommmand>(command, 0, 0, false, kStreamId, 1, PriorizedCommmand::Handler(),
                                                   PriorizedCommmand::Handler());
    }

    // On the worker: the plug goes out and is held, the records queue up behind it, then the
    // held write completes and the queue drains.
    void Round()
    {
        const uint64_t expected = sender->written.load(std::memory_order_acquire) + kCommands;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [this] {
            sender->holdNext = true;
            router->SendPriorizedCommand(plug);
            for (const auto& record : records)
                router->SendPriorizedCommand(record);
            boost::asio::post(*rdhelper::CIOService::GetIOService(), [this] {
                auto held = std::move(sender->held);
                held({});
            });
        });
        while (sender->written.load(std::memory_order_acquire) < expected)
            std::this_thread::yield();
    }

    std::shared_ptr<PlugSender> sender = std::make_shared<PlugSender>();
    std::shared_ptr<CParticipantRouter> router =
        std::make_shared<CParticipantRouter>(rdhelper::ParticipantIdentifier(1, 1));
    std::shared_ptr<rdasiolib::DataStreamRouter> stream =
        std::make_shared<rdasiolib::DataStreamRouter>(std::weak_ptr<rdasiolib::CMeetingControl>(), router);
    std::shared_ptr<rdasiolib::CSubscriber> subscriber;
    std::vector<std::shared_ptr<PriorizedCommmand>> records;
    std::shared_ptr<PriorizedCommmand> plug;
};

// The same records through a std::priority_queue, copied out into 64 KiB batches.
class HeapYardstick {
public:
    explicit HeapYardstick(const std::vector<std::shared_ptr<PriorizedCommmand>>& records) : m_Records(records) {}
    void Run()
    {
        std::priority_queue<std::shared_ptr<PriorizedCommmand>, std::vector<std::shared_ptr<PriorizedCommmand>>,
                            rdasiolib::PriorizedCommmandCompare>
            heap;
        for (const auto& record : m_Records)
            heap.push(record);
        while (!heap.empty()) {
            std::vector<rdhelper::CCommand> batch;
            uint32_t bytes = 0;
            while (!heap.empty() && bytes + heap.top()->m_Command.GetLength() <= CParticipantRouter::kMaxBatchBytes) {
                bytes += heap.top()->m_Command.GetLength();
                batch.push_back(heap.top()->m_Command);
                heap.pop();
            }
            benchmark::DoNotOptimize(batch.data());
        }
    }

private:
    const std::vector<std::shared_ptr<PriorizedCommmand>>& m_Records;
};

void QueueAndGather(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    Queue queue;
    HeapYardstick yardstick(queue.records);
    uint64_t rounds = 0;
    const auto ours = rdbench::TimePairedGroups(
        state,
        [&] {
            const auto begin = std::chrono::steady_clock::now();
            queue.Round();
            ++rounds;
            return std::chrono::steady_clock::now() - begin;
        },
        [&] {
            const auto begin = std::chrono::steady_clock::now();
            yardstick.Run();
            return std::chrono::steady_clock::now() - begin;
        });
    if (rounds)
        state.counters["ns_per_command"] =
            std::chrono::duration<double, std::nano>(ours).count() / double(rounds * kCommands);
}

BENCHMARK(QueueAndGather)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
