// The UDP connection's send queue: pushing a round of entries (one in eight with the priority
// mark, each with its shared buffer and one handler) and popping them all, beside pushing and
// popping the same entries through one std::deque (BM_Deque), the yardstick.
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpSendQueue.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

namespace {

using rdasiolib::UdpSendQueue;

class Buffer : public rdasiolib::IUdpCmdBuffer {
public:
    Buffer(std::size_t size, bool resend) : m_Resend(resend)
    {
        m_Stream.Prepare(size);
        m_Stream.Commit(size);
    }
    uint8_t* Prepare(std::size_t count) override { return m_Stream.Prepare(count); }
    const uint8_t* Data() const override { return m_Stream.Data(); }
    rdasiolib::CmdStreamBuffer& GetStreamBuffer() override { return m_Stream; }
    const rdasiolib::CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Stream; }
    void Commit(std::size_t count) override { m_Stream.Commit(count); }
    void Consume(std::size_t count) override { m_Stream.Consume(count); }
    std::size_t Size() const override { return m_Stream.Size(); }
    uint16_t GetCCmdType() const override { return 107; }
    uint8_t GetDeliveryFlags() const override { return kSequenced; }
    bool IsResend() const override { return m_Resend; }
    void SetResend(bool resend) override { m_Resend = resend; }
    rdasiolib::UdpPacketNumber GetPacketNumber() const override { return {}; }

private:
    rdasiolib::CmdStreamBuffer m_Stream;
    bool m_Resend;
};

std::vector<UdpSendQueue::SendQueueEntry> Round(std::size_t count)
{
    std::vector<UdpSendQueue::SendQueueEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({std::make_shared<Buffer>(1008, i % 8 == 7), {[](const boost::system::error_code&) {}}});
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
