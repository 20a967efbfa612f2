// What a person at the terminal sees of the built program: the answers to --help and --version,
// the refusal of arguments it cannot use, the settings files it reads, the refusal of a second
// instance and the lines on its way online, also when the master names a router made to control
// the terminal. Each case runs the program as a process of its own.
#include "support/Eventually.h"
#include "support/FakeMasterProcess.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace programterminaltest {
namespace {

using rdtest::ProgramProcess;

bool Has(const std::string& output, const std::string& text)
{
    return output.find(text) != std::string::npos;
}

std::size_t Count(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

// A loopback port that nothing listens on (it was free a moment ago).
uint16_t UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The program ends by itself with nothing started: no log, no settings.
struct Answer {
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> shown;
};

TEST(ProgramTerminalTest, QuestionsAndUnusableArgumentsAreAnsweredWithoutStarting)
{
    const std::vector<Answer> answers = {
        {{"--help"}, 0, {"usage: rondelmark [-Key value]...", "com.rondelmark.Rondelmark10.plist",
                         "com.rondelmark.Rondelmark10.Machine.plist", "Rondelmark10_Logfile.log", "SIGTERM",
                         "status 130 (SIGINT) or 143"}},
        {{"-h"}, 0, {"usage: rondelmark"}},
        {{"-help"}, 0, {"usage: rondelmark", "-Module Full", "-ConnectTo ID", "-SessionPasswordFile F", "-DecodedFrameFile NAME"}},
        {{"-MasterPort", "5939", "--version"}, 0, {"rondelmark 10.0.43320 OV\n"}},
        {{"--verbose"}, 2, {"rondelmark: unknown argument '--verbose'; arguments are -Key value pairs"}},
        {{"-Gatewayname", "127.0.0.1", "5939"}, 2, {"unknown argument '5939'"}},
        // A key cut off from its value: what it meant to set is unknown.
        {{"-Gatewayname", "127.0.0.1", "-Module"}, 2, {"rondelmark: -Module has no value (see rondelmark --help)"}},
        // One URL of the program's own scheme may stand among the arguments, nothing else.
        {{"rondelmark://control?device=1", "rondelmark://control?device=2"}, 2, {"rondelmark: more than one URL"}},
        {{"https://example.org/"}, 2, {"unknown argument 'https://example.org/'"}},
        {{"rondelmark://a\x1b[2Jb"}, 2, {"unknown argument 'rondelmark://a?[2Jb'"}},
    };
    for (const Answer& answer : answers) {
        const std::string name = answer.arguments.back();
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ProgramProcess program(RD_PROGRAM_PATH, home.Path(), answer.arguments);
        EXPECT_EQ(program.WaitForExit(), answer.exitCode) << name << "\n" << program.Output();
        for (const std::string& text : answer.shown)
            EXPECT_TRUE(Has(program.Output(), text)) << name << ": " << text << "\n" << program.Output();
        EXPECT_FALSE(fs::exists(program.LogFile())) << name;
        EXPECT_FALSE(fs::exists(home.Path() / "state")) << name << ": nothing started";
    }
}

// A value the setting cannot take, or a key that nothing reads, is named with its key, and the
// program ends with 1 before it goes online; asked to keep running, it leaves them out and goes on.
// The master's address then shows which port was used in place of the dropped one.
TEST(ProgramTerminalTest, BadValuesEndTheStartUnlessTheProgramKeepsRunning)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"-MasterPort", "abc", "-UseTestMasterKeys", "maybe"},
         {"rondelmark: -MasterPort abc: is not a decimal number\n",
          "rondelmark: -UseTestMasterKeys maybe: is neither YES nor NO\n"}},
        {{"-MasterPort", "99999", "-Foo", "bar", "-AllowedConnectionProtocols", "16"},
         {"rondelmark: -MasterPort 99999: is not a port number (0 to 65535)\n",
          "rondelmark: -Foo: no setting of this name\n",
          "rondelmark: -AllowedConnectionProtocols 16: is not a set of connection protocols (1 to 15, the sum of 1 "
          "HTTP, 2 fast HTTP, 4 port 443, 8 TCP)\n"}},
    };
    for (const bool keepRunning : {false, true}) {
        for (const Case& c : cases) {
            std::vector<std::string> arguments = {"-Gatewayname", "127.0.0.1", "-ConnectionProtocol", "8"};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            if (keepRunning)
                arguments.insert(arguments.end(), {"-KeepRunning", "YES"});
            const std::string name = c.arguments.front() + " " + c.arguments[1] + (keepRunning ? ", kept running" : "");
            rdtest::ScratchFolder home(ProgramProcess::HomeParent());
            ProgramProcess program(RD_PROGRAM_PATH, home.Path(), arguments);
            if (!keepRunning) {
                EXPECT_EQ(program.WaitForExit(), 1) << name << "\n" << program.Output();
                const std::string output = program.Output();
                for (const std::string& line : c.lines)
                    EXPECT_EQ(Count(output, line), 1u) << name << ": " << line << "\n" << output;
                EXPECT_TRUE(Has(output, "rondelmark: not started: an argument above cannot be used (-KeepRunning YES "
                                        "starts without it)\n"))
                    << output;
                EXPECT_FALSE(Has(output, "ignored")) << output;
                EXPECT_FALSE(program.FindInLog("Rondelmark is going online!")) << name;
                continue;
            }
            ASSERT_TRUE(rdtest::Eventually([&] { return Has(program.Output(), "unreachable") || !program.Running(); },
                                           ProgramProcess::kWaitLimit))
                << program.Output();
            const std::string output = program.Output();
            for (std::string line : c.lines)
                EXPECT_EQ(Count(output, line.insert(line.size() - 1, "; ignored")), 1u) << line << "\n" << output;
            EXPECT_TRUE(Has(output, "rondelmark: offline, master 127.0.0.1:5938 unreachable, retrying")) << output;
            EXPECT_EQ(program.Stop(), 0) << output;
        }
    }
}

