// The moment the network side last went online, in seconds of the monotonic clock: the reference
// from which the program's running time is counted.
#pragma once

#include <cstdint>

namespace rdhelper {

void ResetRuntimeReference();
// 0 until the first reset.
uint64_t GetRuntimeReference();

} // namespace rdhelper
