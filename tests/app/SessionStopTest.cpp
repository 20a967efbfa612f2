// Stopping a program while its session runs: the routed screen session of two built programs (A
// incoming, with its desktop process on the test's Xvfb; B controlling) is under way, and one of
// them gets SIGTERM. It ends with 0, its stop line last on its terminal, without its I/O worker
// left running into the stop's limit; the other ends cleanly afterwards.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace sessionstoptest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "rondel stop 3";
// What the I/O service logs when its worker still had work at the end of the stop's wait.
constexpr const char* kWorkerHeld = "did not shutdown";

enum class Stopped { Incoming, Controlling };

// The program ended on SIGTERM with 0, its terminal's last line the stop line, and nothing held
// its I/O worker past the stop.
void ExpectPromptStop(ProgramProcess& program)
{
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    const std::string output = program.Output();
    const std::string last = "rondelmark: offline, stopped by signal 15\n";
    EXPECT_TRUE(output.size() >= last.size() && output.compare(output.size() - last.size(), last.size(), last) == 0)
        << output;
    for (const std::string& line : OwnLines(program))
        EXPECT_EQ(line.find(kWorkerHeld), std::string::npos) << line;
}

void StopsMidSession(rdtest::NetworkNamespace& ns, Stopped stopped)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{rdtest::ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    rdtest::ScreenPicture::Draw(drawing);

    rdtest::RoutedPeers peers;
    SessionProgram a(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name());
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    arguments.insert(arguments.end(), {"-ConnectTo", std::to_string(idA), "-SessionPasswordFile",
                                       passwordFile.Path().string()});
    const std::vector<std::string> copy = rdtest::DecodedFrameCopyArguments();
    arguments.insert(arguments.end(), copy.begin(), copy.end());
    SessionProgram b(arguments);
    // A's program starts its desktop process for B's session.
    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA))
        << rdtest::BothLogs(a.Program(), b.Program());
    // The session runs: a frame went from A's screen to B.
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b.Program(), *desktop, 1, first));

    if (stopped == Stopped::Controlling) {
        ExpectPromptStop(b.Program());
        EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    } else {
        ExpectPromptStop(a.Program());
        EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    }
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();
    EXPECT_NE(rdtest::IndexOf(rdtest::OwnLines(*desktop), "rondelmark-desktop: shutting down"),
              rdtest::OwnLines(*desktop).size())
        << a.Log();
}

TEST(SessionStopTest, TheControllingSideStopsPromptlyMidSession)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { StopsMidSession(ns, Stopped::Controlling); });
}

TEST(SessionStopTest, TheIncomingSideStopsPromptlyMidSession)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { StopsMidSession(ns, Stopped::Incoming); });
}

} // namespace
} // namespace sessionstoptest

#endif
