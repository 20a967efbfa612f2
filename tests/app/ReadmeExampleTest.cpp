// The README's newcomer example, run as a person runs it: its two shell blocks are taken from
// README.md and each runs in a terminal of its own (a pseudo-terminal) in a folder that stands for
// the checkout: build/release holds the programs of this build, scripts/run is the real one and
// its set-up and build steps are left out; A starts its desktop process itself, once per partner.
// It runs inside a network namespace of its own (the fake router needs the keep-alive port) on a
// machine without a logind seat, with the test's Xvfb as the display. The supporter's block gets the three values that the first terminal shows, as
// the README asks a person to fill them in. The account example signs in to the fake master's demo
// account, the chat example has two programs chat through it and one change its picture, the service example runs the
// service and its agent, and the settings example's line writes the file the program reads. A
// README whose commands stop working fails here. Not run: the "Two commands" (scripts/run and
// scripts/test install Debian packages and build every configuration, an hour on two cores, and
// scripts/test would run this test again) and the release build of the programs the examples
// use (this build's programs stand in for it).
#include "app/AccountWindowsAtDisplay.h"
#include "platform/audio/WavFile.h"
#include "support/DisplayTool.h"
#include "support/PngPicture.h"
#include "support/PrivateSoundServer.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/PseudoTerminal.h"
#include "support/ScratchFolder.h"
#include "support/ScreenPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(RD_README_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace readmeexampletest {
namespace {

namespace fs = std::filesystem;

using rdtest::ProgramProcess;
using rdtest::PseudoTerminal;
using rdtest::ScreenPicture;

// Generous: the machine may be busy with many other builds and tests.
constexpr std::chrono::seconds kLimit{90};

// The fenced block that follows the README's marker line; empty when there is none.
std::string ExampleBlock(const std::string& marker)
{
    std::ifstream in(RD_README_PATH);
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string open = "```sh\n";
    const auto at = readme.find(marker);
    const auto start = at == std::string::npos ? at : readme.find(open, at);
    const auto end = start == std::string::npos ? start : readme.find("```", start + open.size());
    if (end == std::string::npos)
        return {};
    return readme.substr(start + open.size(), end - start - open.size());
}

// The block with each "name=..." line given its value, as a person fills it in.
std::string FilledIn(std::string block, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values) {
        const std::regex line("^" + name + R"(=\.\.\..*$)", std::regex::multiline);
        EXPECT_TRUE(std::regex_search(block, line)) << name << " is not filled in by the README's block";
        block = std::regex_replace(block, line, name + "='" + value + "'");
    }
    return block;
}

// The text that follows the marker on the terminal, up to the line's end.
std::string Shown(const PseudoTerminal& terminal, const std::string& marker)
{
    const std::string screen = terminal.Screen();
    const auto at = screen.find(marker);
    if (at == std::string::npos)
        return {};
    const auto start = at + marker.size();
    return screen.substr(start, screen.find('\n', start) - start);
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The lines that start with "rondelmark: ", in order: what the program said to the person.
std::vector<std::string> ProgramLines(const std::string& screen)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto end = screen.find('\n'); end != std::string::npos; from = end + 1, end = screen.find('\n', from)) {
        // The terminal echoes a Ctrl-C as "^C" where the cursor was.
        const std::size_t start = screen.compare(from, 2, "^C") == 0 ? from + 2 : from;
        if (screen.compare(start, 12, "rondelmark: ") == 0)
            lines.push_back(screen.substr(start, end - start));
    }
    return lines;
}

// The checking build's options (its suppressions among them) and its choice of Qt's event loop,
// as the tests' other programs get them: the example's programs are the checked ones.
void AddCheckingOptions(std::vector<std::string>& environment, const fs::path& home)
{
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "QT_NO_GLIB"})
        if (const char* value = std::getenv(name))
            environment.push_back(ProgramProcess::ReachableSanitizerOptions(std::string(name) + "=" + value, home));
}

// The processes whose program lies in the folder.
std::vector<std::string> ProcessesOf(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const fs::path program = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && program.string().rfind(folder.string(), 0) == 0)
            found.push_back(entry.path().filename().string() + " " + program.string());
    }
    return found;
}

// Ends what still runs of the folder's programs when the test ends early: the example's peers
// run as jobs of their own, which its terminal's end does not reach.
struct LeftOverProcesses {
    fs::path folder;
    ~LeftOverProcesses()
    {
        for (const std::string& process : ProcessesOf(folder))
            ::kill(static_cast<pid_t>(std::stoi(process)), SIGKILL);
    }
};

// The picture without its JPEG tile: every tile then travels in a lossless coding, so that the
// supporter's copy must equal A's screen exactly.
uint32_t LosslessPixel(uint32_t x, uint32_t y)
{
    return x / ScreenPicture::kTile == 3 && y < ScreenPicture::kTile ? 0x6080A0u : ScreenPicture::Pixel(x, y);
}

// A's screen: room for its windows at the top corners (the main window at the left, the host panel
// that comes with each session at the right), the picture below them.
constexpr const char* kScreen = "800x600x24";
constexpr uint32_t kScreenWidth = 800, kScreenHeight = 600;
constexpr uint32_t kPictureX = 400, kPictureY = 300;

// How the supporter's copy differs from A's screen; empty when it shows the picture exactly.
std::string PictureDifference(const fs::path& copy)
{
    const auto image = rdtest::ReadFrameImage(copy);
    if (!image)
        return "no frame in " + copy.string();
    if (image->width != kScreenWidth || image->height != kScreenHeight)
        return "frame of " + std::to_string(image->width) + "x" + std::to_string(image->height);
    std::size_t differing = 0;
    std::string first;
    for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
        for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
            if (const uint32_t shown = image->At(kPictureX + x, kPictureY + y); shown != LosslessPixel(x, y)) {
                if (differing++ == 0) {
                    std::ostringstream text;
                    text << "frame " << image->frame << ": first at " << x << "," << y << " shows " << std::hex
                         << shown << " for " << LosslessPixel(x, y);
                    first = text.str();
                }
            }
    return differing == 0 ? std::string() : first + "; " + std::to_string(differing) + " pixels differ";
}

