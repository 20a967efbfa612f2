// The controlling side's session object from its login to its end, in built programs on loopback:
// the fake master and router, A (incoming, its desktop process on the test's Xvfb showing the test
// picture) and B (controlling), told at start to connect to A with the password from its file.
// B's session shows the frames that A's desktop process sends, each decoded to the desktop
// process's own decode of it (size and CRC-32 in both logs, the picture in B's copy); the first
// command of B's session that reaches the desktop process says the client runs (type 65); and
// the session ends once, whichever side ends it: one end report of B's interface to its network
// side (class 2 type 4) and one session-ended event in B's session manager.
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

namespace clientsessionendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::IndexOf;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "client e2e 5";
constexpr uint32_t kIdB = 300000781;
constexpr uint32_t kIcB = 55667792;
// The controlling client's "up and running" command, the first of its session.
constexpr const char* kClientRunning = "CC=4 CT=65";

enum class EndedBy { Partner, Controlling };

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos;
    return count;
}

// B's session as both programs run it, up to its first two frames.
class ClientSessionRun {
public:
    explicit ClientSessionRun(const rdtest::XvfbServer& xvfb)
        : m_peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}),
          m_a(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5940"),
              [](const fs::path& home) {
                  rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
              },
              xvfb.Name()),
          m_passwordFile(kPassword, SessionProgram::User())
    {
    }

    // Both online, B logged in to A's desktop process, and the first frame and the change agree.
    void Start(rdtest::XvfbScreen& drawing)
    {
        ASSERT_TRUE(rdtest::RoutedOnline(m_a)) << m_a.Program().Output() << m_a.Log();
        m_idA = m_a.Program().ComputerId();
        ASSERT_TRUE(m_a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings"))
            << m_a.Log();
        std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5941");
        arguments.insert(arguments.end(), {"-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB),
                                           "-ConnectTo", std::to_string(m_idA), "-SessionPasswordFile",
                                           m_passwordFile.Path().string()});
        for (const std::string& copy : rdtest::DecodedFrameCopyArguments())
            arguments.push_back(copy);
        m_b = std::make_unique<SessionProgram>(arguments);
        ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(m_a.Program(), m_desktop));
        ASSERT_EQ(rdtest::LoginEnd(B()), "rondelmark: logged in to " + std::to_string(m_idA)) << Logs();
        const std::optional<std::string> session =
            rdtest::TextAfter(B().LogLines(), "OutgoingConnection: asking for session ");
        ASSERT_TRUE(session) << m_b->Log();
        m_session = session->substr(0, session->find(' '));

        std::optional<rdtest::SentFrame> first;
        ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(m_a.Program(), B(), *m_desktop, 1, first));
        rdtest::ExpectWholeFirstFrame(*first, *m_desktop);
        ASSERT_NO_FATAL_FAILURE(rdtest::ExpectFrameAgrees(B(), *m_desktop, 1, *first, false));
        ASSERT_NO_FATAL_FAILURE(rdtest::ExpectChangeGoesAlone(drawing, m_a.Program(), B(), *m_desktop, *first));
    }

    // The first command of B's session that A's desktop process read.
    std::optional<std::string> FirstCommandAtTheDesktop() const
    {
        return rdtest::TextAfter(OwnLines(*m_desktop), "the partner's first command is ");
    }

    // The session ends from the side asked; B's log then holds its end.
    void End(EndedBy side)
    {
        const std::string withA = " " + std::to_string(m_idA);
        if (side == EndedBy::Partner) {
            // A's desktop process ends in the midst of the session; B's terminal says so once.
            ASSERT_TRUE(m_desktop->Stop()) << m_a.Log();
            EXPECT_EQ(rdtest::TerminalLines(B(), withA + " ended", 1),
                      std::vector<std::string>{"rondelmark: session with" + withA + " ended: the partner ended it"})
                << B().Output();
            // B's session object has gone once its end was raised.
            EXPECT_TRUE(B().WaitForLog(EventLine())) << m_b->Log();
        } else {
            // B stops while the session runs: its session ends on its own side, and A sees the
            // partner leave.
            EXPECT_EQ(B().Stop(), 0) << B().Output();
            EXPECT_EQ(B().SanitizerReport(), "");
            EXPECT_TRUE(rdtest::Eventually(
                [&] {
                    return !rdtest::TerminalLines(m_a.Program(), "partner " + std::to_string(kIdB) + " left").empty();
                },
                ProgramProcess::kWaitLimit))
                << m_a.Program().Output();
        }
    }

    // The end report of B's interface to its network side, and the session-ended event of B's
    // session manager, each once for the session.
    std::string ReportLine() const
    {
        return "reports the end of session " + m_session + ",";
    }
    std::string EventLine() const { return "SessionManagerClient: session " + m_session + " ended, mode 1, side "; }

    void Stop()
    {
        if (m_b && m_b->Program().Running()) {
            EXPECT_EQ(B().Stop(), 0) << B().Output();
            EXPECT_EQ(B().SanitizerReport(), "");
        }
        if (m_desktop && m_desktop->Running()) {
            EXPECT_TRUE(m_desktop->Stop()) << m_a.Log();
        }
        EXPECT_EQ(m_a.Program().Stop(), 0) << m_a.Program().Output();
        EXPECT_EQ(m_a.Program().SanitizerReport(), "");
    }

    ProgramProcess& B() { return m_b->Program(); }
    const ProgramProcess& B() const { return m_b->Program(); }
    std::string Logs() { return rdtest::BothLogs(m_a.Program(), m_b->Program()); }
    std::string LogB() const { return m_b->Log(); }

private:
    rdtest::RoutedPeers m_peers;
    SessionProgram m_a;
    rdtest::SessionPasswordFile m_passwordFile;
    std::unique_ptr<SessionProgram> m_b;
    std::optional<rdtest::StartedDesktop> m_desktop;
    uint32_t m_idA = 0;
    std::string m_session;
};

void RunsAndEndsTheClientSession(rdtest::NetworkNamespace& ns, EndedBy side)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    ClientSessionRun run(xvfb);
    ASSERT_NO_FATAL_FAILURE(run.Start(drawing));
    EXPECT_EQ(run.FirstCommandAtTheDesktop(), std::optional<std::string>(kClientRunning)) << run.Logs();

    ASSERT_NO_FATAL_FAILURE(run.End(side));
    // Counted once B has stopped and its log is complete: a second end would show by then.
    run.Stop();
    const std::vector<std::string> linesB = OwnLines(run.B());
    EXPECT_EQ(CountLines(linesB, run.ReportLine()), 1u) << run.LogB();
    EXPECT_EQ(CountLines(linesB, run.EventLine()), 1u) << run.LogB();
    // The report goes from B's interface (process type 2).
    EXPECT_EQ(CountLines(linesB, "process type 2 " + run.ReportLine()), 1u) << run.LogB();
    EXPECT_EQ(CountLines(linesB, run.EventLine() + "2"), 1u) << run.LogB();
}

TEST(ClientSessionEndToEndTest, ThePartnerEndsTheSessionThatShowedItsFramesAndItEndsOnce)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RunsAndEndsTheClientSession(ns, EndedBy::Partner); });
}

TEST(ClientSessionEndToEndTest, TheControllingSideEndsTheSessionThatShowedItsFramesAndItEndsOnce)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { RunsAndEndsTheClientSession(ns, EndedBy::Controlling); });
}

} // namespace
} // namespace clientsessionendtoendtest

#endif
