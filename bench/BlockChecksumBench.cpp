// CRC-32C (from 0, no final inversion) of a JPEG header, a 64 KiB update payload and 1 MiB,
// beside a bare loop of the SSE4.2 crc32 instruction over the same bytes; the table form that
// processors without the instruction run is shown too.
#include "support/RoundRates.h"

#include "crypto/BlockChecksum.h"

#include <benchmark/benchmark.h>
#include <nmmintrin.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace blockchecksumbench {
namespace {

const std::vector<uint8_t>& Bytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(1 << 20);
        uint32_t state = 0x12345678;
        for (uint8_t& byte : b) {
            state = state * 1664525u + 1013904223u;
            byte = uint8_t(state >> 24);
        }
        return b;
    }();
    return bytes;
}

__attribute__((target("sse4.2"))) uint32_t Sse42Loop(const uint8_t* data, size_t length)
{
    uint64_t crc = 0;
    for (; length >= 8; data += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        crc = _mm_crc32_u64(crc, word);
    }
    uint32_t crc32 = uint32_t(crc);
    for (; length > 0; ++data, --length)
        crc32 = _mm_crc32_u8(crc32, *data);
    return crc32;
}

void BM_Ours(benchmark::State& state)
{
    const uint8_t* data = Bytes().data();
    const uint32_t length = uint32_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(rdhelper::ComputeBlockChecksum(data, length));
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

void BM_Portable(benchmark::State& state)
{
    const uint8_t* data = Bytes().data();
    const uint32_t length = uint32_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(rdhelper::ComputeBlockChecksumPortable(data, length));
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

void BM_Sse42(benchmark::State& state)
{
    const uint8_t* data = Bytes().data();
    const uint32_t length = uint32_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Sse42Loop(data, length));
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

} // namespace
} // namespace blockchecksumbench

int main(int argc, char** argv)
{
    using namespace blockchecksumbench;
    benchmark::Initialize(&argc, argv);
    Bytes();
    const int sizes[] = {620, 65536, 1 << 20};
    std::vector<rdbench::RoundEntry> entries;
    for (const int size : sizes) {
        const std::string n = std::to_string(size);
        entries.push_back({"ours/" + n, BM_Ours});
        entries.push_back({"sse42/" + n, BM_Sse42});
        entries.push_back({"table/" + n, BM_Portable});
    }
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Arg(std::stoi(entry.name.substr(entry.name.find('/') + 1)))->MinTime(0.1);
    });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("CRC-32C, medians of %d rounds (GB/s)\n", rdbench::kRounds);
    for (const int size : sizes) {
        const std::string n = std::to_string(size);
        const double ours = reporter.Median("ours/" + n), sse = reporter.Median("sse42/" + n),
                     table = reporter.Median("table/" + n);
        std::printf("  %8d bytes: ours %.2f beside the sse4.2 loop %.2f (ratio %.2f); table form %.2f\n", size,
                    ours / 1e9, sse / 1e9, rdbench::Ratio(ours, sse), table / 1e9);
    }
    benchmark::Shutdown();
    return 0;
}
