// What a person sees when the program's surroundings fail it at the start: a display that does not
// answer is named and ends the program with status 1 (its log written), no display at all is told
// at the start, a settings folder that cannot take the session password's verifier is told once
// while the program runs on, and so is a LAN port that another program holds, on the terminal and
// in the window. A LAN-only window is ready to connect by address without any server.
#include "app/MainWindowAtDisplay.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

#if defined(RD_PROGRAM_PATH)

namespace startupfaulttest {
namespace {

using rdtest::ProgramProcess;

std::size_t Count(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

TEST(StartupFaultTest, ADisplayWithoutAServerIsNamedAndEndsTheProgram)
{
    if (std::getenv("QT_QPA_PLATFORM"))
        GTEST_SKIP() << "the test run names a Qt platform of its own";
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess::Options options;
    // A display number that no server of the test machine uses.
    options.display = ":77";
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X77"));
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {}, options);
    EXPECT_EQ(program.WaitForExit(), 1) << program.Output();
    const std::string output = program.Output();
    const std::string line = "rondelmark: the X display :77 cannot be opened";
    EXPECT_EQ(Count(output, line), 1u) << output;
    EXPECT_EQ(output.find("Reinstalling"), std::string::npos) << output;
    EXPECT_TRUE(program.FindInLog(line)) << output;
}

TEST(StartupFaultTest, AVerifierTheSettingsCannotTakeIsToldOnceAndTheProgramRunsOn)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    // A file where the settings folder would be: nobody can write there.
    fs::create_directories(home.Path() / "config");
    std::ofstream(home.Path() / "config" / "rondelmark") << "not a folder";
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-Gatewayname", "127.0.0.1", "-ConnectionProtocol", "8"});
    const std::string notice = "rondelmark: the session password could not be stored in the user settings file, so "
                               "it works only until this program ends and will not survive a restart\n";
    ASSERT_TRUE(rdtest::Eventually([&] { return Count(program.Output(), notice) == 1 || !program.Running(); },
                                   ProgramProcess::kWaitLimit))
        << program.Output();
    ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(Count(program.Output(), notice), 1u) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

TEST(StartupFaultTest, NoDisplayIsToldAtTheStart)
{
    if (std::getenv("QT_QPA_PLATFORM"))
        GTEST_SKIP() << "the test run names a Qt platform of its own";
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-Gatewayname", "127.0.0.1", "-ConnectionProtocol", "8"});
    ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(Count(program.Output(), "rondelmark: no display is named (DISPLAY is not set), so no window is shown and "
                                      "partners cannot be shown this screen\n"),
              1u)
        << program.Output();
}

// A socket on every address that holds a port, as another program would.
class HeldPort {
public:
    HeldPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(m_fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    uint16_t Port() const { return m_port; }

private:
    int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t m_port = 0;
};

using Window = rdtest::MainWindowAtDisplay;

// Without a master, LAN only: the full edition's status line is the LAN's readiness, not a red
// "Not ready"; with direct LAN sessions on a port another program holds, the terminal and the
// status line say that partners cannot connect over the LAN.
TEST(StartupFaultTest, TheLanStateIsToldOnTheTerminalAndInTheWindow)
{
    rdtest::XvfbServer xvfb{"800x600x24"};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    ProgramProcess::Options options;
    options.display = xvfb.Name();
    {
        // A port of its own: the default one may be another test's.
        const uint16_t free = HeldPort().Port();
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ProgramProcess program(RD_PROGRAM_PATH, home.Path(),
                               {"-Module", "Full", "-LanOnly", "YES", "-LanAcceptServerPort", std::to_string(free)},
                               options);
        ASSERT_TRUE(Window::Shown(xvfb.Name())) << program.Output();
        const auto ready = Window::Reference(pictures.Path() / "lan-ready.ppm", true, "-", "-",
                                             "Ready for connections in the local network only", 0);
        ASSERT_TRUE(ready);
        std::size_t differing = 0;
        EXPECT_TRUE(Window::LooksLike(xvfb.Name(), pictures.Path(), *ready, Window::kStatusBand, differing))
            << differing << " pixels differ in the status line; see " << pictures.Path() << "\n" << program.Output();
        EXPECT_EQ(program.Stop(), 0) << program.Output();
    }
    HeldPort held;
    ASSERT_NE(held.Port(), 0);
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(),
                           {"-Module", "Full", "-Gatewayname", "127.0.0.1", "-ConnectionProtocol", "8",
                            "-General_DirectLAN", "YES", "-LanAcceptServerPort", std::to_string(held.Port())},
                           options);
    const std::string line = "the LAN listener cannot listen on port " + std::to_string(held.Port()) + ": ";
    ASSERT_TRUE(rdtest::Eventually([&] { return Count(program.Output(), line) == 1 || !program.Running(); },
                                   ProgramProcess::kWaitLimit))
        << program.Output();
    const std::string output = program.Output();
    const std::size_t at = output.find("rondelmark: " + line);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string told = output.substr(at + 12, output.find('\n', at) - at - 12);
    EXPECT_NE(told.find("; partners cannot connect to this computer over the LAN"), std::string::npos) << told;
    ASSERT_TRUE(Window::Shown(xvfb.Name())) << program.Output();
    std::string sentence = told + ".";
    sentence[0] = 'T';
    std::size_t differing = 0;
    EXPECT_TRUE(Window::StatusShowsOneOf(xvfb.Name(), pictures.Path(), {sentence}, differing))
        << differing << " pixels differ in the status line; see " << pictures.Path() << "\n" << program.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

} // namespace
} // namespace startupfaulttest

#endif
