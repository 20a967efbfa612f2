// One block of a recording (a keyframe and ten seconds of screen updates, 2 MiB of records)
// compressed and written by the session file writer, beside raw zlib compress2 at the default
// level of the same bytes into a buffer sized once: the block form adds only its 11-byte header
// and one stream write, so the two should run at the same rate.
#include "support/RoundRates.h"

#include "screen/RecordedSessionFile.h"
#include "screen/RecordedSessionWriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <vector>

namespace recordedsessionblockbench {
namespace {

constexpr uint32_t kBlockBytes = 2 << 20;

// Counts what is written and keeps none of it, as a file would take it.
class DiscardingBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Records of screen updates: a command header and a payload of desktop-like rows (runs of a few
// colours, as the update encoders leave them before zlib).
std::vector<uint8_t> MakeRecords()
{
    std::vector<uint8_t> records;
    uint32_t state = 0x13579BDF;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    uint32_t time = 0;
    while (records.size() < kBlockBytes) {
        const auto header = rdgui::RecordHeader(time += 40);
        records.insert(records.end(), header.begin(), header.end());
        const uint32_t payload = 2000 + next() % 30000;
        const uint8_t command[] = {2, 1, 5, uint8_t(payload), uint8_t(payload >> 8), uint8_t(payload >> 16), 0};
        records.insert(records.end(), command, command + sizeof command);
        for (uint32_t i = 0; i < payload;) {
            const uint32_t run = 1 + (next() >> 8) % 24;
            const uint8_t value = uint8_t((next() >> 16) % 24);
            for (uint32_t k = 0; k < run && i < payload; ++k, ++i)
                records.push_back(value);
        }
    }
    return records;
}

const std::vector<uint8_t>& Records()
{
    static const std::vector<uint8_t> records = MakeRecords();
    return records;
}

void BM_WriteCompressedBlock(benchmark::State& state)
{
    const std::vector<uint8_t>& records = Records();
    DiscardingBuffer buffer;
    std::ostream out(&buffer);
    rdgui::RecordedSessionWriter writer(out);
    for (auto _ : state)
        if (!writer.WriteCompressedBlock(records.data(), uint32_t(records.size())))
            state.SkipWithError("block not written");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records.size()));
}

void BM_Compress2(benchmark::State& state)
{
    const std::vector<uint8_t>& records = Records();
    std::vector<uint8_t> out(compressBound(uLong(records.size())));
    for (auto _ : state) {
        uLongf length = out.size();
        if (compress2(out.data(), &length, records.data(), uLong(records.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
            state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(records.size()));
}

} // namespace
} // namespace recordedsessionblockbench

int main(int argc, char** argv)
{
    using namespace recordedsessionblockbench;
    benchmark::Initialize(&argc, argv);
    Records();
    const std::vector<rdbench::RoundEntry> entries = {{"write-block", BM_WriteCompressedBlock},
                                                      {"compress2", BM_Compress2}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.3);
    });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("write-block") / 1e6, zlib = reporter.Median("compress2") / 1e6;
    std::printf("Recording block of %u bytes, medians of %d rounds (MB/s of records)\n", unsigned(Records().size()),
                rdbench::kRounds);
    std::printf("  WriteCompressedBlock %8.1f  beside compress2 %8.1f (ratio %.3f)\n", ours, zlib,
                rdbench::Ratio(ours, zlib));
    benchmark::Shutdown();
    return 0;
}