// The process of the folder's program whose command line holds the word; 0 when there is none.
pid_t ProcessWithArgument(const fs::path& program, const std::string& word)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        if (fs::read_symlink(entry.path() / "exe", ec) != program || ec)
            continue;
        std::ifstream in(entry.path() / "cmdline");
        for (std::string argument; std::getline(in, argument, '\0');)
            if (argument == word)
                return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return 0;
}

// A person at the display: the window titled Rondelmark of that process (A's shows on the same
// display) to the front, a click into its partner-ID field, the ID, Tab, the password, Return.
void TypeIntoWindow(const std::string& display, pid_t process, const std::string& id, const std::string& password)
{
    // Qt keeps a hidden window of the same title beside each shown one.
    const std::vector<std::string> window = {"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                             std::to_string(process), "--name", "^Rondelmark$"};
    const auto onWindow = [&](std::vector<std::string> action) {
        std::vector<std::string> words = window;
        words.insert(words.end(), action.begin(), action.end());
        return words;
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::RunOnDisplay(onWindow({}), display) == 0; }, kLimit))
        << "no window of process " << process;
    const std::vector<std::vector<std::string>> steps = {
        onWindow({"windowfocus", "--sync", "%1"}),
        onWindow({"mousemove", "--window", "%1", "--sync", "220", "72", "click", "1"}),
        {"key", "ctrl+a"}, {"type", "--delay", "20", id},
        {"key", "Tab"}, {"key", "ctrl+a"}, {"type", "--delay", "20", password}, {"key", "Return"}};
    for (std::vector<std::string> step : steps) {
        if (step[0] != "xdotool")
            step.insert(step.begin(), "xdotool");
        ASSERT_EQ(rdtest::RunOnDisplay(step, display), 0) << step[1] << " " << step.back();
    }
}

void Reachable(const fs::path& path)
{
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), PseudoTerminal::kNobody, PseudoTerminal::kNobody), 0) << path;
    }
}

