// A uniformly distributed random number in a range, from a freshly seeded random pool, for probe
// jitter and the like.
#pragma once

#include <cstdint>

namespace rdhelper {

// From min to max inclusive. Throws CryptoPP::OS_RNG_Err when the system's random source fails.
uint32_t RandomInRange(uint32_t min, uint32_t max);

} // namespace rdhelper
