// CStreamData deflating and inflating screen-like data, beside zlib driven directly with the same
// window, memory level, strategy and a sync flush per block.
#include "core/CStreamData.h"
#include "core/ZStream.h"

#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

using rdhelper::CStreamData;
using rdhelper::ZStreamDeflate;

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of 32-bit pixels in runs of one colour, each row mostly repeating the one above, with
// about one pixel in fifty replaced by noise.
const Bytes& Screen()
{
    static const Bytes screen = [] {
        constexpr size_t width = 1280;
        constexpr size_t height = 800;
        std::mt19937 random(42);
        std::vector<uint32_t> pixels(width * height);
        for (size_t y = 0; y < height; ++y) {
            uint32_t* row = &pixels[y * width];
            const bool repeat = y > 0 && random() % 4 != 0;
            for (size_t x = 0; x < width;) {
                const size_t run = std::min<size_t>(8 + random() % 200, width - x);
                const uint32_t colour = random() & 0x00F0F0F0;
                for (size_t i = 0; i < run; ++i, ++x)
                    row[x] = repeat ? row[x - width] : colour;
            }
            for (size_t x = 0; x < width; ++x)
                if (random() % 50 == 0)
                    row[x] = random();
        }
        Bytes bytes(pixels.size() * 4);
        std::memcpy(bytes.data(), pixels.data(), bytes.size());
        return bytes;
    }();
    return screen;
}

// The screen cut into blocks, and each block as one sync-flushed piece of one zlib stream.
struct Compressed {
    std::vector<Bytes> pieces;
    std::vector<uint32_t> plainSizes;
};

Compressed Compress(uint32_t selector, size_t block)
{
    const Bytes& screen = Screen();
    CStreamData sender(CStreamData::ModeDeflate, selector);
    Compressed result;
    for (size_t at = 0; at + block <= screen.size(); at += block) {
        sender.Append(screen.data() + at, static_cast<uint32_t>(block), true);
        Bytes piece(sender.GetLength());
        sender.Read(piece.data(), static_cast<uint32_t>(piece.size()));
        result.pieces.push_back(std::move(piece));
        result.plainSizes.push_back(static_cast<uint32_t>(block));
    }
    return result;
}

void StreamDeflate(benchmark::State& state)
{
    const auto selector = static_cast<uint32_t>(state.range(0));
    const auto block = static_cast<uint32_t>(state.range(1));
    const Bytes& screen = Screen();
    CStreamData sender(CStreamData::ModeDeflate, selector);
    Bytes out(2 * block + 1024);
    size_t at = 0;
    for (auto _ : state) {
        if (at + block > screen.size())
            at = 0;
        sender.Append(screen.data() + at, block, true);
        sender.Read(out.data(), sender.GetLength());
        at += block;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}

void RawDeflate(benchmark::State& state)
{
    const auto p = ZStreamDeflate::ParametersFor(static_cast<uint32_t>(state.range(0)));
    const auto block = static_cast<uint32_t>(state.range(1));
    const Bytes& screen = Screen();
    z_stream z{};
    deflateInit2(&z, p.level, Z_DEFLATED, ZStreamDeflate::WindowBits, ZStreamDeflate::MemoryLevel,
                 p.strategy);
    Bytes out(deflateBound(&z, block) + 64);
    size_t at = 0;
    for (auto _ : state) {
        if (at + block > screen.size())
            at = 0;
        z.next_in = const_cast<Bytef*>(screen.data() + at);
        z.avail_in = block;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_SYNC_FLUSH);
        } while (z.avail_out == 0);
        benchmark::DoNotOptimize(out.data());
        at += block;
    }
    deflateEnd(&z);
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}