void Program(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void Script(const fs::path& file, const std::string& text)
{
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// The checkout that the scripts/run examples run in: the programs, scripts/run itself, set-up and
// build steps that do nothing, and a temporary folder, all reachable by the user the programs run as.
void ScriptsRunCheckout(const fs::path& home, const fs::path& checkout, const fs::path& temporary)
{
    fs::create_directories(checkout / "build" / "release");
    fs::create_directories(checkout / "scripts");
    for (const char* program : {RD_PROGRAM_PATH, RD_DESKTOP_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        Program(program, checkout / "build" / "release" / fs::path(program).filename());
    fs::copy_file(fs::path(RD_README_PATH).parent_path() / "scripts" / "run", checkout / "scripts" / "run");
    for (const char* step : {"setup", "build"})
        Script(checkout / "scripts" / step, "#!/bin/sh\n# The test's programs are built already.\nexit 0\n");
    fs::create_directories(temporary);
    for (const fs::path& path : {home, checkout, temporary})
        ASSERT_NO_FATAL_FAILURE(Reachable(path));
}

// A person's terminal for the examples: the home and temporary folder, the display when one is
// given, and no session bus (the bus library would look for one through the display and start it).
std::vector<std::string> ProgramEnvironment(const fs::path& home, const fs::path& temporary,
                                            const std::string& display)
{
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                            "TMPDIR=" + temporary.string(), "TERM=dumb",
                                            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    AddCheckingOptions(environment, home);
    return environment;
}

void RunsTheExample(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const std::string blockA = ExampleBlock("<!-- newcomer example, computer A");
    const std::string blockB = ExampleBlock("<!-- newcomer example, supporter B");
    ASSERT_FALSE(blockA.empty() || blockB.empty()) << "no example blocks in " << RD_README_PATH;
    // A machine without a seat: the user who runs the program serves its incoming sessions.
    ASSERT_FALSE(fs::exists("/run/systemd/seats/seat0")) << "this machine has a seat; the example needs none";

    rdtest::XvfbServer xvfb{kScreen};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    {
        rdtest::XvfbScreen drawing(xvfb.Name());
        ASSERT_TRUE(drawing.Connected());
        std::vector<uint32_t> pixels(ScreenPicture::kWidth * ScreenPicture::kHeight);
        for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
            for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
                pixels[y * ScreenPicture::kWidth + x] = LosslessPixel(x, y);
        drawing.PutPixels(kPictureX, kPictureY, ScreenPicture::kWidth, ScreenPicture::kHeight, pixels);
    }

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    const LeftOverProcesses leftOver{checkout};
    const fs::path temporary = home.Path() / "tmp";
    ASSERT_NO_FATAL_FAILURE(ScriptsRunCheckout(home.Path(), checkout, temporary));

    std::vector<std::string> environment = ProgramEnvironment(home.Path(), temporary, xvfb.Name());

    // A, then the README's own way to stop the peers once A has ended. Job control is on, as in
    // a person's terminal: Ctrl-C reaches the program in the foreground, not the peers.
    PseudoTerminal a("set -m\n" + blockA + "kill %1 %2\nwait\n", checkout, environment);
    ASSERT_TRUE(a.WaitFor("rondelmark: online, router 127.0.0.1:5938\n", kLimit)) << a.Screen();
    // The password is told once it is published for the desktop process, which may come after.
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const std::string screen = a.Screen();
            const auto at = screen.find("rondelmark: session password ");
            return at != std::string::npos && screen.find('\n', at) != std::string::npos;
        },
        kLimit))
        << a.Screen();
    const std::string demo = Shown(a, "demo=");
    const std::string id = Shown(a, "rondelmark: this computer's ID is ");
    const std::string password = Shown(a, "rondelmark: session password ");
    ASSERT_FALSE(demo.empty() || id.empty() || password.empty()) << a.Screen();
    // The test's display is reachable: scripts/run starts no X server of its own.
    EXPECT_EQ(a.Screen().find("scripts/run: no X display"), std::string::npos) << xvfb.Name() << "\n" << a.Screen();
    const fs::path logA = fs::path(demo) / "a" / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
    EXPECT_NE(a.Screen().find(logA.string() + "\n"), std::string::npos) << "A names its log\n" << a.Screen();
    const fs::path copy = fs::path(demo) / "b" / "cache" / "rondelmark" / "partner.pam";
    const std::string supporter = FilledIn(blockB, {{"demo", demo}, {"id", id}, {"password", password}});
    // The supporter's terminal is another computer's: its remote-control window opens on a display
    // of its own, not over the screen that A shows.
    rdtest::XvfbServer supporterDisplay;
    ASSERT_TRUE(supporterDisplay.Available()) << supporterDisplay.Problem();
    std::vector<std::string> supporterEnvironment = environment;
    for (std::string& entry : supporterEnvironment)
        if (entry.rfind("DISPLAY=", 0) == 0)
            entry = "DISPLAY=" + supporterDisplay.Name();

    // A supporter connects, gets the screen and leaves; a second one does the same.
    for (int round = 1; round <= 2; ++round) {
        std::error_code ec;
        fs::remove(copy, ec);
        PseudoTerminal b("set -m\n" + supporter, checkout, supporterEnvironment);
        ASSERT_TRUE(rdtest::Eventually([&] { return Count(b.Screen(), "rondelmark: log") > 0; }, kLimit));
        ASSERT_TRUE(b.WaitFor("rondelmark: logged in to " + id + "\n", std::chrono::seconds(10)))
            << round << "\n" << b.Screen() << rdtest::FileText(logA)
            << rdtest::FileText(fs::path(demo) / "b" / "state" / "rondelmark" / "Rondelmark10_Logfile.log");
        EXPECT_NE(b.Screen().find("rondelmark: connecting to " + id + "\n"), std::string::npos) << b.Screen();
        EXPECT_NE(b.Screen().find("rondelmark: session request to " + id + " answered Success\n"), std::string::npos)
            << b.Screen();
        std::string difference;
        EXPECT_TRUE(rdtest::Eventually([&] { return (difference = PictureDifference(copy)).empty(); }, kLimit))
            << round << ": the supporter's copy is not A's screen: " << difference << "\n" << b.Screen();
        // A says who connected and logged in, by the ID B shows.
        const std::string idB = Shown(b, "rondelmark: this computer's ID is ");
        EXPECT_TRUE(a.WaitFor("rondelmark: partner " + idB + " connects\n", kLimit)) << a.Screen();
        EXPECT_TRUE(a.WaitFor("rondelmark: partner " + idB + " logged in\n", kLimit)) << a.Screen();
        b.Type("\x03");
        EXPECT_EQ(b.WaitForExit(kLimit), 0) << b.Screen();
        EXPECT_TRUE(a.WaitFor("rondelmark: partner " + idB + " left\n", kLimit)) << a.Screen();
        const std::vector<std::string> lines = ProgramLines(b.Screen());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "rondelmark: offline, stopped by signal 2") << b.Screen();
        // A serves on: it started one desktop process for the session, and the network side ends
        // it with its last session; the next supporter gets one anew.
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                const std::string log = rdtest::FileText(logA);
                return Count(log, "rondelmark-desktop: shutting down") == std::size_t(round) &&
                       Count(log, "rondelmark-desktop: linked to the network side") == std::size_t(round);
            },
            kLimit))
            << rdtest::FileText(logA);
        EXPECT_EQ(Count(rdtest::FileText(logA), "rondelmark-desktop: started, pid "), std::size_t(round))
            << rdtest::FileText(logA);
    }

    // A wrong password: one line, no retry, the end of B, and the supporter is not blocked by one typo.
    {
        const std::string wrong = FilledIn(blockB, {{"demo", demo}, {"id", id}, {"password", password + "x"}});
        PseudoTerminal b("set -m\n" + wrong, checkout, environment);
        ASSERT_TRUE(b.WaitFor("rondelmark: login to " + id + " failed: wrong password\n", kLimit)) << b.Screen();
        const std::string idB = Shown(b, "rondelmark: this computer's ID is ");
        EXPECT_TRUE(a.WaitFor("rondelmark: partner " + idB + " refused: wrong password\n", kLimit)) << a.Screen();
        // The connection B was started for failed: B ends by itself, with 1.
        EXPECT_EQ(b.WaitForExit(kLimit), 1) << b.Screen();
        EXPECT_NE(b.Screen().find("rondelmark: ending, since the connection asked for failed"), std::string::npos)
            << b.Screen();
        EXPECT_EQ(Count(b.Screen(), "wrong password"), 1u) << b.Screen();
        EXPECT_EQ(Count(b.Screen(), "asks for the password again"), 0u) << b.Screen();
    }

    // The window example: C's window takes A's ID and password as a person types them.
    {
        const std::string blockC = ExampleBlock("<!-- window example, supporter C");
        ASSERT_FALSE(blockC.empty()) << "no window example in " << RD_README_PATH;
        PseudoTerminal c("set -m\n" + FilledIn(blockC, {{"demo", demo}}), checkout, environment);
        ASSERT_TRUE(c.WaitFor("rondelmark: online, router 127.0.0.1:5938\n", kLimit)) << c.Screen();
        const fs::path program = checkout / "build" / "release" / fs::path(RD_PROGRAM_PATH).filename();
        pid_t process = 0;
        ASSERT_TRUE(rdtest::Eventually([&] { return (process = ProcessWithArgument(program, "Full")) != 0; }, kLimit))
            << ::testing::PrintToString(ProcessesOf(checkout));
        ASSERT_NO_FATAL_FAILURE(TypeIntoWindow(xvfb.Name(), process, id, password));
        EXPECT_TRUE(c.WaitFor("rondelmark: logged in to " + id + "\n", kLimit)) << c.Screen() << rdtest::FileText(logA);
        c.Type("\x03");
        const fs::path logC = fs::path(demo) / "c" / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
        EXPECT_EQ(c.WaitForExit(kLimit), 0) << c.Screen() << rdtest::FileText(logC);
    }

    // Ctrl-C ends A; the peers go with the block.
    a.Type("\x03");
    EXPECT_EQ(a.WaitForExit(kLimit), 0) << a.Screen();
    const std::vector<std::string> linesA = ProgramLines(a.Screen());
    ASSERT_FALSE(linesA.empty());
    EXPECT_EQ(linesA.back(), "rondelmark: offline, stopped by signal 2") << a.Screen();
    EXPECT_FALSE(a.Screen().find("kill: ") != std::string::npos) << "the peers ran until the end\n" << a.Screen();
    EXPECT_EQ(Count(a.Screen(), "rondelmark-desktop: "), 0u) << "the desktop process had nothing to say\n" << a.Screen();
    // Nothing that the example started is left running.
    EXPECT_TRUE(rdtest::Eventually([&] { return ProcessesOf(checkout).empty(); }, kLimit))
        << ::testing::PrintToString(ProcessesOf(checkout));
    // The password showed once, on A's terminal only.
    EXPECT_EQ(Count(a.Screen(), "rondelmark: session password "), 1u) << a.Screen();
    EXPECT_EQ(rdtest::FileText(logA).find("session password " + password), std::string::npos);
}

