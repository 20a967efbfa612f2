// A received block of several encoded frames (remote-audio data) walked to its end: every frame
// handed out lies inside the block, and the walk ends.
#include "media/audio/CEncodedAudioData.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::ByteArrayTuple block = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(block.data.get(), data, size);
    rdmultimedia::CEncodedAudioData walker(block);
    uint16_t length = 0;
    size_t total = 0, frames = 0;
    while (const uint8_t* frame = walker.GetNextFrame(length)) {
        volatile uint8_t last = length ? frame[length - 1] : 0;
        (void)last;
        total += 2u + length;
        if (++frames > 0xFFFF || total + 2 > size)
            std::abort();
    }
    return 0;
}