// A connection that the command line asks for but that cannot be asked for ends the program with 1
// and the reason, before it goes online.
TEST(ProgramTerminalTest, AConnectionThatCannotBeAskedForEndsTheProgram)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string reason;
    };
    rdtest::ScratchFolder files(ProgramProcess::HomeParent());
    const fs::path open = files.Path() / "open-password";
    std::ofstream(open) << "secret\n";
    fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::vector<Case> cases = {
        {"no password file", {}, "-ConnectTo needs the session password in a file of mode 0600"},
        {"a missing file", {"-SessionPasswordFile", (files.Path() / "none").string()}, (files.Path() / "none").string()},
        {"a file others can read", {"-SessionPasswordFile", open.string()}, open.string()},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-Gatewayname", "127.0.0.1", "-ConnectionProtocol", "8",
                                              "-ConnectTo", "300000001"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ProgramProcess program(RD_PROGRAM_PATH, home.Path(), arguments);
        EXPECT_EQ(program.WaitForExit(), 1) << c.name << "\n" << program.Output();
        const std::string output = program.Output();
        EXPECT_TRUE(Has(output, c.reason)) << c.name << "\n" << output;
        EXPECT_TRUE(Has(output, "rondelmark: not started: the connection cannot be asked for (-KeepRunning YES starts "
                                "without it)\n"))
            << c.name << "\n" << output;
        EXPECT_FALSE(program.FindInLog("Rondelmark is going online!")) << c.name;
    }
}

// Without a master the terminal says so once, however often the program retries; the ID it
// does not have yet is never shown, on the terminal or in the log.
TEST(ProgramTerminalTest, AnUnreachableMasterIsShownOnceWithItsAddress)
{
    const std::string port = std::to_string(UnusedPort());
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(),
                           {"-Gatewayname", "127.0.0.1", "-MasterPort", port, "-ConnectionProtocol", "8"});
    const std::string failed = "HandleMasterResponseRegister(): MasterConnect failed";
    ASSERT_TRUE(program.WaitForLog(failed)) << program.Output();
    ASSERT_TRUE(program.WaitForLog(failed, *program.FindInLog(failed) + 1)) << "a second attempt";
    ASSERT_EQ(program.Stop(), 0) << program.Output();

    const std::string output = program.Output();
    EXPECT_EQ(Count(output, "rondelmark: offline, master 127.0.0.1:" + port + " unreachable, retrying\n"), 1u) << output;
    EXPECT_TRUE(Has(output, "rondelmark: offline, stopped by signal 15\n")) << output;
    EXPECT_FALSE(Has(output, "ID is")) << output;
    EXPECT_FALSE(program.FindInLog("running with ID 0"));
    EXPECT_TRUE(program.FindInLog("rondelmark: running, no ID yet"));
}

