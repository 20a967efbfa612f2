#include "gui/shell/TerminalReports.h"

#include "core/CLogging.h"
#include "core/TextConversion.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <unistd.h>

namespace rdgui {

void Say(const std::string& line, bool last)
{
    static std::mutex mutex;
    static bool ended = false;
    std::lock_guard lock(mutex);
    if (ended)
        return;
    ended = last;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void SayId(int32_t id)
{
    static std::mutex mutex;
    static int32_t said = 0;
    {
        std::lock_guard lock(mutex);
        if (id == 0 || id == said)
            return;
        said = id;
    }
    Say("rondelmark: this computer's ID is " + std::to_string(id));
}

void SayOnlineStatus(bool online, const std::wstring& reason, bool final)
{
    static std::mutex mutex;
    static std::optional<std::pair<bool, std::wstring>> said;
    std::lock_guard lock(mutex);
    if (said && said->first == online && said->second == reason)
        return;
    said.emplace(online, reason);
    Say(std::string(online ? "rondelmark: online, " : "rondelmark: offline, ") + rdhelper::WStringToUtf8(reason),
        final);
}

void SayLogFile()
{
    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    if (!logging.IsUnreachable())
        std::puts(rdhelper::WStringToUtf8(logging.GetLogFilePath()).c_str());
    std::fflush(stdout);
}

void EndAtOnceOnSecondSignal()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Its line goes out in one write and nothing else is touched: the stop may hold any lock, and
    // at the normal end the statics may already be gone.
    std::thread([signals] {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            return;
        EndAtOnceForSignal(signal);
    }).detach();
}

void EndAtOnceForSignal(int signal)
{
    const std::string line = "rondelmark: signal " + std::to_string(signal) + " while stopping; ending at once\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    ::_exit(128 + signal);
}

} // namespace rdgui