// The account example: the program signs in with the password of its file, the fake master's log
// shows the sign-in's steps and the login token's request, and Ctrl-C ends it.
// The checkout that the account examples run in: the programs, the fake master's demo accounts
// and a temporary folder, all reachable by the user the programs run as.
void AccountCheckout(const fs::path& home, const fs::path& checkout, const fs::path& temporary)
{
    fs::create_directories(checkout / "build" / "release");
    fs::create_directories(checkout / "tests" / "support");
    for (const char* program : {RD_PROGRAM_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        Program(program, checkout / "build" / "release" / fs::path(program).filename());
    fs::copy_file(fs::path(RD_README_PATH).parent_path() / "tests" / "support" / "demo-accounts.json",
                  checkout / "tests" / "support" / "demo-accounts.json");
    fs::create_directories(temporary);
    for (const fs::path& path : {home, checkout, temporary})
        ASSERT_NO_FATAL_FAILURE(Reachable(path));
}

void RunsTheAccountExample(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const std::string block = ExampleBlock("<!-- account example");
    ASSERT_FALSE(block.empty()) << "no account example in " << RD_README_PATH;

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    const LeftOverProcesses leftOver{checkout};
    const fs::path temporary = home.Path() / "tmp";
    ASSERT_NO_FATAL_FAILURE(AccountCheckout(home.Path(), checkout, temporary));
    std::vector<std::string> environment = ProgramEnvironment(home.Path(), temporary, "");

    PseudoTerminal terminal("set -m\n" + block + "kill %1 %2\nwait\n", checkout, environment);
    ASSERT_TRUE(terminal.WaitFor("rondelmark: account: logged in as demo@example.test\n", kLimit)) << terminal.Screen();
    const fs::path requests = fs::path(Shown(terminal, "demo=")) / "requests";
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::FileText(requests).find("type=97 ") != std::string::npos; },
                                   kLimit))
        << rdtest::FileText(requests);
    for (const char* step : {"outcome=login 1 challenge", "outcome=login 2 authenticated"})
        EXPECT_NE(rdtest::FileText(requests).find(step), std::string::npos) << step << "\n" << rdtest::FileText(requests);
    // The log names what the list holds, as the README quotes it, and never the password.
    const fs::path log = fs::path(Shown(terminal, "demo=")) / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            return rdtest::FileText(log).find("the account's list holds 1 groups, 1 computers, 1 contacts and 0 "
                                              "machines") != std::string::npos;
        },
        kLimit))
        << rdtest::FileText(log);
    terminal.Type("\x03");
    EXPECT_EQ(terminal.WaitForExit(kLimit), 0) << terminal.Screen();
    const std::vector<std::string> lines = ProgramLines(terminal.Screen());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "rondelmark: offline, stopped by signal 2") << terminal.Screen();
    EXPECT_TRUE(rdtest::Eventually([&] { return ProcessesOf(checkout).empty(); }, kLimit))
        << ::testing::PrintToString(ProcessesOf(checkout));
    for (const std::string& text : {terminal.Screen(), rdtest::FileText(log), rdtest::FileText(requests)})
        EXPECT_EQ(text.find("demo password"), std::string::npos) << "the password in an output or log";
}

// The line of the README's settings example (an indented line of "Where files go"), run as
// written in a home of its own: it writes the user's machine settings file with Log_Level 200,
// and the program started there no longer logs its Info lines.
void RunsTheSettingsExample(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    std::ifstream in(RD_README_PATH);
    std::string line;
    for (std::string read; std::getline(in, read);)
        if (const auto at = read.find("python3 -c 'import plistlib"); at != std::string::npos)
            line = read.substr(at);
    ASSERT_FALSE(line.empty()) << "no settings example in " << RD_README_PATH;
    ASSERT_NE(line.find("\"Log_Level\": 200"), std::string::npos) << line;

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    const LeftOverProcesses leftOver{checkout};
    fs::create_directories(checkout / "build" / "release");
    Program(RD_PROGRAM_PATH, checkout / "build" / "release" / fs::path(RD_PROGRAM_PATH).filename());
    const fs::path user = home.Path() / "user";
    const fs::path temporary = home.Path() / "tmp";
    fs::create_directories(user);
    fs::create_directories(temporary);
    for (const fs::path& path : {home.Path(), checkout, temporary, user})
        ASSERT_NO_FATAL_FAILURE(Reachable(path));
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + user.string(),
                                            "TMPDIR=" + temporary.string(), "TERM=dumb",
                                            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    AddCheckingOptions(environment, home.Path());
    PseudoTerminal terminal("set -m\n" + line + "\necho \"settings: exit $?\"\n" +
                                "env -u XDG_RUNTIME_DIR build/release/rondelmark -Gatewayname 127.0.0.1 "
                                "-ConnectionProtocol 8\n",
                            checkout, environment);
    ASSERT_TRUE(terminal.WaitFor("settings: exit 0\n", kLimit)) << terminal.Screen();
    // Past its going online: no master answers in the namespace, which it says once it tried.
    ASSERT_TRUE(terminal.WaitFor("rondelmark: offline, master 127.0.0.1:", kLimit)) << terminal.Screen();
    const fs::path log = user / ".local" / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
    ASSERT_FALSE(rdtest::FileText(log).empty()) << terminal.Screen();
    terminal.Type("\x03");
    EXPECT_EQ(terminal.WaitForExit(kLimit), 0) << terminal.Screen();
    EXPECT_TRUE(fs::exists(user / ".config" / "rondelmark" / "com.rondelmark.Rondelmark10.Machine.plist"));
    EXPECT_EQ(rdtest::FileText(log).find("Rondelmark is going online!"), std::string::npos) << rdtest::FileText(log);
}

