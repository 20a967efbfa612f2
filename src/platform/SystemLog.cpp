#include "platform/SystemLog.h"

#include <mutex>

#include <syslog.h>

namespace rdplatform {

namespace {
std::mutex g_sinkMutex;
SystemLog::Sink g_sink;
} // namespace

void SystemLog::Write(int priority, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        if (g_sink) {
            g_sink(priority, text);
            return;
        }
    }
    syslog(priority, "%s", text.c_str());
}

void SystemLog::Critical(const std::string& text)
{
    Write(LOG_CRIT, text);
}

void SystemLog::SetSinkForTesting(Sink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

} // namespace rdplatform
