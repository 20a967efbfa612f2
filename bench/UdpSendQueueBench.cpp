// The UDP connection's send queue: pushing a round of entries (one in eight with the priority
// mark, each with its shared buffer and one handler) and popping them all, beside pushing and
// popping the same entries through one std::deque (BM_Deque), the yardstick.
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpSendQueue.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

namespace {

using rdasiolib::UdpSendQueue;

// A sequenced PLC datagram of `size` content bytes.
std::shared_ptr<rdasiolib::IUdpCmdBuffer> MakeBuffer(std::size_t size, bool resend)
{
    const std::vector<uint8_t> payload(size - rdhelper::CCommand::V1HeaderSize);
    auto buffer = std::make_shared<rdasiolib::UdpCmdBufferPlc>(
        rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, payload.data(), static_cast<uint32_t>(payload.size())));
    buffer->AddDeliveryFlags(rdasiolib::IUdpCmdBuffer::kSequenced);
    buffer->SetResend(resend);
    return buffer;
}

std::vector<UdpSendQueue::SendQueueEntry> Round(std::size_t count)
{
    std::vector<UdpSendQueue::SendQueueEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({MakeBuffer(1008, i % 8 == 7), {[](const boost::system::error_code&) {}}});
    return entries;
}

void BM_UdpSendQueue(benchmark::State& state)
{
    const auto entries = Round(std::size_t(state.range(0)));
    UdpSendQueue queue;
    for (auto _ : state) {
        for (const auto& entry : entries)
            queue.Push(entry);
        while (!queue.IsEmpty()) {
            UdpSendQueue::SendQueueEntry front = queue.PopFront();
            benchmark::DoNotOptimize(front);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Deque(benchmark::State& state)
{
    const auto entries = Round(std::size_t(state.range(0)));
    std::deque<UdpSendQueue::SendQueueEntry> queue;
    for (auto _ : state) {
        for (const auto& entry : entries)
            queue.push_back(entry);
        while (!queue.empty()) {
            UdpSendQueue::SendQueueEntry front = std::move(queue.front());
            queue.pop_front();
            benchmark::DoNotOptimize(front);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_UdpSendQueue)->Arg(64)->Arg(1024);
BENCHMARK(BM_Deque)->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
