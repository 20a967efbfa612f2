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

// One block of the screen a step, deflated by ours or by zlib with the same parameters; and the
// compressed pieces of the screen a step, inflated by ours or by zlib. Each starts over at the end.
class OurDeflate {
public:
    OurDeflate(uint32_t selector, uint32_t block) : m_sender(CStreamData::ModeDeflate, selector), m_block(block) {}
    void Step()
    {
        const Bytes& screen = Screen();
        if (m_at + m_block > screen.size())
            m_at = 0;
        m_sender.Append(screen.data() + m_at, m_block, true);
        m_sender.Read(m_out.data(), m_sender.GetLength());
        m_at += m_block;
    }

private:
    CStreamData m_sender;
    const uint32_t m_block;
    Bytes m_out = Bytes(2 * m_block + 1024);
    size_t m_at = 0;
};

class RawDeflate {
public:
    RawDeflate(uint32_t selector, uint32_t block) : m_block(block)
    {
        const auto p = ZStreamDeflate::ParametersFor(selector);
        deflateInit2(&m_z, p.level, Z_DEFLATED, ZStreamDeflate::WindowBits, ZStreamDeflate::MemoryLevel,
                     p.strategy);
        m_out.resize(deflateBound(&m_z, block) + 64);
    }
    ~RawDeflate() { deflateEnd(&m_z); }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;
    void Step()
    {
        const Bytes& screen = Screen();
        if (m_at + m_block > screen.size())
            m_at = 0;
        m_z.next_in = const_cast<Bytef*>(screen.data() + m_at);
        m_z.avail_in = m_block;
        do {
            m_z.next_out = m_out.data();
            m_z.avail_out = static_cast<uInt>(m_out.size());
            deflate(&m_z, Z_SYNC_FLUSH);
        } while (m_z.avail_out == 0);
        benchmark::DoNotOptimize(m_out.data());
        m_at += m_block;
    }

private:
    z_stream m_z{};
    const uint32_t m_block;
    Bytes m_out;
    size_t m_at = 0;
};

class OurInflate {
public:
    OurInflate(const Compressed& compressed, uint32_t block)
        : m_compressed(compressed), m_receiver(CStreamData::ModeInflate, 0), m_out(block)
    {
    }
    void Step()
    {
        if (m_at == m_compressed.pieces.size()) {
            m_receiver.ResetCompression();
            m_at = 0;
        }
        const Bytes& piece = m_compressed.pieces[m_at++];
        m_receiver.Append(piece.data(), static_cast<uint32_t>(piece.size()), false);
        m_receiver.Read(m_out.data(), static_cast<uint32_t>(m_out.size()));
    }

private:
    const Compressed& m_compressed;
    CStreamData m_receiver;
    Bytes m_out;
    size_t m_at = 0;
};

class RawInflate {
public:
    RawInflate(const Compressed& compressed, uint32_t block) : m_compressed(compressed), m_out(block + 64)
    {
        inflateInit(&m_z);
    }
    ~RawInflate() { inflateEnd(&m_z); }
    RawInflate(const RawInflate&) = delete;
    RawInflate& operator=(const RawInflate&) = delete;
    void Step()
    {
        if (m_at == m_compressed.pieces.size()) {
            inflateReset(&m_z);
            m_at = 0;
        }
        const Bytes& piece = m_compressed.pieces[m_at++];
        m_z.next_in = const_cast<Bytef*>(piece.data());
        m_z.avail_in = static_cast<uInt>(piece.size());
        m_z.next_out = m_out.data();
        m_z.avail_out = static_cast<uInt>(m_out.size());
        inflate(&m_z, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(m_out.data());
    }

private:
    const Compressed& m_compressed;
    z_stream m_z{};
    Bytes m_out;
    size_t m_at = 0;
};

template <class Deflater>
void Deflate(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(1));
    Deflater deflater(static_cast<uint32_t>(state.range(0)), block);
    for (auto _ : state)
        deflater.Step();
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}

template <class Inflater>
void Inflate(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(1));
    const Compressed compressed = Compress(static_cast<uint32_t>(state.range(0)), block);
    Inflater inflater(compressed, block);
    for (auto _ : state)
        inflater.Step();
    state.SetBytesProcessed(int64_t(state.iterations()) * block);
}

// Ours and zlib a step each in alternating batches of 8 (see PairedBatches.h), with the ratio
// "ours_over_yardstick".
void PairedDeflate(benchmark::State& state)
{
    const auto selector = static_cast<uint32_t>(state.range(0));
    const auto block = static_cast<uint32_t>(state.range(1));
    OurDeflate ours(selector, block);
    RawDeflate raw(selector, block);
    rdbench::RunPairedBatches(state, 8, block, [&] { ours.Step(); }, [&] { raw.Step(); });
}

void PairedInflate(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(1));
    const Compressed compressed = Compress(static_cast<uint32_t>(state.range(0)), block);
    OurInflate ours(compressed, block);
    RawInflate raw(compressed, block);
    rdbench::RunPairedBatches(state, 8, block, [&] { ours.Step(); }, [&] { raw.Step(); });
}

} // namespace

// Each of ours right before its yardstick with the same parameters, so that a change in the
// machine's load over the run does not fall between the two.
int main(int argc, char** argv)
{
    const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
        {"StreamDeflate", Deflate<OurDeflate>},
        {"RawDeflate", Deflate<RawDeflate>},
        {"StreamInflate", Inflate<OurInflate>},
        {"RawInflate", Inflate<RawInflate>},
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
