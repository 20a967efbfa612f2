/*
 * Holds the process's one application shell in a function-local static behind a mutex; the getter
 * returns a shared pointer copied under the lock, so a caller's shell outlives a later
 * replacement.
 */
#include "gui/shell/IApplicationShell.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex& ApplicationShellLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IApplicationShell>& ApplicationShellSlot()
{
    static std::shared_ptr<IApplicationShell> shell;
    return shell;
}

} // namespace

void SetApplicationShell(std::shared_ptr<IApplicationShell> shell)
{
    std::lock_guard lock(ApplicationShellLock());
    ApplicationShellSlot() = std::move(shell);
}

std::shared_ptr<IApplicationShell> GetApplicationShell()
{
    std::lock_guard lock(ApplicationShellLock());
    return ApplicationShellSlot();
}

} // namespace rdgui
