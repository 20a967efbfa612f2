// One data-stream packet of a meeting routed to N subscribers (1, 10, 100 and 1 000), of 1 KiB and
// of 16 KiB, from the meeting control's entry point until every subscriber's batch has reached its
// session (senders that count and drop it), beside a loop that copies the packet into N buffers.
// The packets of a timed batch enter on the I/O worker in one task, and the batch's time ends when
// the last of them has reached every session; each still leaves in a batch of its own (counted).
// Targets: at 16 KiB within 4 times the yardstick for N of 10 and more; at 1 KiB within 25 times
// (reported); the time per subscriber at 1 000 within 1.5 times that at 10. Counted per packet:
// the prioritised commands made (one) and the payload copies per receiver (one, its batch's).
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "network/Subscriber.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

// Allocations of at least this many bytes are counted: payload copies of the packet.
std::atomic<size_t> g_countFrom{SIZE_MAX};
std::atomic<uint64_t> g_payloadAllocations{0};

} // namespace

[[gnu::noinline]] void* operator new(size_t size)
{
    if (size >= g_countFrom.load(std::memory_order_relaxed))
        g_payloadAllocations.fetch_add(1, std::memory_order_relaxed);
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

using rdhelper::ParticipantIdentifier;

constexpr uint32_t kStreamId = 1;

class BenchMeetingControl : public rdasiolib::CMeetingControl {
public:
    using CMeetingControl::CMeetingControl;
    std::wstring GetConnectionDescription(const SenderPtr&) override { return L""; }

    RouterPtr Insert(const ParticipantIdentifier& id, const SenderPtr& sender)
    {
        auto router = std::make_shared<rdasiolib::CParticipantRouter>(id);
        router->SetRemoteSession(sender);
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        m_Participants[id] = router;
        return router;
    }
    void AddStream(const StreamPtr& stream)
    {
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        m_Streams[stream->GetStreamId()] = stream;
    }
};

// Every command and batch written by any of these senders is counted in one place.
std::atomic<uint64_t> g_written{0};
std::atomic<uint64_t> g_batches{0};

class DroppingSender : public rdasiolib::IRemoteSender {
public:
    void SendCommand(const rdhelper::CCommand&, Handler completion, Handler ackHandler, uint32_t) override
    {
        Complete(completion, ackHandler);
    }
    void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion, Handler ackHandler,
                      uint32_t) override
    {
        g_batches.fetch_add(1, std::memory_order_relaxed);
        g_written.fetch_add(commands->size(), std::memory_order_release);
        Complete(completion, ackHandler);
    }
    void Disconnect(uint32_t) override {}
    uint64_t GetRemoteSessionId() const override { return 1; }

private:
    static void Complete(const Handler& completion, const Handler& ackHandler)
    {
        if (completion)
            completion({});
        if (ackHandler)
            ackHandler({});
    }
};

class CountingFactory : public rdasiolib::CPriorizedCommandFactory {
public:
    std::shared_ptr<rdasiolib::PriorizedCommmand> Create(const rdhelper::CCommand& command, int32_t priority,
                                                         uint32_t commandNumber, uint8_t streamFlag, uint32_t streamId,
                                                         const Handler& first, const Handler& second) override
    {
        made.fetch_add(1, std::memory_order_relaxed);
        return CPriorizedCommandFactory::Create(command, priority, commandNumber, streamFlag, streamId, first, second);
    }
    std::atomic<uint64_t> made{0};
};

// A meeting of one presenter and N subscribers of its stream.
struct Meeting {
    Meeting(uint32_t subscribers, uint32_t packetBytes)
        : factory(std::make_shared<CountingFactory>()),
          control(std::make_shared<BenchMeetingControl>(0, 1, nullptr, nullptr,
                                                        std::make_shared<rdasiolib::ParticipantRouterFactory>(),
                                                        factory, 1)),
          ownerSender(std::make_shared<DroppingSender>())
    {
        auto owner = control->Insert(ParticipantIdentifier(1, 0), ownerSender);
        auto stream = std::make_shared<rdasiolib::DataStreamRouter>(control, owner);
        stream->m_Properties.streamId = kStreamId;
        owner->AddStream(stream);
        control->AddStream(stream);
        for (uint32_t i = 0; i < subscribers; ++i) {
            auto sender = std::make_shared<DroppingSender>();
            auto router = control->Insert(ParticipantIdentifier(1, static_cast<int32_t>(i + 1)), sender);
            auto subscriber = std::make_shared<rdasiolib::CSubscriber>(router, stream, factory);
            stream->AddSubscriber(subscriber);
            router->AddSubscriber(subscriber);
            senders.push_back(sender);
        }
        std::vector<uint8_t> payload(packetBytes, 0x5A);
        rdhelper::WriteLittleEndian<uint16_t>(payload.data(), 12);
        payload[2] = 0;
        rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, 1);
        rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 8, kStreamId);
        packet.Assign(rdasiolib::CMeetingControl::kDataStreamCommand, payload.data(), packetBytes);
    }

    // Routes `count` packets on the I/O worker, where the meeting control runs, and waits until
    // every subscriber's session has been handed each of them.
    void Route(int count, uint64_t receivers)
    {
        const uint64_t expected = g_written.load(std::memory_order_acquire) + receivers * count;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [this, count] {
            for (int i = 0; i < count; ++i)
                control->CmdDataStream(packet, ownerSender, false, {}, {});
        });
        while (g_written.load(std::memory_order_acquire) < expected)
            std::this_thread::yield();
    }

    std::shared_ptr<CountingFactory> factory;
    std::shared_ptr<BenchMeetingControl> control;
    std::shared_ptr<DroppingSender> ownerSender;
    std::vector<std::shared_ptr<DroppingSender>> senders;
    rdhelper::CCommand packet;
};

