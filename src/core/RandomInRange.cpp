#include "core/RandomInRange.h"

#include "crypto/RDAutoSeededRandomPool.h"

namespace rdhelper {

uint32_t RandomInRange(uint32_t min, uint32_t max)
{
    RDAutoSeededRandomPool pool(false, 32);
    return pool.GenerateWord32(min, max);
}

} // namespace rdhelper
