// The monotonic clock in whole seconds and the process-wide start time in the same unit, from
// which the master-server login reports how long the program has been running.
#pragma once

#include <cstdint>

namespace rdhelper {

uint64_t GetMonotonicSeconds();
// Stores the low 32 bits of GetMonotonicSeconds; called at start and whenever the network side
// goes online.
void RecordStartTime();
// 0 until RecordStartTime is first called.
uint32_t GetStartTime();

} // namespace rdhelper