class MemcpyFanOut {
public:
    MemcpyFanOut(uint32_t receivers, uint32_t bytes) : m_Source(bytes, 0x5A), m_Buffers(receivers, std::vector<uint8_t>(bytes)) {}
    void Run()
    {
        for (auto& buffer : m_Buffers)
            std::memcpy(buffer.data(), m_Source.data(), m_Source.size());
        benchmark::ClobberMemory();
    }

private:
    std::vector<uint8_t> m_Source;
    std::vector<std::vector<uint8_t>> m_Buffers;
};

// By (subscribers, bytes).
std::map<std::pair<uint32_t, uint32_t>, double> g_nsPerSubscriber;

void FanOut(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    const auto receivers = static_cast<uint32_t>(state.range(0));
    const auto bytes = static_cast<uint32_t>(state.range(1));
    Meeting meeting(receivers, bytes);
    MemcpyFanOut yardstick(receivers, bytes);
    const int callsPerBatch = receivers >= 100 ? 4 : 32;

    const uint64_t madeBefore = meeting.factory->made.load();
    const uint64_t batchesBefore = g_batches.load();
    g_payloadAllocations = 0;
    g_countFrom = bytes;
    uint64_t packets = 0;
    const std::chrono::steady_clock::duration ours = rdbench::TimePairedGroups(
        state,
        [&] {
            const auto begin = std::chrono::steady_clock::now();
            meeting.Route(callsPerBatch, receivers);
            packets += callsPerBatch;
            return std::chrono::steady_clock::now() - begin;
        },
        [&] {
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < callsPerBatch; ++i)
                yardstick.Run();
            return std::chrono::steady_clock::now() - begin;
        });
    g_countFrom = SIZE_MAX;
    if (packets == 0)
        return;
    const double perPacket = std::chrono::duration<double, std::nano>(ours).count() / double(packets);
    state.counters["ns_per_packet"] = perPacket;
    state.counters["ns_per_subscriber"] = perPacket / receivers;
    state.counters["prioritised_commands_per_packet"] =
        double(meeting.factory->made.load() - madeBefore) / double(packets);
    // Besides the prioritised command's own copy, the payload is copied once into each batch.
    state.counters["payload_copies_per_receiver"] =
        (double(g_payloadAllocations.load()) / double(packets) - 1) / receivers;
    // Packets routed together still leave one by one: one batch per packet and receiver.
    state.counters["batches_per_receiver_per_packet"] =
        double(g_batches.load() - batchesBefore) / double(packets) / receivers;
    g_nsPerSubscriber[{receivers, bytes}] = perPacket / receivers;
}

BENCHMARK(FanOut)
    ->ArgsProduct({{1, 10, 100, 1000}, {1024, 16384}})
    ->ArgNames({"subscribers", "bytes"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int result = rdbench::RunWithTargets(
        argc, argv,
        {
            {"FanOut/subscribers:10/bytes:16384", "16 KiB packet to 10 subscribers, beside memcpy into 10", 4},
            {"FanOut/subscribers:100/bytes:16384", "16 KiB packet to 100 subscribers, beside memcpy into 100", 4},
            {"FanOut/subscribers:1000/bytes:16384", "16 KiB packet to 1 000 subscribers, beside memcpy into 1 000", 4},
            {"FanOut/subscribers:10/bytes:1024", "1 KiB packet to 10 subscribers, beside memcpy into 10", 25},
            {"FanOut/subscribers:1000/bytes:1024", "1 KiB packet to 1 000 subscribers, beside memcpy into 1 000", 25},
        });
    std::printf("\nTime per subscriber, 1 000 over 10 (target within 1.5x)\n");
    for (uint32_t bytes : {1024u, 16384u}) {
        const auto at10 = g_nsPerSubscriber.find({10, bytes});
        const auto at1000 = g_nsPerSubscriber.find({1000, bytes});
        if (at10 == g_nsPerSubscriber.end() || at1000 == g_nsPerSubscriber.end()) {
            std::printf("  %5u bytes: not run\n", bytes);
            continue;
        }
        const double ratio = at1000->second / at10->second;
        std::printf("  %5u bytes: %6.2fx: %s\n", bytes, ratio, ratio <= 1.5 ? "met" : "MISSED");
    }
    return result;
}
