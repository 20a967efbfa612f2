// The built program run as a child process for one test, with every folder it writes inside a
// home of its own and its output (stdout and stderr) in a file there. The desktop program runs as
// an ordinary user; as root (in CI) it runs as nobody. Every wait has a limit, and a program still
// running when the object goes is killed. Options give a second process in the same home an
// output file of its own, a working folder, further environment variables, an X display, a
// runtime folder (XDG_RUNTIME_DIR), a log file of another place and, for a service, root kept.
#pragma once

#include "support/Eventually.h"
#include "support/StuckProgramReport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rdtest {

// A folder for XDG_RUNTIME_DIR, as a user's session has one: mode 0700, of the user the program
// runs as, and short, since the Unix sockets made in it have paths of at most 107 bytes. Two
// programs given the same folder are the same user's. Removed with everything in it at the end.
class RuntimeFolder {
public:
    explicit RuntimeFolder(uid_t owner)
    {
        std::string pattern = "/tmp/rd-run-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a runtime folder");
        m_path = pattern;
        if (::chown(pattern.c_str(), owner, owner) != 0 || ::chmod(pattern.c_str(), 0700) != 0)
            throw std::runtime_error("cannot give " + pattern + " to its user");
    }
    ~RuntimeFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A stand-in for the systemctl of a machine whose prefix is `root` (RONDELMARK_ROOT): the programs
