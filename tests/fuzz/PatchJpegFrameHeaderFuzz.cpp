// Patches the frame size of a partner's JPEG header: the first byte picks the form (size given or
// zeroed) and the size, the rest is the stream. Only the four size bytes of one frame header may
// change, behind a frame marker, inside the data; a second pass changes nothing more.
#include "session/PatchJpegFrameHeader.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace patchjpegframeheaderfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace patchjpegframeheaderfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace patchjpegframeheaderfuzz;
    if (size < 1)
        return 0;
    const bool sized = data[0] & 1;
    const CSize frame(int32_t(data[0]) * 0x0101 + 1, int32_t(data[0]) * 0x0301);
    const std::vector<uint8_t> original(data + 1, data + size);
    std::vector<uint8_t> bytes = original;
    const int32_t length = int32_t(bytes.size());
    int32_t headerLength = -1;
    rdshared::PatchJpegFrameHeader(bytes.empty() ? nullptr : bytes.data(), length, sized ? &frame : nullptr,
                                   &headerLength);

    size_t first = 0;
    while (first < bytes.size() && bytes[first] == original[first])
        ++first;
    size_t last = bytes.size();
    while (last > first && bytes[last - 1] == original[last - 1])
        --last;
    if (sized)
        Check(headerLength == -1);
    if (first == bytes.size()) {
        // Nothing changed: either nothing was found, or the bytes already held what was written.
        Check(headerLength == -1 || (headerLength >= 9 && headerLength <= length));
    } else {
        Check(last - first <= 4);
        // The size fields start 5 bytes behind a frame marker (0xFFC0 to 0xFFC2).
        bool behindFrame = false;
        for (size_t start = first >= 3 ? first - 3 : 0; start <= first && !behindFrame; ++start)
            if (start >= 5 && start + 4 >= last && original[start - 5] == 0xFF && original[start - 4] >= 0xC0 &&
                original[start - 4] <= 0xC2) {
                const uint8_t expected[4] = {uint8_t(sized ? frame.cy >> 8 : 0), uint8_t(sized ? frame.cy : 0),
                                             uint8_t(sized ? frame.cx >> 8 : 0), uint8_t(sized ? frame.cx : 0)};
                behindFrame = std::memcmp(&bytes[start], expected, 4) == 0 &&
                              (sized || (headerLength >= int32_t(start + 4) && headerLength <= length));
            }
        Check(behindFrame);
    }

    const std::vector<uint8_t> once = bytes;
    rdshared::PatchJpegFrameHeader(bytes.empty() ? nullptr : bytes.data(), length, sized ? &frame : nullptr, nullptr);
    Check(bytes == once);
    return 0;
}