TEST(ReadmeExampleTest, TheSettingsExampleLineSetsTheLogLevel)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheSettingsExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// The chat panel of the display's main window of the full edition, as a person finds it: the
// window's geometry as WINDOW and HEIGHT for the shell line that follows.
bool AtChat(const std::string& display, const std::string& then)
{
    using MainWindow = rdgui::QtMainWindowView;
    const std::string find = "eval $(xdotool search --onlyvisible --name '^" + std::string(MainWindow::kTitle) +
                             "$' | while read w; do xdotool getwindowgeometry --shell $w | grep -q '^WIDTH=" +
                             std::to_string(MainWindow::kWidth) +
                             "$' && { xdotool getwindowgeometry --shell $w; break; }; done) && [ -n \"$WINDOW\" ] && ";
    return rdtest::RunOnDisplay({"sh", "-c", find + then}, display) == 0;
}

bool ChatShown(const std::string& display)
{
    using MainWindow = rdgui::QtMainWindowView;
    const std::string height = std::to_string(MainWindow::kHeightFull + MainWindow::kChatHeight);
    return rdtest::Eventually([&] { return AtChat(display, "[ $HEIGHT -ge " + height + " ]"); }, kLimit);
}

// A click at a point of the chat, from the window's bottom left: its history or its input line.
bool ClickIntoChat(const std::string& display, int x, int fromBottom)
{
    return AtChat(display, "xdotool windowfocus --sync $WINDOW mousemove --window $WINDOW " + std::to_string(x) +
                               " $((HEIGHT-" + std::to_string(fromBottom) + ")) click 1");
}

constexpr int kChatMargin = 12;
constexpr int kChatInputX = 16 + 60, kChatInputFromBottom = kChatMargin + 12;
constexpr int kChatHistoryX = 16 + 40;
constexpr int kChatHistoryFromBottom = kChatMargin + rdgui::QtMainWindowView::kChatHeight - 20;

void Say(const std::string& display, const std::string& text)
{
    ASSERT_TRUE(ClickIntoChat(display, kChatInputX, kChatInputFromBottom));
    ASSERT_NO_FATAL_FAILURE(rdtest::accountwindows::Run(display, {{"type", "--delay", "20", text}, {"key", "Return"}}));
}

// The chat's history as a person copies it: a click into it, Ctrl+A, Ctrl+C.
bool HistoryShows(const std::string& display, const fs::path& scratch, const std::string& line, std::string& seen)
{
    return rdtest::Eventually(
        [&] {
            if (!ClickIntoChat(display, kChatHistoryX, kChatHistoryFromBottom))
                return false;
            rdtest::accountwindows::Run(display, {{"key", "ctrl+a"}, {"key", "ctrl+c"}});
            seen = rdtest::accountwindows::SelectionText(display, scratch, true);
            return seen.find(line) != std::string::npos;
        },
        kLimit);
}

