// The jitter estimator fed any sequence of (stamp, take counter) pairs, with resets, sender
// restarts and a mode: the estimate stays between its floor and the largest value a candidate
// below the maximum gives, whatever the numbers wrap or jump to.
#include "media/audio/JitterEstimatorB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace jitterestimatorfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int32_t ReadS32(const uint8_t* at)
{
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return int32_t(value);
}

} // namespace jitterestimatorfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jitterestimatorfuzz;
    if (size < 1)
        return 0;
    rdmultimedia::JitterEstimatorB estimator(data[0] & 1 ? 10.0 : 20.0);
    estimator.SetFewDropsMode((data[0] >> 1) & 3);
    const double floor = std::min<double>(estimator.GetMinEstimate(), estimator.FramesFor(100));
    const double ceiling = estimator.GetMaxEstimate() * 1.2;
    // Records of 9 bytes: an operation, a stamp and a take counter.
    for (size_t at = 1; at + 9 <= size; at += 9) {
        const uint8_t op = data[at];
        if (op == 0xFE) {
            estimator.Reset();
        } else if (op == 0xFF) {
            estimator.OnSenderStatus(true);
        } else {
            // Small steps mostly, so that peaks and their reports happen; any value otherwise.
            const int32_t stamp = ReadS32(data + at + 1);
            const int32_t take = ReadS32(data + at + 5);
            estimator.AddPacket(op & 0x80 ? stamp : stamp % 64, op & 0x40 ? take : take % 64);
        }
        Check(estimator.GetEstimate() >= floor && estimator.GetEstimate() < ceiling);
    }
    return 0;
}
