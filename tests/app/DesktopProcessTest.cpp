// The desktop process as the network side starts it: it links to the built program's IPC server
// over loopback with the full handshake, the program's log names it as a process of type 4 by its
// process ID, and SIGTERM ends both in order. A start with arguments it cannot use, without an X
// display it can show or without a network side to link to, ends at once with the exit status that
// says which.
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#if defined(RD_DESKTOP_PATH)

namespace desktopprocesstest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListeningLine = "local processes connect on 127.0.0.1:";

// `display` is the DISPLAY it is given; none when empty.
rdtest::ProgramProcess Desktop(const fs::path& home, const std::vector<std::string>& arguments,
                               const std::string& outputName = "desktop", const std::string& display = {})
{
    rdtest::ProgramProcess::Options options;
    options.outputName = outputName;
    if (!display.empty())
        options.environment = {"DISPLAY=" + display};
    return rdtest::ProgramProcess(RD_DESKTOP_PATH, home, arguments, options);
}

// The session's X display, which the desktop process needs before it links.
#define RD_NEED_XVFB(xvfb)                                                                                             \
    rdtest::XvfbServer xvfb("640x480x24");                                                                             \
    if (!xvfb.Available())                                                                                             \
    GTEST_SKIP() << "no X server for the test: " << xvfb.Problem()

TEST(DesktopProcessTest, LinksToTheNetworkSideAsProcessType4AndEndsOnSigterm)
{
    RD_NEED_XVFB(xvfb);
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"});
    ASSERT_TRUE(program.WaitForLog(kListeningLine)) << program.Output();
    const uint16_t port = program.IpcPort();
    ASSERT_NE(port, 0);

    rdtest::ProgramProcess desktop =
        Desktop(home.Path(), {"-IPCport", std::to_string(port), "-Module", "Full"}, "desktop", xvfb.Name());
    const std::string process =
        "CInterProcessNetwork: process " + std::to_string(desktop.Pid()) + " of type 4 in OS session ";
    ASSERT_TRUE(program.WaitForLog(process)) << program.Output() << desktop.Output();
    const std::size_t at = *program.FindInLog(process);
    EXPECT_NE(program.LogLines()[at].find("connected"), std::string::npos) << program.LogLines()[at];
    // The desktop process's own account, in the same log, once the handshake is through.
    EXPECT_TRUE(program.WaitForLog("rondelmark-desktop: linked to the network side as process type 4"))
        << desktop.Output();

    EXPECT_EQ(desktop.Stop(), 0) << desktop.Output();
    EXPECT_TRUE(program.WaitForLog(process, at + 1)) << program.Output();
    EXPECT_NE(program.LogLines()[*program.FindInLog(process, at + 1)].find("gone"), std::string::npos);
    EXPECT_TRUE(program.FindInLog("rondelmark-desktop: signal 15, leaving")) << desktop.Output();
    EXPECT_EQ(desktop.SanitizerReport(), "");
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

// A network side that goes offline and ends closes the link in order: the desktop process ends with it.
TEST(DesktopProcessTest, EndsWithTheNetworkSide)
{
    RD_NEED_XVFB(xvfb);
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"});
    ASSERT_TRUE(program.WaitForLog(kListeningLine)) << program.Output();
    rdtest::ProgramProcess desktop =
        Desktop(home.Path(), {"-IPCport", std::to_string(program.IpcPort()), "-Module", "Host"}, "desktop", xvfb.Name());
    ASSERT_TRUE(program.WaitForLog("rondelmark-desktop: linked to the network side")) << desktop.Output();

    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(desktop.WaitForExit(), 0) << desktop.Output();
    EXPECT_TRUE(program.FindInLog("rondelmark-desktop: the network side closed the link"));
    EXPECT_EQ(desktop.SanitizerReport(), "");
    EXPECT_EQ(program.SanitizerReport(), "");
}

TEST(DesktopProcessTest, AnswersQuestionsWithoutLinking)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"--version", "rondelmark-desktop 10.0.43320 OV\n"},
        {"--help", "usage: rondelmark-desktop -IPCport PORT"},
    };
    for (const auto& [word, shown] : answers) {
        rdtest::ProgramProcess desktop = Desktop(home.Path(), {word}, "asked" + word);
        EXPECT_EQ(desktop.WaitForExit(), 0) << word << desktop.Output();
        EXPECT_NE(desktop.Output().find(shown), std::string::npos) << word << desktop.Output();
    }
}

