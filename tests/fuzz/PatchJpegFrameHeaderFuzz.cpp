// Walks arbitrary bytes as JPEG marker segments, both taking the size out and putting one in.
// Neither form may touch anything but the four size bytes of one frame header, the stripped form
// must report a header length that covers them and lies within the data, and both forms must find
// the same header.
#include "screen/PatchJpegFrameHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace patchjpegframeheaderfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The first and one past the last byte that differ; first == end when none do.
std::pair<size_t, size_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t first = 0, end = 0;
    bool any = false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            first = any ? first : i;
            end = i + 1;
            any = true;
        }
    return {first, end};
}

} // namespace patchjpegframeheaderfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace patchjpegframeheaderfuzz;
    if (size < 4 || size > 1 << 16)
        return 0;
    const CSize size2(int32_t(data[0] << 8 | data[1]), int32_t(data[2] << 8 | data[3]));
    const std::vector<uint8_t> input(data + 4, data + size);
    const auto length = int32_t(input.size());

    std::vector<uint8_t> stripped = input;
    int32_t headerLength = -1;
    rdshared::PatchJpegFrameHeader(stripped.data(), length, nullptr, &headerLength);
    const auto [first, end] = Changed(input, stripped);
    Check(end - first <= 4);
    for (size_t i = first; i < end; ++i)
        Check(stripped[i] == 0);
    if (headerLength < 0)
        Check(first == end);
    else
        Check(headerLength <= length && size_t(headerLength) >= end && headerLength >= 9);

    // The walk does not depend on the size: the sized form finds the same four bytes.
    std::vector<uint8_t> sized = input;
    rdshared::PatchJpegFrameHeader(sized.data(), length, &size2, nullptr);
    const auto [sizedFirst, sizedEnd] = Changed(input, sized);
    Check(sizedEnd - sizedFirst <= 4);
    if (headerLength < 0)
        Check(sizedFirst == sizedEnd);
    if (first != end && sizedFirst != sizedEnd)
        Check(std::max(end, sizedEnd) - std::min(first, sizedFirst) <= 4);
    return 0;
}
