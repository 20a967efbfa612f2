// The incoming side's session object in A's interface, in built programs on loopback: the fake
// master and router, A (incoming, its desktop process on the test's Xvfb) and B (controlling),
// told at start to connect to A with the password from its file. Once B has logged in, A's
// interface holds one session object for it, which B's Info reaches, and the session ends once on
// each side, whichever side ends it; two supporters at once get a session object each, both served
// by A's one host control, whose panel closes once the last of them has ended.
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

namespace incomingsessionendtoendtest {
namespace {

using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "incoming e2e 5";
constexpr uint32_t kIdB = 300000783;
constexpr uint32_t kIcB = 55667794;
constexpr uint32_t kIdC = 300000784;
constexpr uint32_t kIcC = 55667795;

enum class EndedBy { Partner, Controlling };

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos;
    return count;
}

std::string MachineOf(uint32_t id, uint32_t ic) { return std::to_string(id) + ":" + std::to_string(ic); }

std::vector<std::string> SupporterArguments(const rdtest::RoutedPeers& peers, uint32_t id, uint32_t ic, uint32_t target,
                                            const rdtest::SessionPasswordFile& password, const char* lanPort)
{
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort);
    arguments.insert(arguments.end(), {"-ClientID", std::to_string(id), "-ClientIC", std::to_string(ic), "-ConnectTo",
                                       std::to_string(target), "-SessionPasswordFile", password.Path().string()});
    return arguments;
}

SessionProgram IncomingMachine(const rdtest::RoutedPeers& peers, const rdtest::XvfbServer& xvfb)
{
    return SessionProgram(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const std::filesystem::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name());
}

void RunsAndEndsTheIncomingSession(rdtest::NetworkNamespace& ns, EndedBy side)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::RoutedPeers peers({}, {"--machine", MachineOf(kIdB, kIcB)});
    SessionProgram a = IncomingMachine(peers, xvfb);
    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    SessionProgram b(SupporterArguments(peers, kIdB, kIcB, idA, passwordFile, "5941"));
    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA))
        << rdtest::BothLogs(a.Program(), b.Program());
    const std::optional<std::string> asked =
        rdtest::TextAfter(b.Program().LogLines(), "OutgoingConnection: asking for session ");
    ASSERT_TRUE(asked) << b.Log();
    const std::string session = asked->substr(0, asked->find(' '));

    // A's interface makes the session's object once the desktop process has handed it over.
    const std::string made = "SessionManagerServer: new server session, sessionID = ";
    ASSERT_TRUE(a.Program().WaitForLog(made)) << a.Log();
    // B's Info reaches the session object in A's interface as well as A's desktop process.
    EXPECT_TRUE(a.Program().WaitForLog("ServerThreadInfo connected to " + std::to_string(kIdB))) << a.Log();

    const std::string endedA = "SessionManagerServer: session ";
    if (side == EndedBy::Partner) {
        // A's desktop process ends in the midst of the session.
        ASSERT_TRUE(desktop->Stop()) << a.Log();
        EXPECT_TRUE(b.Program().WaitForLog("SessionManagerClient: session " + session + " ended")) << b.Log();
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return CountLines(a.Program().LogLines(), endedA) != 0; }, ProgramProcess::kWaitLimit))
            << a.Log();
    } else {
        EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return CountLines(a.Program().LogLines(), endedA) != 0; }, ProgramProcess::kWaitLimit))
            << a.Log();
    }
    if (b.Program().Running()) {
        EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    }
    if (desktop && desktop->Running()) {
        EXPECT_TRUE(desktop->Stop()) << a.Log();
    }
    if (a.Program().Running()) {
        EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    }
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    EXPECT_EQ(b.Program().SanitizerReport(), "");

    const std::vector<std::string> linesA = OwnLines(a.Program());
    const std::vector<std::string> linesB = OwnLines(b.Program());
    EXPECT_EQ(CountLines(linesA, made), 1u) << a.Log();
    EXPECT_EQ(CountLines(linesA, endedA), 1u) << a.Log();
    EXPECT_EQ(CountLines(linesB, "SessionManagerClient: session " + session + " ended"), 1u) << b.Log();
}

constexpr const char* kHostControlMade = "CServerControl: the host control is made";
constexpr const char* kServedByHostControl = " is served by the host control";
constexpr const char* kHostPanelCloses = "CServerGUI: no incoming session is left; the host panel closes";

// Two supporters at once: A's interface makes a session object for each, each with its partner's
// Info, and both are served by the one host control, which closes its panel after the last one.
void MakesASessionObjectForEachSupporter(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::RoutedPeers peers({}, {"--machine", MachineOf(kIdB, kIcB), "--machine", MachineOf(kIdC, kIcC)});
    SessionProgram a = IncomingMachine(peers, xvfb);
    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    SessionProgram b(SupporterArguments(peers, kIdB, kIcB, idA, passwordFile, "5941"));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA)) << a.Log() << b.Log();
    SessionProgram c(SupporterArguments(peers, kIdC, kIcC, idA, passwordFile, "5942"));
    ASSERT_EQ(rdtest::LoginEnd(c.Program()), "rondelmark: logged in to " + std::to_string(idA)) << a.Log() << c.Log();
    for (const uint32_t supporter : {kIdB, kIdC})
        EXPECT_TRUE(a.Program().WaitForLog("ServerThreadInfo connected to " + std::to_string(supporter))) << a.Log();
    {
        const std::vector<std::string> linesA = OwnLines(a.Program());
        EXPECT_EQ(CountLines(linesA, kHostControlMade), 1u) << a.Log();
        EXPECT_EQ(CountLines(linesA, kServedByHostControl), 2u) << a.Log();
    }

    // The first supporter leaves: the other session still has the host panel.
    std::size_t ended = 0;
    for (SessionProgram* supporter : {&b, &c}) {
        EXPECT_EQ(supporter->Program().Stop(), 0) << supporter->Program().Output();
        EXPECT_EQ(supporter->Program().SanitizerReport(), "");
        ++ended;
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return CountLines(OwnLines(a.Program()), "SessionManagerServer: session ") == ended; },
            ProgramProcess::kWaitLimit))
            << a.Log();
        // Logged before the session's end.
        EXPECT_EQ(CountLines(OwnLines(a.Program()), kHostPanelCloses), ended == 2 ? 1u : 0u) << a.Log();
    }
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    const std::vector<std::string> linesA = OwnLines(a.Program());
    EXPECT_EQ(CountLines(linesA, "SessionManagerServer: new server session, sessionID = "), 2u) << a.Log();
    EXPECT_EQ(CountLines(linesA, kHostControlMade), 1u) << a.Log();
    EXPECT_EQ(CountLines(linesA, kServedByHostControl), 2u) << a.Log();
    EXPECT_EQ(CountLines(linesA, kHostPanelCloses), 1u) << a.Log();
}

TEST(IncomingSessionEndToEndTest, TwoSupportersAtOnceGetASessionObjectEach)
{
    rdtest::RunInOwnNetworkNamespace(MakesASessionObjectForEachSupporter);
}

TEST(IncomingSessionEndToEndTest, AfterTheLoginAHoldsOneSessionObjectThatEndsOnceOnEachSideWhenBLeaves)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { RunsAndEndsTheIncomingSession(ns, EndedBy::Controlling); });
}

TEST(IncomingSessionEndToEndTest, TheIncomingSideEndsTheSessionAndItEndsOnceOnEachSide)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { RunsAndEndsTheIncomingSession(ns, EndedBy::Partner); });
}

} // namespace
} // namespace incomingsessionendtoendtest

#endif