// run it in place of the real one, and it appends each call's arguments to `record`, one call per
// line, the arguments each followed by "|".
inline void InstallRecordingSystemctl(const std::filesystem::path& root, const std::filesystem::path& record)
{
    namespace fs = std::filesystem;
    const fs::path tool = root / "usr/bin/systemctl";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\nline=''; for a in \"$@\"; do line=\"$line$a|\"; done\n"
                        << "echo \"$line\" >> '" << record.string() << "'\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

class ProgramProcess {
public:
    static constexpr std::chrono::seconds kWaitLimit{60};
    static constexpr uid_t kNobody = 65534;
    // The argv or envp form of these words: pointers into them, ended by a null.
    static std::vector<char*> NullTerminated(std::vector<std::string>& words)
    {
        std::vector<char*> pointers;
        for (std::string& word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
        return pointers;
    }
    // A sanitizer's options as a program in this home can use them: a suppression file of the
    // checkout, which nobody may not be able to read, is copied into the home first (a sanitizer
    // that cannot read its suppressions ends the program).
    static std::string ReachableSanitizerOptions(const std::string& entry, const std::filesystem::path& home)
    {
        namespace fs = std::filesystem;
        const std::string key = "suppressions=";
        const std::size_t equals = entry.find('=');
        const std::size_t at = entry.find(key, equals == std::string::npos ? 0 : equals + 1);
        if (equals == std::string::npos || at == std::string::npos)
            return entry;
        const std::string name = entry.substr(0, equals);
        if (name != "LSAN_OPTIONS" && name != "TSAN_OPTIONS" && name != "UBSAN_OPTIONS" && name != "ASAN_OPTIONS")
            return entry;
        const std::size_t begin = at + key.size();
        const std::size_t end = std::min(entry.find(':', begin), entry.size());
        const fs::path file = entry.substr(begin, end - begin);
        const fs::path copy = home / ("sanitizer-" + entry.substr(0, equals) + "-" + file.filename().string());
        std::error_code ec;
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return entry;
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read, ec);
        return entry.substr(0, begin) + copy.string() + entry.substr(end);
    }
    // The build folder may sit where nobody cannot reach: a link in the home (a copy across file
    // systems) can be run. A second process in the same home finds the copy there (and it may be
    // running).
    static std::filesystem::path LinkIntoHome(const std::filesystem::path& program, const std::filesystem::path& home)
    {
        namespace fs = std::filesystem;
        const fs::path copy = home / "bin" / program.filename();
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        if (!fs::exists(copy, ec))
            fs::create_hard_link(program, copy, ec);
        if (ec)
            fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw std::runtime_error("cannot link " + program.string() + " into " + home.string());
        return copy;
    }

    // Where a home is made: as root the program runs as nobody, who must be able to reach it
    // whatever private temporary folder the test has.
    static std::filesystem::path HomeParent()
    {
        return ::geteuid() == 0 ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path();
    }

    struct Options {
        std::string outputName = "output";
        std::filesystem::path workingFolder;
        std::vector<std::string> environment;
        // DISPLAY, ":N"; none when empty.
        std::string display;
        // XDG_RUNTIME_DIR (see RuntimeFolder); none when empty.
        std::filesystem::path runtimeFolder;
        // As root, the program runs as root rather than as nobody.
        bool keepRoot = false;
        // As root (and root not kept), the user it runs as in place of nobody.
        uid_t user = kNobody;
        // Where the program logs, when not in the user's state folder of the home (a root
        // program logs to the machine's log folder).
        std::filesystem::path logFile;
        // The program runs from a copy in the home that has no desktop program beside it.
        bool withoutDesktopProgram = false;
        // The program runs from a copy whose desktop program ends at once with 1, as one without a
        // display once did: for tests whose stand-in of the interface takes incoming sessions alone.
        bool desktopProgramEndsAtOnce = false;
        // The program starts with no standard input at all.
        bool closedStandardInput = false;
        // A file the program reads as its standard input (a test appends commands to it);
        // /dev/null when empty.
        std::filesystem::path standardInput;
    };
    // The user a program started with these options runs as.
    static uid_t UserOf(const Options& options)
    {
        return ::geteuid() == 0 && !options.keepRoot ? options.user : ::geteuid();
    }

    ProgramProcess(std::filesystem::path program, std::filesystem::path home, const std::vector<std::string>& arguments)
        : ProgramProcess(std::move(program), std::move(home), arguments, Options())
    {
    }
    ProgramProcess(std::filesystem::path program, std::filesystem::path home, const std::vector<std::string>& arguments,
                   Options options)
        : m_home(std::move(home)), m_options(std::move(options))
    {
        const bool asNobody = UserOf(m_options) != ::geteuid();
        if (asNobody || m_options.withoutDesktopProgram || m_options.desktopProgramEndsAtOnce)
            program = ReachableCopy(program);
        std::vector<std::string> words;
        if (asNobody) {
            const std::string user = std::to_string(m_options.user);
            words = {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
        }
        words.push_back(program.string());
        words.insert(words.end(), arguments.begin(), arguments.end());
        Spawn(words);
    }
    ~ProgramProcess()
    {
        if (Running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    const std::filesystem::path& Home() const { return m_home; }
    // The program's process ID (as nobody too: setpriv runs it in its own place).
    pid_t Pid() const { return m_pid; }
    uid_t Uid() const { return UserOf(m_options); }
    std::filesystem::path LogFile() const
    {
        return m_options.logFile.empty() ? m_home / "state" / "rondelmark" / "Rondelmark10_Logfile.log"
                                         : m_options.logFile;
    }

    std::vector<std::string> LogLines() const
    {
        std::ifstream in(LogFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The index of the first log line from `from` on that holds the text; none when none does.
    std::optional<std::size_t> FindInLog(const std::string& text, std::size_t from = 0) const
    {
        const auto lines = LogLines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        return std::nullopt;
    }
    // Waits until a log line from `from` on holds the text; false when none did in time or the
    // program ended without one.
    bool WaitForLog(const std::string& text, std::size_t from = 0)
    {
        Eventually([&] { return FindInLog(text, from) || !Running(); }, kWaitLimit);
        return FindInLog(text, from).has_value();
    }
    // The ID this computer got from the master, as the log names it; 0 before it does.
    uint32_t ComputerId() const { return NumberAfter("rondelmark: this computer's ID is "); }
    // The loopback port on which the local processes reach the network side; 0 before it listens.
    uint16_t IpcPort() const { return uint16_t(NumberAfter("local processes connect on 127.0.0.1:")); }
    // The first report of a sanitizer in the output from its marker on; empty when there is none.
    std::string SanitizerReport() const
    {
        const std::string output = Output();
        for (const char* marker : {"ERROR: AddressSanitizer", "LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"})
            if (const auto at = output.find(marker); at != std::string::npos)
                return output.substr(at);
        return {};
    }
    // What the program wrote to stdout and stderr so far.
    std::string Output() const
    {
        std::ifstream in(m_home / m_options.outputName);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool Running()
    {
        if (m_pid <= 0 || m_ended)
            return false;
        m_ended = ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return !m_ended;
    }
    // Waits for the program to end by itself: its exit code, -1 when it was ended by a signal or
    // is still running after the limit; one still running then is reported (StuckProgramReport.h).
    int WaitForExit()
    {
        Eventually([&] { return !Running(); }, kWaitLimit);
        if (Running()) {
            Report("still running " + std::to_string(kWaitLimit.count()) + " s after the wait for its end began", true);
            return -1;
        }
        if (!WIFEXITED(m_status))
            return -1;
        return WEXITSTATUS(m_status);
    }
    // Ends the program with SIGTERM, as a user's session does, and waits for its exit code. A
    // program that has ended badly is reported too.
    int Stop()
    {
        if (Running())
            ::kill(m_pid, SIGTERM);
        const int status = WaitForExit();
        if (status != 0 && !Running())
            Report(WIFEXITED(m_status) ? "ended with " + std::to_string(WEXITSTATUS(m_status)) + " on SIGTERM"
                                       : "ended by signal " + std::to_string(WTERMSIG(m_status)) + " on SIGTERM",
                   false);
        return status;
    }

private:
    void Report(const std::string& what, bool running) const
    {
        ReportStuckProgram(m_options.outputName + " of " + m_home.filename().string() + ": " + what, m_pid, running,
                           m_home, {m_home / m_options.outputName, LogFile()});
    }

    // The decimal number that follows the first log line's marker; 0 when no line has it.
    uint32_t NumberAfter(const std::string& marker) const
    {
        const auto at = FindInLog(marker);
        if (!at)
            return 0;
        const std::string line = LogLines()[*at];
        try {
            return uint32_t(std::stoul(line.substr(line.find(marker) + marker.size())));
        } catch (const std::exception&) {
            return 0;
        }
    }

    std::filesystem::path ReachableCopy(const std::filesystem::path& program) const
    {
        const std::filesystem::path copy = LinkIntoHome(program, m_home);
        // Our programs start their desktop process from their own folder.
        const std::filesystem::path desktop = program.parent_path() / "rondelmark-desktop";
        const bool ours = program.filename() == "rondelmark" || program.filename() == "rondelmarkd";
        std::error_code ec;
        if (ours && m_options.desktopProgramEndsAtOnce) {
            const std::filesystem::path ending = copy.parent_path() / "rondelmark-desktop";
            std::ofstream(ending) << "#!/bin/sh\nexit 1\n";
            std::filesystem::permissions(ending, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec,
                                         ec);
        } else if (ours && !m_options.withoutDesktopProgram && std::filesystem::exists(desktop, ec)) {
            LinkIntoHome(desktop, m_home);
        }
        // The home goes to the user the program runs as; one that runs as root keeps a home of
        // root's, or that user could plant programs and settings that root would then run. Others
        // may read it: the processes it starts as other users run programs of its copy.
        const uid_t user = UserOf(m_options);
        const bool ready = user != ::geteuid() ? ::chown(m_home.c_str(), user, user) == 0
                                               : ::chmod(m_home.c_str(), 0755) == 0;
        if (!ready)
            throw std::runtime_error("cannot prepare " + m_home.string() + " for user " + std::to_string(user));
        return copy;
    }

    void Spawn(std::vector<std::string> words)
    {
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + m_home.string(),
            "XDG_CONFIG_HOME=" + (m_home / "config").string(),
            "XDG_STATE_HOME=" + (m_home / "state").string(),
            "RONDELMARK_ROOT=" + (m_home / "root").string(),
        };
        if (!m_options.display.empty())
            environment.push_back("DISPLAY=" + m_options.display);
        if (!m_options.runtimeFolder.empty())
            environment.push_back("XDG_RUNTIME_DIR=" + m_options.runtimeFolder.string());
        // A variable the test names replaces the default of the same name (the first one counts).
        for (const std::string& given : m_options.environment) {
            const std::string name = given.substr(0, given.find('=') + 1);
            environment.erase(std::remove_if(environment.begin(), environment.end(),
                                             [&](const std::string& entry) { return entry.rfind(name, 0) == 0; }),
                              environment.end());
        }
        environment.insert(environment.end(), m_options.environment.begin(), m_options.environment.end());
        // The sanitizers' settings of the test run, and the Qt platform and event loop it names,
        // hold for the program too.
        for (const char* name :
             {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "QT_QPA_PLATFORM", "QT_NO_GLIB"})
            if (const char* value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
        // The test's session bus, if it has one; without, none: the bus library would otherwise
        // look for one through the X display and start it.
        const bool busGiven = std::any_of(m_options.environment.begin(), m_options.environment.end(),
                                          [](const std::string& word) { return word.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; });
        if (!busGiven) {
            const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + (bus && *bus ? bus : "disabled:"));
        }

        for (std::string& entry : environment)
            entry = ReachableSanitizerOptions(entry, m_home);
        std::vector<char*> argv = NullTerminated(words);
        std::vector<char*> envp = NullTerminated(environment);

        const std::string output = (m_home / m_options.outputName).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!m_options.workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, m_options.workingFolder.c_str());
        if (m_options.closedStandardInput)
            posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                             m_options.standardInput.empty() ? "/dev/null"
                                                                             : m_options.standardInput.c_str(),
                                             O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // The test's own blocked signals and ignored SIGPIPE must not reach the program.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("cannot start " + words[0]);
        m_pid = pid;
    }

    std::filesystem::path m_home;
    Options m_options;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

} // namespace rdtest
