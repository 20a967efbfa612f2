#include "core/BaseFeatureFlags.h"

#include "core/ModuleType.h"

namespace rdhelper {

namespace {

constexpr uint32_t kPelloquinMask = 0xEF7B9C;
constexpr uint32_t kDefaultMask = 0xEF7BDD;
constexpr uint32_t kBit24 = 0x1000000;
constexpr uint32_t kBit25 = 0x2000000;

} // namespace

// Worked out at each call rather than once: the module type is set once at start, and a process
// that has none yet must not keep the answer of the unknown edition.
uint32_t GetBaseClientFeatureFlags()
{
    uint32_t mask = IsPelloquinModule() ? kPelloquinMask : kDefaultMask;
    if (IsNeitherOrvatineNorPelloquin())
        mask |= kBit24 | kBit25;
    return mask;
}

uint32_t GetBaseExtendedFeatureFlags() { return 0; }

} // namespace rdhelper
