#include "core/MeetingVersion.h"

namespace rdhelper {

namespace {

constexpr uint32_t kBit01 = 0x01;
constexpr uint32_t kBit02 = 0x02;
constexpr uint32_t kBit04 = 0x04;
constexpr uint32_t kBit08 = 0x08;
constexpr uint32_t kBit10 = 0x10;

} // namespace

bool AreMeetingVersionsCompatible(uint32_t a, uint32_t b)
{
    if (a & kBit10)
        return true;
    if ((a & kBit08) && !(b & kBit10) && ((b & (kBit01 | kBit08)) || b == 0))
        return true;
    if ((a & kBit01) && !(b & (kBit10 | kBit08)) && ((b & kBit01) || b == 0))
        return true;
    if (a == 0 && b == 0)
        return true;
    return (b & (kBit02 | kBit04)) != 0;
}

bool MeetingVersionsMatch(uint32_t a, uint32_t b)
{
    return a == b || (b & (kBit02 | kBit04)) != 0;
}

} // namespace rdhelper
