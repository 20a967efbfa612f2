#include "platform/SystemLog.h"

#include <mutex>

#include <syslog.h>

namespace rdplatform {

namespace {
// Reached through a function: the process logger installs its mirror during static
// initialisation, possibly before this file's objects would be constructed.
struct Hooks {
    std::mutex mutex;
    SystemLog::Sink sink;
    SystemLog::Sink mirror;
};
Hooks& TheHooks()
{
    static Hooks* const hooks = new Hooks;  // never destroyed: lines may be logged during exit
    return *hooks;
}
} // namespace

void SystemLog::Write(int priority, const std::string& text)
{
    Sink sink;
    Sink mirror;
    {
        Hooks& hooks = TheHooks();
        std::lock_guard<std::mutex> lock(hooks.mutex);
        sink = hooks.sink;
        mirror = hooks.mirror;
    }
    if (sink)
        sink(priority, text);
    else
        syslog(priority, "%s", text.c_str());
    if (mirror)
        mirror(priority, text);
}

void SystemLog::Critical(const std::string& text)
{
    Write(LOG_CRIT, text);
}

void SystemLog::SetSinkForTesting(Sink sink)
{
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    hooks.sink = std::move(sink);
}

void SystemLog::SetMirror(Sink mirror)
{
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    hooks.mirror = std::move(mirror);
}

} // namespace rdplatform
