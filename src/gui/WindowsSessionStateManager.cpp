#include "gui/WindowsSessionStateManager.h"

#include <atomic>

namespace rdshared {
namespace windowssessionstatemanager {
namespace {

std::atomic<uint32_t> g_locked{WindowsSessionStateManager::Unlocked};

} // namespace
} // namespace windowssessionstatemanager

uint32_t WindowsSessionStateManager::getWindowsSessionLocked()
{
    return windowssessionstatemanager::g_locked.load();
}

void WindowsSessionStateManager::setWindowsSessionLocked(uint32_t locked)
{
    windowssessionstatemanager::g_locked.store(locked);
}

} // namespace rdshared
