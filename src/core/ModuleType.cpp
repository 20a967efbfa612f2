#include "core/ModuleType.h"

#include <atomic>
#include <initializer_list>

namespace rdhelper {
namespace {

constexpr uint32_t kLastModuleType = 26;

// Set once on the main thread before other threads start; atomic so that a late read is still
// well defined.
std::atomic<uint32_t> g_moduleType{0};

bool IsOneOf(uint32_t moduleType, std::initializer_list<uint32_t> set)
{
    if (moduleType < 1 || moduleType > kLastModuleType)
        return false;
    for (uint32_t m : set)
        if (m == moduleType)
            return true;
    return false;
}

bool HeldIsOneOf(std::initializer_list<uint32_t> set)
{
    return IsOneOf(GetModuleType(), set);
}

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

bool IsFullVersionModule() { return HeldIsOneOf({1, 5, 6, 24}); }
bool IsHostModule() { return HeldIsOneOf({4, 12}); }
bool IsOrvatineModule(uint32_t moduleType) { return IsOneOf(moduleType, {2, 3}); }
bool IsOrvatineModule() { return IsOrvatineModule(GetModuleType()); }
bool IsPelloquinModule(uint32_t moduleType) { return IsOneOf(moduleType, {10, 11, 20}); }
bool IsPelloquinModule() { return IsPelloquinModule(GetModuleType()); }
bool HasCustomDesign() { return HeldIsOneOf({3, 11, 12, 24}); }
bool IsPortableModule() { return HeldIsOneOf({5}); }
bool IsNoInstallationModule() { return HeldIsOneOf({2, 3, 5, 6, 10, 11}); }
bool IsModule21() { return HeldIsOneOf({21}); }
bool IsModule23() { return HeldIsOneOf({23}); }
bool IsModule25() { return HeldIsOneOf({25}); }
bool IsModule26() { return HeldIsOneOf({26}); }

bool IsNotModule23() { return !IsModule23(); }

bool IsNeitherOrvatineNorPelloquin()
{
    if (IsPelloquinModule())
        return false;
    return !IsOrvatineModule();
}

bool IsFullHostOrOrvatineModule() { return IsFullVersionModule() || IsHostModule() || IsOrvatineModule(); }
bool IsFullVersionOrModule23() { return IsFullVersionModule() || IsModule23(); }
bool IsHostOrOrvatineModule() { return IsHostModule() || IsOrvatineModule(); }
bool UsesTemporaryID() { return IsPelloquinModule(); }
bool FixedEditionSwitchOn() { return true; }
bool FixedEditionSwitchOff() { return false; }

bool IsRSClipboardModuleAvailable() { return true; }

bool IsRSScreenModuleAvailable() { return true; }

} // namespace rdhelper
