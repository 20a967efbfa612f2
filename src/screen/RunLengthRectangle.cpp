#include "screen/RunLengthRectangle.h"

#include <algorithm>
#include <cstring>

namespace rdshared {

namespace {

using Lanes = uint32_t __attribute__((vector_size(16)));

// The index of the first marker among the n words, or n. Blocks of 16 words are compared four at a
// time, so literal spans cost about what reading them costs.
size_t FindMarker(const uint32_t* words, size_t n)
{
    constexpr size_t kBlock = 16;
    const Lanes marker = {kRunLengthMarker, kRunLengthMarker, kRunLengthMarker, kRunLengthMarker};
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        Lanes lanes[4];
        std::memcpy(lanes, words + i, sizeof(lanes));
        const Lanes hits = (lanes[0] == marker) | (lanes[1] == marker) | (lanes[2] == marker) | (lanes[3] == marker);
        if (hits[0] | hits[1] | hits[2] | hits[3])
            break;
    }
    for (; i < n; ++i)
        if (words[i] == kRunLengthMarker)
            return i;
    return n;
}

struct Geometry {
    uint8_t* pixels;
    size_t stride;
    int64_t first;
    int64_t last;
    int32_t top;
    int32_t bottom;
};

// Follows the stream over the rectangle and hands each literal span and run to the sink. False at
// the first run that passes its row's end or when the stream ends before the rectangle is full;
// the sink has then seen only the pieces before it.
template <typename Sink>
bool Walk(const Geometry& g, const uint32_t* stream, size_t streamWords, Sink&& sink)
{
    size_t at = 0;
    for (int64_t row = g.top; row <= g.bottom; ++row) {
        uint32_t* words = reinterpret_cast<uint32_t*>(g.pixels + size_t(row) * g.stride);
        int64_t position = g.first;
        while (position <= g.last) {
            const size_t left = size_t(g.last - position + 1);
            const size_t available = streamWords - at;
            if (available == 0)
                return false;
            const size_t literals = FindMarker(stream + at, std::min(left, available));
            if (literals > 0) {
                sink.Literals(words + position, stream + at, literals);
                position += int64_t(literals);
                at += literals;
                continue;
            }
            if (available < 3)
                return false;
            const int32_t count = int32_t(stream[at + 1]);
            const uint32_t value = stream[at + 2];
            at += 3;
            if (count < 1)
                continue;
            if (size_t(count) > left)
                return false;
            sink.Run(words + position, value, size_t(count));
            position += count;
        }
    }
    return true;
}

struct CheckOnly {
    void Literals(uint32_t*, const uint32_t*, size_t) {}
    void Run(uint32_t*, uint32_t, size_t) {}
};

struct Copy {
    void Literals(uint32_t* target, const uint32_t* source, size_t n) { std::memcpy(target, source, n * 4); }
    void Run(uint32_t* target, uint32_t value, size_t n) { std::fill_n(target, n, value); }
};

// Four words at a time through unaligned loads and stores, then the rest one by one.
struct Xor {
    static void Combine(uint32_t* target, const uint32_t* source, uint32_t value, size_t n)
    {
        const Lanes spread = {value, value, value, value};
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            Lanes here, with = spread;
            std::memcpy(&here, target + i, sizeof(here));
            if (source)
                std::memcpy(&with, source + i, sizeof(with));
            here ^= with;
            std::memcpy(target + i, &here, sizeof(here));
        }
        for (; i < n; ++i)
            target[i] ^= source ? source[i] : value;
    }
    void Literals(uint32_t* target, const uint32_t* source, size_t n) { Combine(target, source, 0, n); }
    void Run(uint32_t* target, uint32_t value, size_t n) { Combine(target, nullptr, value, n); }
};

} // namespace

bool DecodeRunLengthRectangle(const std::shared_ptr<CBitmapBuffer>& buffer, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, const std::shared_ptr<uint32_t[]>& stream, size_t streamWords,
                              bool xorMode)
{
    if (top > bottom)
        return true;
    if (!buffer || !buffer->GetData() || (streamWords > 0 && !stream))
        return false;
    const CBitmapBuffer& b = *buffer;
    if (left < 0 || top < 0 || right < 0 || int64_t(std::max(left, right)) >= int64_t(b.GetWidth()) ||
        int64_t(bottom) >= int64_t(b.GetHeight()))
        return false;
    // Rows are written as whole 32-bit words, so each row must start on one.
    if (b.GetStride() % 4 != 0 || reinterpret_cast<uintptr_t>(b.GetData()) % alignof(uint32_t) != 0)
        return false;
    const Geometry g{b.GetData(), b.GetStride(), int64_t(left) * b.GetBitsPerPixel() / 32,
                     int64_t(right) * b.GetBitsPerPixel() / 32, top, bottom};
    if ((g.last + 1) * 4 > int64_t(g.stride))
        return false;

    const uint32_t* words = stream.get();
    if (!Walk(g, words, streamWords, CheckOnly{}))
        return false;
    if (xorMode)
        Walk(g, words, streamWords, Xor{});
    else
        Walk(g, words, streamWords, Copy{});
    return true;
}

} // namespace rdshared
