// The two conversions of the three-valued participant field (0, 1, or 2 for "not known") that
// the participant record and the participant managers send and read.
#pragma once

#include <cstdint>

namespace rdhelper {

constexpr int32_t ParticipantValueToWire(int32_t value)
{
    return value;
}

// Anything above 2 reads as 2; a missing field is read as 2 as well.
constexpr int32_t ParticipantValueFromWire(uint32_t value)
{
    return value < 2 ? int32_t(value) : 2;
}

} // namespace rdhelper
