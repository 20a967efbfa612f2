/*
 * Logs thread names and raises scheduling priorities through the POSIX thread calls. Both jobs
 * check the log level before formatting, so a suppressed line costs no text building.
 */
#include "core/ThreadHelpers.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <pthread.h>
#include <sched.h>

namespace rdhelper {

namespace {

// The handle in hexadecimal, or a fixed text for an object without a thread, so the warning can be
// written in either case.
std::wstring ThreadText(std::thread& thread)
{
    if (!thread.joinable())
        return L"{Not-any-thread}";
    return (boost::wformat(L"%x") % static_cast<uintptr_t>(thread.native_handle())).str();
}

} // namespace

void SetThreadName(const std::wstring& name)
{
    if (GetLogLevel() <= LogLevel::Verbose)
        Log(boost::wformat(L"Thread: %1%") % name, LogLevel::Verbose);
}

void LogThreadPriority(const std::wstring& name) { SetThreadName(name); }

bool IncreaseThreadPriority(std::thread& thread)
{
    bool raised = false;
    // An object without a thread has no handle to ask.
    if (thread.joinable()) {
        const pthread_t handle = thread.native_handle();
        int policy = 0;
        sched_param parameters{};
        // These calls return 0 on success and an error number otherwise. The policy is read first
        // because each policy has its own priority range, and it is passed back unchanged.
        if (pthread_getschedparam(handle, &policy, &parameters) == 0) {
            parameters.sched_priority = sched_get_priority_max(policy);
            raised = pthread_setschedparam(handle, policy, &parameters) == 0;
        }
    }
    if (!raised && GetLogLevel() <= LogLevel::Warning)
        Log(boost::wformat(L"Unable to increase the thread priority for thread %1%") % ThreadText(thread),
            LogLevel::Warning);
    return raised;
}

} // namespace rdhelper
