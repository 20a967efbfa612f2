// A received block of several encoded frames (remote-audio and VoIP data) walked to its end, once
// from a copy and once attached in place: every frame handed out lies inside the input, no more
// frames come than the block's count states, and the walk ends.
#include "media/audio/CEncodedAudioData.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace encodedaudioblockfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int32_t StatedCount(const uint8_t* data, size_t size)
{
    return size < 2 ? 0 : int16_t(uint16_t(data[0] | (data[1] << 8)));
}

void Walk(rdmultimedia::CEncodedAudioData& walker, const uint8_t* begin, size_t size, int32_t stated)
{
    uint16_t length = 0;
    int32_t frames = 0;
    const uint32_t remainingBefore = walker.GetRemainingFrameCount();
    while (const uint8_t* frame = walker.GetNextFrame(length)) {
        if (begin) {
            Check(frame >= begin && frame + length <= begin + size);
        }
        volatile uint8_t last = length ? frame[length - 1] : 0;
        (void)last;
        Check(++frames <= stated);
    }
    Check(length == 0);
    Check(walker.GetRemainingFrameCount() == 0);
    Check(uint32_t(frames) <= remainingBefore);
}

} // namespace encodedaudioblockfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace encodedaudioblockfuzz;
    // An exact-size copy, so that AddressSanitizer sees any read past the block.
    std::vector<uint8_t> block(data, data + size);
    const uint8_t* bytes = block.empty() ? nullptr : block.data();
    const int32_t stated = StatedCount(bytes, size);

    {
        rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
        if (size)
            std::memcpy(tuple.data.get(), bytes, size);
        rdmultimedia::CEncodedAudioData received(tuple);
        Walk(received, nullptr, size, stated);
    }
    rdmultimedia::CEncodedAudioData attached;
    attached.Attach(bytes, uint32_t(size));
    Walk(attached, bytes, size, stated);
    return 0;
}
