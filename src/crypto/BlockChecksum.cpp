#include "crypto/BlockChecksum.h"

#include <zlib.h>

namespace rdhelper {

uint32_t ComputeBlockChecksum(const uint8_t* data, uint32_t length)
{
    return ComputeCrc32(data, length);
}

uint32_t ComputeCrc32(const uint8_t* data, uint32_t length)
{
    if (length == 0 || data == nullptr)
        return 0;
    return uint32_t(crc32_z(0, data, length));
}

int32_t ComputeByteSum(const uint8_t* data, uint32_t length)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += data[i];
    return int32_t(sum);
}

} // namespace rdhelper
