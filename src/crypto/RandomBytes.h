// Fresh random bytes for callers that need nothing more than that: each call seeds its own pool
// from the operating system. Throws CryptoPP::OS_RNG_Err (a std::exception) when the source fails.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstddef>
#include <cstdint>

namespace rdencrypt {

// A buffer of exactly `length` random bytes; the empty buffer for 0.
rdhelper::ByteArrayTuple CreateRandomBytes(uint32_t length);
void FillRandomBytes(void* destination, size_t length);

} // namespace rdencrypt