// The chat example: two programs, each on a display of its own, sign in to the two demo accounts;
// from the first one's contacts window a person opens a chat with Ada and says hello, and Ada's
// reply comes back; then the first one changes its account picture, and Ada's window shows it.
void RunsTheChatExample(rdtest::NetworkNamespace& ns)
{
    namespace aw = rdtest::accountwindows;
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const std::string blockDemo = ExampleBlock("<!-- chat example, demo");
    const std::string blockAda = ExampleBlock("<!-- chat example, ada");
    ASSERT_FALSE(blockDemo.empty() || blockAda.empty()) << "no chat example in " << RD_README_PATH;
    rdtest::XvfbServer displayDemo{"1024x768x24"};
    rdtest::XvfbServer displayAda{"1024x768x24"};
    if (!displayDemo.Available() || !displayAda.Available())
        GTEST_SKIP() << "no X server for the test: " << displayDemo.Problem() << displayAda.Problem();

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    const LeftOverProcesses leftOver{checkout};
    const fs::path temporary = home.Path() / "tmp";
    ASSERT_NO_FATAL_FAILURE(AccountCheckout(home.Path(), checkout, temporary));
    const auto environmentOn = [&](const std::string& display) {
        return ProgramEnvironment(home.Path(), temporary, display);
    };
    const rdtest::ScratchFolder scratch;

    PseudoTerminal first("set -m\n" + blockDemo + "kill %1 %2\nwait\n", checkout,
                         environmentOn(displayDemo.Name()));
    ASSERT_TRUE(first.WaitFor("rondelmark: account: logged in as demo@example.test\n", kLimit)) << first.Screen();
    const std::string demo = Shown(first, "demo=");
    PseudoTerminal second("set -m\n" + FilledIn(blockAda, {{"demo", demo}}), checkout,
                          environmentOn(displayAda.Name()));
    ASSERT_TRUE(second.WaitFor("rondelmark: account: logged in as ada@example.test\n", kLimit)) << second.Screen();

    // In the first program's list: a right click on Ada, the group's second row (below the
    // computer, in the book's order), and its menu's last entry, Chat.
    using Window = rdgui::QtContactsWindow;
    ASSERT_TRUE(aw::WindowShown(displayDemo.Name(), Window::kTitle));
    const Window::Point row = Window::RowPoint(2);
    aw::Focus(displayDemo.Name(), Window::kTitle);
    aw::Run(displayDemo.Name(),
            {{"search", "--onlyvisible", "--name", std::string("^") + Window::kTitle + "$", "mousemove", "--window",
              "%1", "--sync", std::to_string(row.x), std::to_string(row.y), "click", "3"},
             {"sleep", "0.3", "key", "Up", "key", "Return"}});
    ASSERT_TRUE(ChatShown(displayDemo.Name()));
    ASSERT_NO_FATAL_FAILURE(Say(displayDemo.Name(), "hello"));
    const fs::path requests = fs::path(demo) / "requests";
    const auto logOf = [&](const char* who) {
        return rdtest::FileText(fs::path(demo) / who / "state" / "rondelmark" / "Rondelmark10_Logfile.log");
    };
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return rdtest::FileText(requests).find(" outcome=relayed 1\n") != std::string::npos; }, kLimit))
        << rdtest::FileText(requests);
    std::string seen;
    ASSERT_TRUE(ChatShown(displayAda.Name())) << rdtest::FileText(requests) << logOf("ada");
    EXPECT_TRUE(HistoryShows(displayAda.Name(), scratch.Path(), "\nhello", seen)) << seen;
    EXPECT_TRUE(HistoryShows(displayDemo.Name(), scratch.Path(), "\nhello", seen)) << seen;
    ASSERT_NO_FATAL_FAILURE(Say(displayAda.Name(), "hi there"));
    EXPECT_TRUE(HistoryShows(displayDemo.Name(), scratch.Path(), "\nhi there", seen)) << seen;

    // Demo changes its picture to an image of one colour; Ada's contacts window shows it beside
    // the contact Demo (the row below the group).
    constexpr uint32_t kPictureColour = 0xc828aa;
    const fs::path picture = temporary / "new picture.png";
    std::ofstream(picture, std::ios::binary)
        << rdtest::EncodePng(rdtest::PngPicture{600, 400, std::vector<uint32_t>(600 * 400, kPictureColour)});
    fs::permissions(picture, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    ASSERT_NO_FATAL_FAILURE(aw::ChoosePictureThroughTheWindow(displayDemo.Name(), picture));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return aw::RowPixels(displayAda.Name(), scratch.Path() / "ada-contacts.ppm", 1, kPictureColour, 28) >= 100; },
        kLimit))
        << rdtest::FileText(requests) << logOf("ada");

    for (PseudoTerminal* terminal : {&second, &first}) {
        terminal->Type("\x03");
        EXPECT_EQ(terminal->WaitForExit(kLimit), 0) << terminal->Screen();
        const std::vector<std::string> lines = ProgramLines(terminal->Screen());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "rondelmark: offline, stopped by signal 2") << terminal->Screen();
    }
    EXPECT_TRUE(rdtest::Eventually([&] { return ProcessesOf(checkout).empty(); }, kLimit))
        << ::testing::PrintToString(ProcessesOf(checkout));
}

TEST(ReadmeExampleTest, TwoAccountsChatFromTheReadmeAlone)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheChatExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST(ReadmeExampleTest, SigningInToAnAccountFromTheReadmeAlone)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheAccountExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

#if defined(RD_SERVICE_PATH)
// A listener on a loopback port of the namespace that never answers: another program that holds it.
struct HeldPort {
    explicit HeldPort(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The earlier round's connections may still hold the port in TIME_WAIT.
        const int on = 1;
        held = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(fd, 8) == 0;
    }
    ~HeldPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
    bool held = false;
};

// The service and its agent, as the README's block starts them: the service names its port, its
// table holds the agent's session, and both end on SIGTERM; with the user's service port held by
// another program the service moves up and the agent follows it there; with no service the block
// ends all the same, saying so, and nothing that systemctl says reaches the terminal.
void RunsTheServiceExample(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const std::string block = ExampleBlock("<!-- service example");
    ASSERT_FALSE(block.empty()) << "no service example in " << RD_README_PATH;
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    const LeftOverProcesses leftOver{checkout};
    fs::create_directories(checkout / "build" / "release");
    for (const char* program : {RD_PROGRAM_PATH, RD_SERVICE_PATH})
        Program(program, checkout / "build" / "release" / fs::path(program).filename());
    const fs::path temporary = home.Path() / "tmp";
    fs::create_directories(temporary);
    for (const fs::path& path : {home.Path(), checkout, temporary})
        ASSERT_NO_FATAL_FAILURE(Reachable(path));
    std::vector<std::string> environment = ProgramEnvironment(home.Path(), temporary, xvfb.Name());
    const std::string uid = std::to_string(::geteuid() == 0 ? PseudoTerminal::kNobody : ::geteuid());

    struct Round {
        const char* name;
        bool portHeld;
        bool serviceRuns;
        std::vector<std::string> shown;
    };
    // The held port first: the connections of a round that served on it linger after it.
    const Round rounds[] = {
        {"6039 held by another program", true, true,
         {"rondelmarkd: serving on 127.0.0.1:6040\n", "SessionID=" + uid + " ", "agent: exit 0\n", "service: exit 0\n"}},
        {"as written", false, true,
         {"rondelmarkd: serving on 127.0.0.1:6039\n", "SessionID=" + uid + " ", "agent: exit 0\n", "service: exit 0\n"}},
        {"no service", false, false,
         {"example: the agent did not link to the service; see the logs in ", "agent: exit 1\n", "service: exit 1\n"}},
    };
    for (const Round& round : rounds) {
        const HeldPort held(round.portHeld ? 6039 : 0);
        ASSERT_TRUE(held.held) << round.name << ": " << std::strerror(errno);
        const fs::path service = checkout / "build" / "release" / fs::path(RD_SERVICE_PATH).filename();
        if (!round.serviceRuns) {
            fs::remove(service);
            Script(service, "#!/bin/sh\n# A service that cannot start.\nexit 1\n");
        }
        PseudoTerminal terminal("set -m\n" + block, checkout, environment);
        ASSERT_TRUE(terminal.WaitFor("service: exit ", kLimit)) << round.name << "\n" << terminal.Screen();
        EXPECT_EQ(terminal.WaitForExit(kLimit), 0) << round.name << "\n" << terminal.Screen();
        const std::string screen = terminal.Screen();
        for (const std::string& line : round.shown)
            EXPECT_NE(screen.find(line), std::string::npos) << round.name << ": " << line << "\n" << screen;
        EXPECT_EQ(screen.find("Failed to connect"), std::string::npos) << round.name << "\n" << screen;
        EXPECT_TRUE(rdtest::Eventually([&] { return ProcessesOf(checkout).empty(); }, kLimit))
            << round.name << ": " << ::testing::PrintToString(ProcessesOf(checkout));
    }
}

