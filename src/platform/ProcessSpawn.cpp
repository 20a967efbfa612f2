#include "platform/ProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdplatform {

namespace {

// A child starts clean: no signal blocked, and SIGPIPE not ignored just because we ignore it.
int PrepareAttributes(posix_spawnattr_t& attributes)
{
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    int error = posix_spawnattr_setsigmask(&attributes, &none);
    if (!error)
        error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (!error)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return error;
}

} // namespace

SpawnResult SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, bool silenced)
{
    SpawnResult result;
    // A NUL cannot travel in an argument or an entry: cut there it would say something else.
    const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (program.empty() || program.front() != '/' || hasNul(program) ||
        std::any_of(arguments.begin(), arguments.end(), hasNul) ||
        std::any_of(environment.begin(), environment.end(), hasNul)) {
        result.error = EINVAL;
        return result;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environment;
    std::vector<char*> argPointers = PointerArray(argv);
    std::vector<char*> envPointers = PointerArray(envp);

    posix_spawnattr_t attributes;
    if ((result.error = posix_spawnattr_init(&attributes)) != 0)
        return result;
    pid_t pid = -1;
    result.error = PrepareAttributes(attributes);
    posix_spawn_file_actions_t actions;
    const bool withActions = silenced && !result.error && posix_spawn_file_actions_init(&actions) == 0;
    if (silenced && !withActions && !result.error)
        result.error = ENOMEM;
    for (int fd = 0; withActions && fd <= 2 && !result.error; ++fd)
        result.error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (!result.error)
        result.error = posix_spawn(&pid, program.c_str(), withActions ? &actions : nullptr, &attributes,
                                   argPointers.data(), envPointers.data());
    if (withActions)
        posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!result.error)
        result.processId = static_cast<int32_t>(pid);
    return result;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> CurrentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

int WaitForExit(int32_t processId)
{
    int status = 0;
    pid_t done;
    while ((done = waitpid(static_cast<pid_t>(processId), &status, 0)) < 0 && errno == EINTR) {
    }
    return done < 0 ? -1 : status;
}

void ReapInBackground(int32_t processId, std::function<void(int status)> onExit)
{
    std::thread([processId, onExit = std::move(onExit)] {
        const int status = WaitForExit(processId);
        if (onExit)
            onExit(status);
    }).detach();
}

} // namespace rdplatform
