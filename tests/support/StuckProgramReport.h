// What a test keeps when a program it started does not end when told to, or ends badly: the
// stacks of the program's threads while it still runs (gdb, where there is one), and a copy of
// the files of the program's home (its log, its output), kept in a folder outside every scratch
// folder that the test run removes. The report goes to stderr, which the test run shows for a
// failed test, and names the kept folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdtest {

// Where kept folders go: RD_KEPT_FOLDER when set, else /tmp (a test's own temporary folder may
// be a scratch folder).
inline std::filesystem::path KeptParent()
{
    const char* given = std::getenv("RD_KEPT_FOLDER");
    return given && *given ? std::filesystem::path(given) : std::filesystem::path("/tmp");
}

// The last `count` lines of a file, after a line that says how many were left out.
inline std::string LastLinesOf(const std::filesystem::path& file, std::size_t count)
{
    std::ifstream in(file);
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > count) {
            lines.pop_front();
            ++dropped;
        }
    }
    std::string text;
    if (dropped > 0)
        text = "[" + std::to_string(dropped) + " earlier lines left out]\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Every thread's stack of the running process, as gdb prints them, written into `file`; a line
// that says why not when gdb cannot run. gdb gets a limit of its own: an attach can hang too.
inline std::string WriteThreadStacks(pid_t pid, const std::filesystem::path& file)
{
    std::vector<std::string> words = {"timeout", "-k", "10", "120", "gdb", "-nx", "-batch", "-p", std::to_string(pid),
                                      "-iex", "set debuginfod enabled off", "-ex", "set pagination off",
                                      "-ex", "info threads", "-ex", "thread apply all bt"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t gdb = -1;
    const int error = posix_spawnp(&gdb, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (error != 0 || ::waitpid(gdb, &status, 0) != gdb) {
        std::ofstream(file) << "no thread stacks: gdb could not run\n";
    }
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the regular files of `home` (but the programs linked into its bin folder and very large
// files) into a new kept folder; its path, empty when none could be made.
inline std::filesystem::path KeepHome(const std::filesystem::path& home)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(KeptParent(), ec);
    std::string pattern = (KeptParent() / "rd-kept-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    const fs::path kept = pattern;
    constexpr std::uintmax_t kLargest = 64u << 20;
    for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(home);
        if (relative == "bin" && it->is_directory(ec)) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->file_size(fileError) > kLargest)
            continue;
        fs::create_directories((kept / relative).parent_path(), fileError);
        fs::copy_file(it->path(), kept / relative, fs::copy_options::overwrite_existing, fileError);
    }
    return kept;
}

// Reports a program that did not end in time (`running`: its threads' stacks are taken too) or
// that ended badly: keeps its home and the `shown` files outside it, and shows their ends.
inline void ReportStuckProgram(const std::string& what, pid_t pid, bool running, const std::filesystem::path& home,
                               const std::vector<std::filesystem::path>& shown)
{
    namespace fs = std::filesystem;
    std::string stacks;
    const fs::path kept = KeepHome(home);
    for (const fs::path& file : shown) {
        std::error_code ec;
        if (!kept.empty() && file.lexically_relative(home).native().rfind("..", 0) == 0)
            fs::copy_file(file, kept / file.filename(), fs::copy_options::overwrite_existing, ec);
    }
    if (running)
        stacks = WriteThreadStacks(pid, kept.empty() ? home / "thread-stacks" : kept / "thread-stacks");
    std::string report = "==== " + what + " (process " + std::to_string(pid) + ", home " + home.string() + ")\n";
    report += kept.empty() ? "==== its home could not be kept\n" : "==== its home's files are kept in " + kept.string() + "\n";
    if (running)
        report += "==== its threads' stacks:\n" + stacks;
    for (const fs::path& file : shown) {
        std::error_code ec;
        if (fs::exists(file, ec))
            report += "==== the end of " + file.string() + ":\n" + LastLinesOf(file, 300);
    }
    report += "==== end of the report on process " + std::to_string(pid) + "\n";
    std::cerr << report << std::flush;
}

} // namespace rdtest