void StreamInflate(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(1));
    const Compressed compressed = Compress(static_cast<uint32_t>(state.range(0)), block);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    Bytes out(block);
    size_t i = 0;
    for (auto _ : state) {
        if (i == compressed.pieces.size()) {
            state.PauseTiming();
            receiver.ResetCompression();
            i = 0;
            state.ResumeTiming();
        }
        const Bytes& piece = compressed.pieces[i++];
        receiver.Append(piece.data(), static_cast<uint32_t>(piece.size()), false);
        receiver.Read(out.data(), block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}

void RawInflate(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(1));
    const Compressed compressed = Compress(static_cast<uint32_t>(state.range(0)), block);
    z_stream z{};
    inflateInit(&z);
    Bytes out(block + 64);
    size_t i = 0;
    for (auto _ : state) {
        if (i == compressed.pieces.size()) {
            state.PauseTiming();
            inflateReset(&z);
            i = 0;
            state.ResumeTiming();
        }
        const Bytes& piece = compressed.pieces[i++];
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}

// Ours and zlib a block each in alternating batches of 8 blocks (see PairedBatches.h), with the
// ratio "ours_over_yardstick".
void PairedDeflate(benchmark::State& state)
{
    const auto selector = static_cast<uint32_t>(state.range(0));
    const auto p = ZStreamDeflate::ParametersFor(selector);
    const auto block = static_cast<uint32_t>(state.range(1));
    const Bytes& screen = Screen();
    CStreamData sender(CStreamData::ModeDeflate, selector);
    z_stream z{};
    deflateInit2(&z, p.level, Z_DEFLATED, ZStreamDeflate::WindowBits, ZStreamDeflate::MemoryLevel,
                 p.strategy);
    Bytes out(deflateBound(&z, block) + 2 * block + 1024);
    size_t oursAt = 0;
    size_t rawAt = 0;
    rdbench::RunPairedBatches(
        state, 8, block,
        [&] {
            if (oursAt + block > screen.size())
                oursAt = 0;
            sender.Append(screen.data() + oursAt, block, true);
            sender.Read(out.data(), sender.GetLength());
            oursAt += block;
        },
        [&] {
            if (rawAt + block > screen.size())
                rawAt = 0;
            z.next_in = const_cast<Bytef*>(screen.data() + rawAt);
            z.avail_in = block;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, Z_SYNC_FLUSH);
            } while (z.avail_out == 0);
            benchmark::DoNotOptimize(out.data());
            rawAt += block;
        });
    deflateEnd(&z);
}

void PairedInflate(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(1));
    const Compressed compressed = Compress(static_cast<uint32_t>(state.range(0)), block);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    z_stream z{};
    inflateInit(&z);
    Bytes out(block + 64);
    size_t oursAt = 0;
    size_t rawAt = 0;
    rdbench::RunPairedBatches(
        state, 8, block,
        [&] {
            if (oursAt == compressed.pieces.size()) {
                receiver.ResetCompression();
                oursAt = 0;
            }
            const Bytes& piece = compressed.pieces[oursAt++];
            receiver.Append(piece.data(), static_cast<uint32_t>(piece.size()), false);
            receiver.Read(out.data(), block);
        },
        [&] {
            if (rawAt == compressed.pieces.size()) {
                inflateReset(&z);
                rawAt = 0;
            }
            const Bytes& piece = compressed.pieces[rawAt++];
            z.next_in = const_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            inflate(&z, Z_SYNC_FLUSH);
            benchmark::DoNotOptimize(out.data());
        });
    inflateEnd(&z);
}

} // namespace

// Each of ours right before its yardstick with the same parameters, so that a change in the
// machine's load over the run does not fall between the two.
int main(int argc, char** argv)
{
    const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
        {"StreamDeflate", StreamDeflate},
        {"RawDeflate", RawDeflate},
        {"StreamInflate", StreamInflate},
        {"RawInflate", RawInflate},
    };
    for (size_t pair = 0; pair < 2; ++pair)
        for (int selector : {2, 6})
            for (int kib : {1, 4, 16, 32})
                for (size_t i = 2 * pair; i < 2 * pair + 2; ++i)
                    benchmark::RegisterBenchmark(runs[i].first, runs[i].second)->Args({selector, kib * 1024});
    for (int selector : {2, 6})
        for (int kib : {1, 4, 16, 32}) {
            benchmark::RegisterBenchmark("PairedDeflate", PairedDeflate)->Args({selector, kib * 1024});
            benchmark::RegisterBenchmark("PairedInflate", PairedInflate)->Args({selector, kib * 1024});
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