// A second stop signal while the stop runs ends the program at once, with the shell's status for
// that signal, after one line that says so. Both wait while the program is held, so the second is
// certain to come during the stop whichever the program takes first. The session password's
// verifier that the program wrote for its desktop process is not left in the settings file.
TEST(ProgramTerminalTest, ASecondStopSignalEndsTheStopAtOnce)
{
    // Ending at once leaves the program's threads unjoined on purpose; ThreadSanitizer would report
    // them as leaked (the programs the test starts take the options from here).
    const char* const tsan = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions = tsan ? tsan : "";
    ::setenv("TSAN_OPTIONS", (tsanOptions + (tsanOptions.empty() ? "" : ":") + "report_thread_leaks=0").c_str(), 1);
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {});
    if (tsan)
        ::setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
    else
        ::unsetenv("TSAN_OPTIONS");
    ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    const fs::path settings = home.Path() / "config" / "rondelmark" / "com.rondelmark.Rondelmark10.plist";
    const auto verifier = [&settings] {
        std::ifstream in(settings);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t key = text.find("<key>SessionPasswordData</key>");
        return key == std::string::npos ? std::string("(none)") : text.substr(key, 60);
    };
    const std::string emptied = "<key>SessionPasswordData</key>\n\t<data>\n\t</data>";
    ASSERT_TRUE(rdtest::Eventually([&] { return verifier() != "(none)" && verifier().rfind(emptied, 0) != 0; }))
        << verifier();
    ASSERT_EQ(::kill(program.Pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(program.Pid(), SIGINT), 0);
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(program.Pid(), SIGCONT), 0);
    const int status = program.WaitForExit();
    EXPECT_EQ(verifier().rfind(emptied, 0), 0u) << verifier();

    const std::string output = program.Output();
    const bool intFirst = Has(output, "rondelmark: offline, stopped by signal 2\n");
    const int second = intFirst ? SIGTERM : SIGINT;
    EXPECT_TRUE(intFirst || Has(output, "rondelmark: offline, stopped by signal 15\n")) << output;
    EXPECT_EQ(status, 128 + second) << output;
    const std::string last = "rondelmark: signal " + std::to_string(second) + " while stopping; ending at once\n";
    EXPECT_EQ(output.substr(output.size() - std::min(output.size(), last.size())), last) << output;
}

// A port for local processes that another program holds moves the program on to the next one,
// which its log names; the terminal hears nothing of it. Not as root, the program's port is the
// setting's + 100.
TEST(ProgramTerminalTest, ALocalPortHeldByAnotherProgramMovesItToTheNext)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t held = ntohs(address.sin_port);

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", std::to_string(held - 100)});
    ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    EXPECT_TRUE(program.FindInLog("Port " + std::to_string(held) + " is in use. Trying next port")) << program.Output();
    EXPECT_GT(program.IpcPort(), held) << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_FALSE(Has(program.Output(), "cannot listen")) << program.Output();
    ::close(holder);
}

// Written by hand where the usage text says, with Python's plistlib, the machine settings file
// takes effect at the next start.
TEST(ProgramTerminalTest, AMachineSettingsFileWrittenByHandTakesEffect)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path file = home.Path() / "config" / "rondelmark" / "com.rondelmark.Rondelmark10.Machine.plist";
    fs::create_directories(file.parent_path());
    const std::string write = "python3 -c 'import plistlib, sys; plistlib.dump({\"Log_Level\": 200}, open(sys.argv[1], \"wb\"))' " +
                              file.string();
    ASSERT_EQ(std::system(write.c_str()), 0) << "python3 is needed";
    if (::geteuid() == 0) {
        for (const fs::path& path : {file.parent_path().parent_path(), file.parent_path(), file})
            ASSERT_EQ(::chown(path.c_str(), ProgramProcess::kNobody, ProgramProcess::kNobody), 0);
    }

    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {});
    ASSERT_TRUE(program.WaitForLog("Loglevel:")) << program.Output();
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_TRUE(program.FindInLog("Loglevel:           Warning (200)")) << program.Output();
}

ProgramProcess::Options OutputIn(const std::string& name)
{
    ProgramProcess::Options options;
    options.outputName = name;
    return options;
}