TEST(ReadmeExampleTest, TheServiceAndItsAgentFromTheReadmeAlone)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheServiceExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
#endif

// scripts/run keeps the display that DISPLAY names while it takes clients, also where its socket
// file is gone (its abstract socket still answers), and starts an Xvfb of its own for one that
// takes none.
void KeepsTheDisplayThatTakesClients(rdtest::NetworkNamespace&)
{
    rdtest::XvfbServer xvfb{kScreen};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    // The namespace's own socket folder: no other server's file is touched.
    const std::string number = xvfb.Name().substr(1);
    ASSERT_TRUE(fs::remove("/tmp/.X11-unix/X" + number));
    const std::string noServer = ":" + std::to_string(std::stoi(number) + 50);

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    fs::create_directories(checkout / "build" / "release");
    fs::create_directories(checkout / "scripts");
    fs::copy_file(fs::path(RD_README_PATH).parent_path() / "scripts" / "run", checkout / "scripts" / "run");
    for (const char* step : {"setup", "build"})
        Script(checkout / "scripts" / step, "#!/bin/sh\nexit 0\n");
    // The program says where it would show its windows.
    Script(checkout / "build" / "release" / "rondelmark", "#!/bin/sh\necho \"program on $DISPLAY\"\n");
    Script(checkout / "build" / "release" / "rondelmark-desktop", "#!/bin/sh\nexit 0\n");
    const fs::path temporary = home.Path() / "tmp";
    fs::create_directories(temporary);
    for (const fs::path& path : {home.Path(), checkout, temporary})
        ASSERT_NO_FATAL_FAILURE(Reachable(path));

    for (const auto& [display, ownServer] : {std::pair{xvfb.Name(), false}, std::pair{noServer, true}}) {
        // As in a person's terminal, the shell outlives the script and job control is on: the
        // script's end hangs up nothing that it left to end its server.
        PseudoTerminal run("set -m\nscripts/run\necho \"run: exit $?\"\n", checkout,
                           {"PATH=/usr/bin:/bin", "HOME=" + home.Path().string(), "TMPDIR=" + temporary.string(),
                            "DISPLAY=" + display, "TERM=dumb"});
        // The exit may be seen before the terminal's last output is read.
        EXPECT_TRUE(run.WaitFor("run: exit 0\n", kLimit)) << display << "\n" << run.Screen();
        EXPECT_EQ(run.WaitForExit(kLimit), 0) << display << "\n" << run.Screen();
        const std::string screen = run.Screen();
        EXPECT_EQ(screen.find("scripts/run: no X display; rondelmark and its desktop process use Xvfb on :") !=
                      std::string::npos,
                  ownServer)
            << display << "\n" << screen;
        EXPECT_EQ(screen.find("program on " + display + "\n") != std::string::npos, !ownServer)
            << display << "\n" << screen;
        // Its own server ends after the program.
        const std::string own = Shown(run, "use Xvfb on :");
        if (!own.empty()) {
            EXPECT_TRUE(rdtest::Eventually([&] { return !fs::exists("/tmp/.X11-unix/X" + own); }, kLimit))
                << display << "\n" << screen;
        }
    }
}

