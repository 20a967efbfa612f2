#include "core/ModuleType.h"

#include <atomic>

namespace rdhelper {
namespace {

// Set once on the main thread before other threads start; atomic so that a late read is still
// well defined.
std::atomic<uint32_t> g_moduleType{0};

} // namespace

void SetModuleType(uint32_t moduleType)
{
    // Holding 0 and holding nothing answer the same, so a 0 never needs storing.
    if (moduleType != 0)
        g_moduleType.store(moduleType, std::memory_order_relaxed);
}

uint32_t GetModuleType()
{
    return g_moduleType.load(std::memory_order_relaxed);
}

bool IsOrvatineModule(uint32_t moduleType)
{
    return moduleType == 2 || moduleType == 3;
}

bool IsOrvatineModule()
{
    return IsOrvatineModule(GetModuleType());
}

bool IsPelloquinModule(uint32_t moduleType)
{
    return moduleType == 10 || moduleType == 11 || moduleType == 20;
}

bool IsPelloquinModule()
{
    return IsPelloquinModule(GetModuleType());
}

bool IsPortableModule()
{
    return GetModuleType() == 5;
}

bool IsModule25()
{
    return GetModuleType() == 25;
}

bool IsModule26()
{
    return GetModuleType() == 26;
}

} // namespace rdhelper