// A second instance on the same settings folder would share the log and register again.
TEST(ProgramTerminalTest, ASecondInstanceOfTheSameUserIsRefused)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess first(RD_PROGRAM_PATH, home.Path(), {});
    ASSERT_TRUE(first.WaitForLog("Rondelmark is going online!")) << first.Output();
    const std::size_t logged = first.LogLines().size();

    ProgramProcess second(RD_PROGRAM_PATH, home.Path(), {}, OutputIn("second-output"));
    EXPECT_EQ(second.WaitForExit(), 1) << second.Output();
    EXPECT_TRUE(Has(second.Output(), "A Rondelmark instance is already running.\n")) << second.Output();
    EXPECT_TRUE(Has(second.Output(), "rondelmark: another instance runs for this user (it holds ")) << second.Output();
    EXPECT_FALSE(first.FindInLog("Logger started.", logged)) << "the second never started its log";

    EXPECT_EQ(first.Stop(), 0) << first.Output();
    ProgramProcess third(RD_PROGRAM_PATH, home.Path(), {}, OutputIn("third-output"));
    EXPECT_TRUE(third.WaitForLog("Rondelmark is going online!", logged)) << "the lock went with the first";
    EXPECT_EQ(third.Stop(), 0) << third.Output();
}

// The machine's lock folder is open to every user: another user who makes the machine-wide lock's
// file there and holds it (through setpriv, while the program runs as nobody) is no running
// instance, and the start goes on.
TEST(ProgramTerminalTest, AnotherUsersHoldOnTheMachineLockIsNoRunningInstance)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root";
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path locks = home.Path() / "root" / "run" / "lock";
    fs::create_directories(locks);
    for (const fs::path& folder : {home.Path(), home.Path() / "root", home.Path() / "root" / "run"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locks, fs::perms::all | fs::perms::sticky_bit);
    ProgramProcess::Options root = OutputIn("holder-output");
    root.keepRoot = true;
    ProgramProcess holder("/usr/bin/setpriv", home.Path(),
                          {"--reuid=65533", "--regid=65533", "--clear-groups", "/usr/bin/perl", "-e",
                           "use Fcntl qw(:flock); open(my $f, '>>', $ARGV[0]) or die \"open: $!\"; "
                           "flock($f, LOCK_EX) or die \"flock: $!\"; $| = 1; print \"held\\n\"; sleep;",
                           (locks / ".Rondelmark.lock").string()},
                          root);
    ASSERT_TRUE(rdtest::Eventually([&] { return Has(holder.Output(), "held") || !holder.Running(); },
                                   ProgramProcess::kWaitLimit));
    ASSERT_TRUE(Has(holder.Output(), "held")) << holder.Output();

    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {});
    ASSERT_NE(program.Uid(), 65533u);
    EXPECT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    EXPECT_FALSE(Has(program.Output(), "already running")) << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
}

#ifdef RD_FAKE_MASTER_PATH
// The router's name comes from the master's answer: its control bytes (a terminal's escape
// sequences) must not reach the terminal, nor may a name of any length make the line as long.
TEST(ProgramTerminalTest, ARouterNameFromTheMasterCannotControlTheTerminal)
{
    // Named with the keep-alive port; the name resolves to nothing, so nothing is reached.
    const std::string router = "\x1b]0;owned\x07\x1b[2J\x7f" + std::string(4000, 'r') + "x";
    rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH, {"--router", router + ":5938", "--uploaded-key-checksum"});
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(),
                           {"-Gatewayname", "127.0.0.1", "-MasterPort", std::to_string(master.Port()),
                            "-UseTestMasterKeys", "YES", "-AllowedConnectionProtocols", "8", "-ConnectionProtocol", "8"});
    ASSERT_TRUE(rdtest::Eventually([&] { return Has(program.Output(), "offline, router "); }, ProgramProcess::kWaitLimit))
        << program.Output();
    ASSERT_EQ(program.Stop(), 0) << program.Output();

    const std::string output = program.Output();
    for (const char control : {'\x1b', '\x07', '\x7f', '\r'})
        EXPECT_EQ(output.find(control), std::string::npos) << int(control);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 600u) << line.substr(0, 80);
}
#endif

} // namespace
} // namespace programterminaltest
