// The product edition (module type) the process runs as: one number set at start-up, and the
// fixed questions that subsystems ask about it instead of comparing numbers themselves.
#pragma once

#include <cstdint>

namespace rdhelper {

// 0 leaves a module type that is already held unchanged.
void SetModuleType(uint32_t moduleType);
// 0 while nothing is held.
uint32_t GetModuleType();

bool IsOrvatineModule();
bool IsOrvatineModule(uint32_t moduleType);
bool IsPelloquinModule();
bool IsPelloquinModule(uint32_t moduleType);
bool IsPortableModule();
bool IsModule25();
bool IsModule26();

} // namespace rdhelper