TEST(DesktopProcessTest, RefusesArgumentsItCannotUse)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"-IPCport", "5939"},
        {"-Module", "Full"},
        {"-IPCport", "0", "-Module", "Full"},
        {"-IPCport", "65536", "-Module", "Full"},
        {"-IPCport", "59x9", "-Module", "Full"},
        {"-IPCport", "5939", "-Module", "Other"},
        {"-IPCport", "5939", "-Module"},
        {"-IPCport", "5939", "-Module", "Full", "-IPCport", "5940"},
        {"-IPCport", "5939", "-Module", "Full", "-Extra", "1"},
    };
    int n = 0;
    for (const auto& arguments : refused) {
        rdtest::ProgramProcess desktop = Desktop(home.Path(), arguments, "refused-" + std::to_string(n++));
        EXPECT_EQ(desktop.WaitForExit(), 2) << ::testing::PrintToString(arguments) << desktop.Output();
        EXPECT_NE(desktop.Output().find("rondelmark-desktop: "), std::string::npos) << desktop.Output();
    }
}

TEST(DesktopProcessTest, WithoutANetworkSideItEndsWithStatus1)
{
    RD_NEED_XVFB(xvfb);
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    // A port that is bound but not listening refuses every connection while the test holds it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    rdtest::ProgramProcess desktop =
        Desktop(home.Path(), {"-IPCport", std::to_string(ntohs(address.sin_port)), "-Module", "OV"}, "desktop", xvfb.Name());
    EXPECT_EQ(desktop.WaitForExit(), 1) << desktop.Output();
    EXPECT_NE(desktop.Output().find("no link to the network side"), std::string::npos) << desktop.Output();
    EXPECT_EQ(desktop.SanitizerReport(), "");
    ::close(holder);
}

// Without a screen to show a partner it says so at once, naming the DISPLAY it tried, and still
// links to the network side, whose partners it then refuses at their login; it ends on SIGTERM.
TEST(DesktopProcessTest, WithoutAnXDisplayItSaysSoAndStillLinks)
{
    // A display number that no server of this machine has.
    int unused = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    const std::string noServer = ":" + std::to_string(unused);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "rondelmark-desktop: no X display to show: DISPLAY is not set; partners cannot be shown this screen\n"},
        {noServer, "rondelmark-desktop: cannot open the X display DISPLAY=" + noServer +
                       "; partners cannot be shown this screen\n"},
    };
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"});
    ASSERT_TRUE(program.WaitForLog(kListeningLine)) << program.Output();
    int n = 0;
    for (const auto& [display, line] : cases) {
        const std::size_t from = program.LogLines().size();
        rdtest::ProgramProcess desktop =
            Desktop(home.Path(), {"-IPCport", std::to_string(program.IpcPort()), "-Module", "Full"},
                    "no-display-" + std::to_string(n++), display);
        ASSERT_TRUE(program.WaitForLog("rondelmark-desktop: linked to the network side", from)) << desktop.Output();
        EXPECT_EQ(desktop.Output(), line) << display;
        EXPECT_EQ(desktop.Stop(), 0) << desktop.Output();
        EXPECT_EQ(desktop.SanitizerReport(), "");
    }
    EXPECT_EQ(program.Stop(), 0) << program.Output();
}

} // namespace
} // namespace desktopprocesstest

#endif
