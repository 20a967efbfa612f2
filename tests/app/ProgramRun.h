// A built program (rondelmark, rondelmark-helper) run as a child process in a home of its own,
// with what it writes to stdout and to stderr kept apart, as a user at a terminal sees them.
// As root the program runs as nobody, as an ordinary user would, unless the test keeps root.
// A file-size limit stands in for a full disk: with SIGXFSZ ignored, a write past the limit
// fails (EFBIG) the way a write to a full file system fails (ENOSPC).
#pragma once

#include "support/Eventually.h"
#include "support/ProgramProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rdtest {

// The whole of a file; empty when it cannot be read.
inline std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunOptions {
    bool keepRoot = false;
    std::optional<rlim_t> fileSizeLimit;
    // Paths in the home, relative to it, that stay root's when the program runs as nobody.
    std::vector<std::filesystem::path> leftToRoot;
    // DISPLAY, ":N"; none when empty.
    std::string display;
    // XDG_RUNTIME_DIR (see RuntimeFolder); none when empty.
    std::filesystem::path runtimeFolder;
};

class ProgramRun {
public:
    ProgramRun(std::filesystem::path program, std::filesystem::path home, std::vector<std::string> arguments,
               RunOptions options = {})
        : m_home(std::move(home)), m_asNobody(::geteuid() == 0 && !options.keepRoot)
    {
        namespace fs = std::filesystem;
        std::vector<std::string> words;
        if (m_asNobody) {
            program = ProgramProcess::LinkIntoHome(program, m_home);
            words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        words.push_back(program.string());
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The machine's lock folder is there on every system, as /run/lock is.
        fs::create_directories(m_home / "root/run/lock");
        fs::permissions(m_home / "root/run/lock", fs::perms::all | fs::perms::sticky_bit);
        if (m_asNobody)
            GiveHomeToNobody(options.leftToRoot);
        Start(words, options);
    }
    ~ProgramRun()
    {
        if (Running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The user the program runs as.
    uid_t Uid() const { return m_asNobody ? ProgramProcess::kNobody : ::geteuid(); }
    // The private folder the log falls back to, inside the home.
    std::filesystem::path FallbackLogFolder() const { return m_home / "tmp" / ("rondelmark-" + std::to_string(Uid())); }

    std::string Stdout() const { return FileText(m_home / "stdout"); }
    std::string Stderr() const { return FileText(m_home / "stderr"); }
    std::vector<std::string> StderrLines() const
    {
        std::istringstream in(Stderr());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Both, for the message of a failed expectation.
    std::string Output() const { return "stdout:\n" + Stdout() + "stderr:\n" + Stderr(); }

    bool Running()
    {
        if (m_pid <= 0 || m_ended)
            return false;
        m_ended = ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return !m_ended;
    }
    // The exit code; -1 when a signal ended the program or it still runs after the limit.
    // A program still running then is reported (see StuckProgramReport.h).
    int WaitForExit()
    {
        Eventually([&] { return !Running(); }, ProgramProcess::kWaitLimit);
        if (Running()) {
            Report("still running " + std::to_string(ProgramProcess::kWaitLimit.count()) +
                       " s after the wait for its end began",
                   true);
            return -1;
        }
        if (!WIFEXITED(m_status))
            return -1;
        return WEXITSTATUS(m_status);
    }
    // A program that has ended badly is reported too.
    int Stop(int signal = SIGTERM)
    {
        if (Running())
            ::kill(m_pid, signal);
        const int status = WaitForExit();
        if (status != 0 && !Running())
            Report(WIFEXITED(m_status) ? "ended with " + std::to_string(WEXITSTATUS(m_status)) + " when stopped"
                                       : "ended by signal " + std::to_string(WTERMSIG(m_status)) + " when stopped",
                   false);
        return status;
    }

private:
    void Report(const std::string& what, bool running) const
    {
        ReportStuckProgram(m_home.filename().string() + ": " + what, m_pid, running, m_home,
                           {m_home / "stdout", m_home / "stderr", m_home / "state/rondelmark/Rondelmark10_Logfile.log"});
    }

    // What the test laid out stays as it is but for the owner; modes (a folder made read-only)
    // are kept.
    void GiveHomeToNobody(const std::vector<std::filesystem::path>& leftToRoot) const
    {
        namespace fs = std::filesystem;
        const uid_t nobody = ProgramProcess::kNobody;
        if (::lchown(m_home.c_str(), nobody, nobody) != 0)
            throw std::runtime_error("cannot give " + m_home.string() + " to nobody");
        for (const auto& entry : fs::recursive_directory_iterator(m_home)) {
            const fs::path relative = entry.path().lexically_relative(m_home);
            const bool rootOwned = std::find(leftToRoot.begin(), leftToRoot.end(), relative) != leftToRoot.end() ||
                                   relative == "root/run/lock";
            if (entry.path().parent_path() != m_home / "bin" && !rootOwned)
                (void)!::lchown(entry.path().c_str(), nobody, nobody);
        }
    }

    void Start(std::vector<std::string> words, const RunOptions& options)
    {
        const std::optional<rlim_t> fileSizeLimit = options.fileSizeLimit;
        const std::string home = m_home.string();
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_STATE_HOME=" + home + "/state",
            "XDG_CACHE_HOME=" + home + "/cache",
            "XDG_DATA_HOME=" + home + "/data",
            "RONDELMARK_ROOT=" + home + "/root",
            "TMPDIR=" + home + "/tmp",
        };
        if (!options.display.empty())
            environment.push_back("DISPLAY=" + options.display);
        if (!options.runtimeFolder.empty())
            environment.push_back("XDG_RUNTIME_DIR=" + options.runtimeFolder.string());
        for (const char* name :
             {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "QT_QPA_PLATFORM", "QT_NO_GLIB"})
            if (const char* value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
        std::filesystem::create_directories(m_home / "tmp");
        if (m_asNobody)
            (void)!::chown((m_home / "tmp").c_str(), ProgramProcess::kNobody, ProgramProcess::kNobody);

        for (std::string& entry : environment)
            entry = ProgramProcess::ReachableSanitizerOptions(entry, m_home);
        std::vector<char*> argv = ProgramProcess::NullTerminated(words);
        std::vector<char*> envp = ProgramProcess::NullTerminated(environment);
        const std::string out = (m_home / "stdout").string();
        const std::string err = (m_home / "stderr").string();

        // Between fork and exec only calls that are safe in the child of a threaded process.
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("cannot fork");
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
                ::_exit(127);
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            for (int signal : {SIGPIPE, SIGTERM, SIGINT})
                ::sigaction(signal, &action, nullptr);
            if (fileSizeLimit) {
                action.sa_handler = SIG_IGN;
                ::sigaction(SIGXFSZ, &action, nullptr);
                const rlimit limit{*fileSizeLimit, *fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(127);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        m_pid = pid;
    }

    std::filesystem::path m_home;
    bool m_asNobody;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

} // namespace rdtest
