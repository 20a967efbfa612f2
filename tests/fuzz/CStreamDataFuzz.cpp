// Arbitrary bytes appended in cuts to an inflating buffer, which must stay within its limit, and
// the same bytes round-tripped through a deflating buffer in cuts and flush points of their own.
#include "core/CStreamData.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using rdhelper::CStreamData;

namespace {

constexpr uint32_t Limit = 1u << 20;

// Cut sizes and flush points come from a small generator seeded by the input's first bytes, so
// that the fuzzer's bytes all go to the stream.
struct Cutter {
    uint32_t state;
    // The result runs from 1 to `bound`, never 0, so a loop that advances by it always ends;
    // `bound` itself must not be 0. The shift drops the lowest bits, which repeat quickly in a
    // generator of this kind. From state 0 the next state is 12345, and Next(512) gives 1 + 48 %
    // 512 = 49.
    uint32_t Next(uint32_t bound)
    {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 8) % bound;
    }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void InflateArbitrary(const uint8_t* data, size_t size, Cutter cutter, bool withHeader)
{
    CStreamData receiver(CStreamData::ModeInflate, 0, Limit);
    // These two bytes are a valid zlib header, so the arbitrary bytes after it reach the
    // inflater's block decoding rather than mostly failing at the header.
    if (withHeader) {
        const uint8_t header[] = {0x78, 0x9C};
        receiver.Append(header, sizeof header, false);
    }
    std::vector<uint8_t> out(4096);
    for (size_t at = 0; at < size;) {
        const uint32_t piece = std::min<uint32_t>(cutter.Next(512), uint32_t(size - at));
        const bool stored = receiver.Append(data + at, piece, cutter.Next(8) == 1);
        Check(receiver.GetLength() <= Limit && receiver.GetCapacity() <= Limit);
        // A refused append is a normal end for arbitrary bytes, but it must leave an error behind.
        if (!stored) {
            Check(receiver.GetError() != CStreamData::ErrorNone);
            return;
        }
        // Often reads less than is held, so output can pile up towards the limit; the bound of
        // 4096 is the size of `out`.
        receiver.Read(out.data(), std::min<uint32_t>(receiver.GetLength(), cutter.Next(4096)));
        at += piece;
    }
}

void RoundTrip(const uint8_t* data, size_t size, Cutter cutter, uint32_t selector)
{
    CStreamData sender(CStreamData::ModeDeflate, selector);
    CStreamData receiver(CStreamData::ModeInflate, 0);
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> received;
    size_t flushed = 0;
    for (size_t at = 0; at < size;) {
        const uint32_t piece = std::min<uint32_t>(cutter.Next(2048), uint32_t(size - at));
        // The last piece always flushes, so the final comparison sees the whole input.
        const bool flush = at + piece == size || cutter.Next(4) == 1;
        Check(sender.Append(data + at, piece, flush));
        at += piece;
        compressed.resize(sender.GetLength());
        Check(sender.Read(compressed.data(), uint32_t(compressed.size())));
        for (size_t c = 0; c < compressed.size();) {
            const uint32_t cut = std::min<uint32_t>(cutter.Next(300), uint32_t(compressed.size() - c));
            Check(receiver.Append(compressed.data() + c, cut, false));
            c += cut;
        }
        // Only a flush forces out everything appended so far; between flushes the deflater may
        // hold bytes back, so the lengths are not compared then.
        if (flush) {
            flushed = at;
            const size_t had = received.size();
            received.resize(had + receiver.GetLength());
            Check(receiver.Read(received.data() + had, receiver.GetLength()));
            Check(received.size() == flushed);
        }
    }
    Check(received.size() == size && (size == 0 || std::memcmp(received.data(), data, size) == 0));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t control = data[0];
    // Both runs get their own copy of this cutter and so start from the same state.
    Cutter cutter{uint32_t(data[1]) << 8 | data[2]};
    data += 3;
    size -= 3;
    InflateArbitrary(data, size, cutter, control & 1);
    // Bit 0 of the control byte chooses the header, the high four bits the selector: 0x61 gives a
    // header and selector 6.
    RoundTrip(data, size, cutter, control >> 4);
    return 0;
}