// `scripts/run --help` prints its usage at once: it installs, builds and starts nothing first.
TEST(ReadmeExampleTest, ScriptsRunHelpPrintsItsUsageBeforeAnySetUp)
{
    rdtest::ScratchFolder home(fs::temp_directory_path());
    const fs::path checkout = home.Path() / "checkout";
    fs::create_directories(checkout / "scripts");
    fs::copy_file(fs::path(RD_README_PATH).parent_path() / "scripts" / "run", checkout / "scripts" / "run");
    for (const char* step : {"setup", "build"})
        Script(checkout / "scripts" / step, std::string("#!/bin/sh\necho ran ") + step + "\nexit 1\n");
    PseudoTerminal run("scripts/run --help\necho \"run: exit $?\"\n", checkout,
                       {"PATH=/usr/bin:/bin", "HOME=" + home.Path().string(), "DISPLAY=", "TERM=dumb"});
    EXPECT_TRUE(run.WaitFor("run: exit 0\n", kLimit)) << run.Screen();
    EXPECT_EQ(run.WaitForExit(kLimit), 0) << run.Screen();
    const std::string screen = run.Screen();
    EXPECT_NE(screen.find("usage: scripts/run"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("ran "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("use Xvfb on :"), std::string::npos) << screen;
}

TEST(ReadmeExampleTest, ScriptsRunKeepsADisplayThatTakesClientsWithoutItsSocketFile)
{
    rdtest::RunInOwnNetworkNamespace(KeepsTheDisplayThatTakesClients);
}

// The remote-audio example on the test's private sound server, which both terminals reach: A's
// first block with the example's line in place of its last, B's block as written; a 1 kHz tone
// played on the default output comes out of B's speaker "supporter", and both end with 0.
void RunsTheRemoteAudioExample(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    std::string blockA = ExampleBlock("<!-- newcomer example, computer A");
    const std::string lineA = ExampleBlock("<!-- remote-audio example, computer A");
    const std::string blockB = ExampleBlock("<!-- remote-audio example, supporter B");
    ASSERT_FALSE(blockA.empty() || lineA.empty() || blockB.empty()) << "no remote-audio example in " << RD_README_PATH;
    const std::size_t lastLine = blockA.rfind('\n', blockA.size() - 2);
    ASSERT_NE(lastLine, std::string::npos);
    blockA.resize(lastLine + 1);
    if (!rdtest::PrivateSoundServer::Available())
        GTEST_SKIP() << "pulseaudio is not installed";
    rdtest::XvfbServer xvfb{kScreen};
    rdtest::XvfbServer supporterDisplay;
    if (!xvfb.Available() || !supporterDisplay.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem() << supporterDisplay.Problem();
    rdtest::PrivateSoundServer sound({"speaker"});
    const std::string failure = sound.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(sound.OpenToOtherUsers());

    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    const fs::path checkout = home.Path() / "checkout";
    const LeftOverProcesses leftOver{checkout};
    const fs::path temporary = home.Path() / "tmp";
    ASSERT_NO_FATAL_FAILURE(ScriptsRunCheckout(home.Path(), checkout, temporary));
    std::vector<std::string> environment = ProgramEnvironment(home.Path(), temporary, xvfb.Name());
    environment.push_back("PULSE_SERVER=" + sound.Address());

    PseudoTerminal a("set -m\n" + blockA + lineA + "kill %1 %2\nwait\n", checkout, environment);
    ASSERT_TRUE(a.WaitFor("rondelmark: online, router 127.0.0.1:5938\n", kLimit)) << a.Screen();
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const std::string screen = a.Screen();
            const auto at = screen.find("rondelmark: session password ");
            return at != std::string::npos && screen.find('\n', at) != std::string::npos;
        },
        kLimit))
        << a.Screen();
    const std::string demo = Shown(a, "demo=");
    const std::string id = Shown(a, "rondelmark: this computer's ID is ");
    const std::string password = Shown(a, "rondelmark: session password ");
    ASSERT_FALSE(demo.empty() || id.empty() || password.empty()) << a.Screen();
    const fs::path logA = fs::path(demo) / "a" / "state" / "rondelmark" / "Rondelmark10_Logfile.log";
    const fs::path logB = fs::path(demo) / "b" / "state" / "rondelmark" / "Rondelmark10_Logfile.log";

    std::vector<std::string> supporterEnvironment = environment;
    for (std::string& entry : supporterEnvironment)
        if (entry.rfind("DISPLAY=", 0) == 0)
            entry = "DISPLAY=" + supporterDisplay.Name();
    PseudoTerminal b("set -m\n" + FilledIn(blockB, {{"demo", demo}, {"id", id}, {"password", password}}), checkout,
                     supporterEnvironment);
    ASSERT_TRUE(b.WaitFor("rondelmark: logged in to " + id + "\n", kLimit)) << b.Screen() << rdtest::FileText(logA);
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::FileText(logB).find("RA: Audio client initiated with") != std::string::npos; }, kLimit))
        << rdtest::FileText(logA) << rdtest::FileText(logB);

    // Two seconds of the tone on the default output, B's speaker recorded meanwhile.
    constexpr uint32_t kRate = 48000;
    const fs::path wav = temporary / "tone.wav", heard = temporary / "heard.raw";
    {
        rdplatform::WavWriter writer;
        ASSERT_TRUE(writer.Create(wav, kRate, 1)) << writer.Error();
        const std::vector<float> tone = rdtest::Sine(1000, 0.25, 2 * kRate, kRate);
        writer.WriteFloat(tone.data(), tone.size());
        writer.Flush();
    }
    rdtest::SoundToolProcess recorder = sound.Record("supporter.monitor", heard, kRate, 1);
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::ReadRawFloats(heard).size() > kRate / 5; }, kLimit));
    rdtest::SoundToolProcess player = sound.Play(wav, "speaker");
    EXPECT_EQ(player.Wait(std::chrono::seconds(30)), std::optional<int>(0));
    // paplay may end before its sound has left the server, and B's comes later still.
    const std::size_t until = rdtest::ReadRawFloats(heard).size() + 3 * kRate;
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::ReadRawFloats(heard).size() > until; }, kLimit));
    recorder.Kill();
    const std::vector<float> samples = rdtest::ReadRawFloats(heard);
    std::string pattern;
    std::size_t windows = 0;
    for (std::size_t at = 0; at + kRate / 100 <= samples.size(); at += kRate / 100) {
        const bool present = rdtest::ToneAmplitude(samples.data() + at, kRate / 100, 1000, kRate) > 0.25 / 4;
        windows += present ? 1 : 0;
        pattern += present ? '#' : '.';
    }
    EXPECT_GT(windows, 180u) << "10 ms windows of the tone at B's speaker, of 200 played: " << pattern << "\n"
                             << rdtest::FileText(logA) << rdtest::FileText(logB);

    b.Type("\x03");
    EXPECT_EQ(b.WaitForExit(kLimit), 0) << b.Screen();
    a.Type("\x03");
    EXPECT_EQ(a.WaitForExit(kLimit), 0) << a.Screen();
    EXPECT_TRUE(rdtest::Eventually([&] { return ProcessesOf(checkout).empty(); }, kLimit))
        << ::testing::PrintToString(ProcessesOf(checkout));
}

TEST(ReadmeExampleTest, TheControlledComputersSoundReachesTheSupporterFromTheReadmeAlone)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheRemoteAudioExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST(ReadmeExampleTest, ASupporterSeesThisScreenFromTheReadmeAlone)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(RunsTheExample);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace
} // namespace readmeexampletest

#endif
