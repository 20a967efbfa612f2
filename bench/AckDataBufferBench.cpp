// One clipboard item of 100 MiB through the acknowledge data buffer: the partner's packets of the
// default package size appended, the reader taking 4096-byte pieces and acknowledging as it
// consumes, within the window of unacknowledged packets the sender keeps. Beside it, the same
// bytes memcpy'd into and out of a plain ring of the buffer's capacity in the same pieces (target:
// the buffer within 2 x of the ring). The counter "of_ring" is the ring's time over the buffer's
// for the same rounds: 0.5 or more meets the target.
#include "clipboard/AckDataBuffer.h"
#include "data/TransmissionControl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace ackdatabufferbench {
namespace {

namespace dt = rddatatransceiver;

constexpr uint64_t kItem = 100ull << 20;
constexpr uint32_t kPacket = dt::TransmissionControl::kDefaultPackageSize;
constexpr uint32_t kPiece = 4096;
constexpr uint32_t kWindow = dt::TransmissionControl::kDefaultSendAhead;

uint64_t CarryThroughBuffer(const std::vector<uint8_t>& packet, std::vector<uint8_t>& piece)
{
    uint64_t acknowledged = 0;
    dt::AckDataBuffer buffer(
        1, 2, [&acknowledged](const dt::TransmissionStatus& s) { acknowledged += s.kind == dt::TransmissionStatus::Acknowledge; },
        nullptr, 0);
    buffer.Start(0, dt::AckDataBuffer::kNoIndex, kItem);
    uint64_t sent = 0, read = 0, packets = 0;
    int32_t result = 0;
    while (read < kItem) {
        while (sent < kItem && packets < acknowledged + kWindow) {
            const uint32_t length = uint32_t(std::min<uint64_t>(kPacket, kItem - sent));
            buffer.Append(packet.data(), length, true);
            sent += length;
            ++packets;
            if (sent == kItem)
                buffer.SetState(dt::AckDataBuffer::Success);
        }
        read += buffer.Read(kPiece, piece.data(), result);
        benchmark::DoNotOptimize(piece.data());
    }
    return acknowledged;
}

// The yardstick: the same packets into a ring and the same pieces out of it.
void CarryThroughRing(const std::vector<uint8_t>& packet, std::vector<uint8_t>& piece, std::vector<uint8_t>& ring)
{
    const uint64_t capacity = ring.size();
    uint64_t head = 0, used = 0, sent = 0, read = 0;
    while (read < kItem) {
        while (sent < kItem && used + kPacket <= capacity) {
            const uint64_t length = std::min<uint64_t>(kPacket, kItem - sent);
            uint64_t tail = head + used;
            if (tail >= capacity)
                tail -= capacity;
            const uint64_t first = std::min(length, capacity - tail);
            std::memcpy(ring.data() + tail, packet.data(), first);
            std::memcpy(ring.data(), packet.data() + first, length - first);
            used += length;
            sent += length;
        }
        const uint64_t count = std::min<uint64_t>(kPiece, used);
        const uint64_t first = std::min(count, capacity - head);
        std::memcpy(piece.data(), ring.data() + head, first);
        std::memcpy(piece.data() + first, ring.data(), count - first);
        head += count;
        if (head >= capacity)
            head -= capacity;
        used -= count;
        read += count;
        benchmark::DoNotOptimize(piece.data());
    }
}

void BM_AckDataBuffer100MiB(benchmark::State& state)
{
    const std::vector<uint8_t> packet(kPacket, 0x5A);
    std::vector<uint8_t> piece(kPiece);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(CarryThroughBuffer(packet, piece));
    const std::chrono::duration<double> buffered = std::chrono::steady_clock::now() - start;

    std::vector<uint8_t> ring(dt::AckDataBuffer::kInitialCapacity);
    const auto yardstick = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i)
        CarryThroughRing(packet, piece, ring);
    const std::chrono::duration<double> ringed = std::chrono::steady_clock::now() - yardstick;

    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kItem));
    state.counters["of_ring"] = ringed.count() / buffered.count();
}

BENCHMARK(BM_AckDataBuffer100MiB)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ackdatabufferbench

BENCHMARK_MAIN();
