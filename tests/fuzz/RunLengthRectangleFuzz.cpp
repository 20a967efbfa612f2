// Writes a partner's run-length stream into a small bitmap: a header picks the depth, the bitmap's
// size, the rectangle and the mode, the rest is the stream. An accepted update must match a
// word-by-word reference decoder; a rejected one must leave the bitmap as it was.
#include "screen/RunLengthRectangle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace runlengthrectanglefuzz {

using rdshared::CBitmapBuffer;
using rdshared::kRunLengthMarker;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The plain reading of the format with its limits checked at each step; false where a limit breaks.
bool Reference(std::vector<uint32_t>& words, uint32_t rowWords, uint32_t width, uint32_t height, uint32_t bits,
               int32_t left, int32_t top, int32_t right, int32_t bottom, const std::vector<uint32_t>& stream,
               bool xorMode)
{
    if (top > bottom)
        return true;
    if (left < 0 || top < 0 || right < 0 || uint32_t(left) >= width || uint32_t(right) >= width ||
        uint32_t(bottom) >= height)
        return false;
    const int64_t first = int64_t(left) * bits / 32, last = int64_t(right) * bits / 32;
    if (last >= int64_t(rowWords))
        return false;
    size_t at = 0;
    const auto put = [&](int64_t row, int64_t word, uint32_t value) {
        uint32_t& target = words[size_t(row) * rowWords + size_t(word)];
        target = xorMode ? target ^ value : value;
    };
    for (int64_t row = top; row <= bottom; ++row)
        for (int64_t position = first; position <= last;) {
            if (at >= stream.size())
                return false;
            const uint32_t word = stream[at++];
            if (word != kRunLengthMarker) {
                put(row, position++, word);
                continue;
            }
            if (at + 2 > stream.size())
                return false;
            const int32_t count = int32_t(stream[at]);
            const uint32_t value = stream[at + 1];
            at += 2;
            if (count >= 1 && int64_t(count) > last - position + 1)
                return false;
            for (int32_t i = 0; i < count; ++i)
                put(row, position++, value);
        }
    return true;
}

} // namespace runlengthrectanglefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace runlengthrectanglefuzz;
    if (size < 8)
        return 0;
    static constexpr uint32_t kBits[] = {32, 16, 8, 24};
    const uint32_t bits = kBits[data[0] & 3];
    const bool xorMode = data[0] & 4;
    const uint32_t width = 1 + data[1] % 16, height = 1 + data[2] % 8;
    // Edges a little past the bitmap on every side, so that both sides of each limit are tried.
    const int32_t left = int32_t(data[3] % 24) - 4, right = int32_t(data[4] % 24) - 4;
    const int32_t top = int32_t(data[5] % 12) - 2, bottom = int32_t(data[6] % 12) - 2;
    // Marker words are made likely: a stream byte 0xFF stands for the marker, others for itself.
    std::vector<uint32_t> stream;
    for (size_t i = 8; i + 4 <= size; i += 4) {
        uint32_t word;
        std::memcpy(&word, data + i, 4);
        stream.push_back((word & 0xFF) == 0xFF ? kRunLengthMarker : word % 64 == 63 ? word >> 28 : word);
    }
    // The length given may be shorter than the memory, to check that the writer keeps to it.
    const size_t given = data[7] & 1 ? stream.size() / 2 : stream.size();
    stream.resize(given);

    const uint32_t rowWords = std::max<uint32_t>(1, (width * bits + 31) / 32);
    std::vector<uint32_t> before(size_t(rowWords) * height);
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = uint32_t(i * 0x9E3779B1u);
    std::vector<uint32_t> ours = before, reference = before;

    auto buffer = std::make_shared<CBitmapBuffer>(reinterpret_cast<uint8_t*>(ours.data()), width, height, bits,
                                                  rowWords * 4);
    std::shared_ptr<uint32_t[]> words(new uint32_t[std::max<size_t>(1, stream.size())]);
    std::copy(stream.begin(), stream.end(), words.get());
    const bool accepted =
        rdshared::DecodeRunLengthRectangle(buffer, left, top, right, bottom, words, stream.size(), xorMode);
    const bool valid = Reference(reference, rowWords, width, height, bits, left, top, right, bottom, stream, xorMode);
    Check(accepted == valid);
    Check(ours == (accepted ? reference : before));
    return 0;
}
