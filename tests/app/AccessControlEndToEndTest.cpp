// Access control between two built programs as the people at them see it: A, the quick-support
// edition, with the desktop process on the X display P, and B, the full edition, with its windows
// on S, both online through the fake master and router on loopback; A's incoming access control
// comes from its settings. Where it lets the partner view the desktop only after confirmation, the
// person at P is asked in one box (A's windows on P): a yes lets B see P's screen, A's session sends
// B its record and takes B's back, and no second box asks again; a no ends B's session before any
// of the screen left. Where remote control needs a confirmation, A's desktop process is told to
// wait for the partner's request, and B's click on P's screen and the keys typed into its view
// reach nothing on P.
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace accesscontrolendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "access e2e 3";
constexpr uint32_t kIdB = 300000791;
constexpr uint32_t kIcB = 55667801;
constexpr const char* kScreenS = "1024x768x24";
// The title of A's box for the partner's wish to see the screen, up to the partner's name.
std::string ViewTitle()
{
    const std::string text = rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_REMOTE_CONTROL_PELLOQUIN_TITLE"));
    return "^" + text.substr(0, text.find("%1%"));
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A's incoming access control for this run: custom, with the subjects given after confirmation.
std::vector<std::string> AskingFor(const std::vector<std::string>& subjects)
{
    std::vector<std::string> arguments{"-AccessControl\\AC_Server_AccessControlType", "3"};
    for (const std::string& subject : subjects)
        arguments.insert(arguments.end(), {"-AccessControl\\AC_Server_Custom_" + subject, "1"});
    return arguments;
}

bool WindowShown(const std::string& display, const std::string& title)
{
    return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title}, display) == 0;
}

class AccessRun {
public:
    AccessRun(const rdtest::XvfbServer& p, const rdtest::XvfbServer& s, const std::vector<std::string>& asking,
              bool windowsOfAOnP)
        : m_peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}),
          m_a(Joined(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5940"), {"-Module", "OV"}),
                     AskingFor(asking)),
              [](const fs::path& home) {
                  rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
              },
              p.Name(), windowsOfAOnP),
          m_b(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5941"),
                     {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
              nullptr, s.Name(), true),
          m_p(p.Name()),
          m_s(s.Name())
    {
    }

    // Both online, and A's ID and password typed into B's main window; A's desktop process logged
    // B in and B holds the session.
    void Start()
    {
        ASSERT_TRUE(rdtest::RoutedOnline(m_a)) << A().Output() << m_a.Log();
        const uint32_t idA = A().ComputerId();
        ASSERT_TRUE(rdtest::Eventually(
            [&] { return B().Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
            << B().Output() << m_b.Log();
        ASSERT_TRUE(Window::Shown(m_s)) << m_b.Log();
        ASSERT_NO_FATAL_FAILURE(Window::Type(m_s, std::to_string(idA), kPassword));
        ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(A(), m_desktop));
        ASSERT_TRUE(B().WaitForLog("SessionManagerClient: session ")) << m_b.Log();
        m_session = rdtest::TextAfter(B().LogLines(), "SessionManagerClient: session ").value_or("");
        ASSERT_NE(m_session.find(" started"), std::string::npos) << m_b.Log();
        m_session = m_session.substr(0, m_session.find(' '));
    }
    // P's first frame decoded on B.
    void ExpectFirstFrame(std::optional<rdtest::SentFrame>& first)
    {
        ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(A(), B(), *m_desktop, 1, first));
    }

    // A box whose title matches is up on P; the person there presses a key in it (or, without a
    // key, clicks its granting button: a partner's question takes no Return), and it goes.
    void Answer(const std::string& title, const char* key)
    {
        ASSERT_TRUE(rdtest::Eventually([&] { return WindowShown(m_p, title); }, ProgramProcess::kWaitLimit))
            << "no box \"" << title << "\" on P\n" << Logs();
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowfocus",
                                       "--sync", "%1"},
              key ? std::vector<std::string>{"xdotool", "key", key} : std::vector<std::string>{}})
            if (!step.empty())
                ASSERT_EQ(rdtest::RunOnDisplay(step, m_p), 0) << step[1];
        if (!key)
            ASSERT_EQ(rdtest::ClickLastButtonOf(title, m_p), 0);
        EXPECT_TRUE(rdtest::Eventually([&] { return !WindowShown(m_p, title); }, ProgramProcess::kWaitLimit))
            << Logs();
    }

    bool SessionEndedOnB() { return B().WaitForLog(EndedLine()); }
    bool SessionEndedOnBYet()
    {
        const std::vector<std::string> lines = B().LogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(EndedLine()) != std::string::npos; });
    }

    void Stop()
    {
        EXPECT_EQ(B().Stop(), 0) << B().Output();
        EXPECT_EQ(B().SanitizerReport(), "");
        if (m_desktop) {
            EXPECT_TRUE(m_desktop->WaitForExit()) << m_a.Log();
        }
        EXPECT_EQ(A().Stop(), 0) << A().Output();
        EXPECT_EQ(A().SanitizerReport(), "");
    }

    std::size_t DesktopLinesWith(const std::string& text) const { return rdtest::DesktopLinesWith(m_desktop, text); }

    ProgramProcess& A() { return m_a.Program(); }
    ProgramProcess& B() { return m_b.Program(); }
    std::string Logs() { return rdtest::BothLogs(A(), B()); }

private:
    std::string EndedLine() const { return "SessionManagerClient: session " + m_session + " ended"; }

    rdtest::RoutedPeers m_peers;
    SessionProgram m_a;
    SessionProgram m_b;
    std::string m_p;
    std::string m_s;
    std::string m_session;
    std::optional<rdtest::StartedDesktop> m_desktop;
};

// P, which shows the test picture and A's windows, and S, which shows B's.
struct Displays {
    Displays() : p{ScreenPicture::XvfbScreenSize()}, s{kScreenS} {}
    rdtest::XvfbServer p;
    rdtest::XvfbServer s;
};

void ViewDesktopIsAnsweredAtP(rdtest::NetworkNamespace& ns, bool yes)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Displays displays;
    if (!displays.p.Available() || !displays.s.Available())
        return ns.Skip("no X server for the test: " + displays.p.Problem() + displays.s.Problem());
    rdtest::XvfbScreen drawing(displays.p.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    AccessRun run(displays.p, displays.s, {"AllowPartnerViewDesktop"}, true);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    // A's one box asks the person at P before any of the screen leaves.
    ASSERT_NO_FATAL_FAILURE(run.Answer(ViewTitle(), yes ? nullptr : "Escape"));
    if (yes) {
        std::optional<rdtest::SentFrame> first;
        ASSERT_NO_FATAL_FAILURE(run.ExpectFirstFrame(first));
        // A's session sent B its record and took B's combined one back, which asks as A's does;
        // the person at P is not asked a second time.
        EXPECT_TRUE(run.A().WaitForLog("ConnectionAccessSettings: RCAccessControl: ")) << run.Logs();
        EXPECT_TRUE(run.A().WaitForLog("CServerThreadInfo::Received_AccessControlSettings: ")) << run.Logs();
        const std::string asks = "AllowPartnerViewDesktop='After confirmation'";
        EXPECT_NE(rdtest::TextAfter(run.A().LogLines(), "CServerThreadInfo::Received_AccessControlSettings: ")
                      .value_or("")
                      .find(asks),
                  std::string::npos)
            << run.Logs();
        EXPECT_FALSE(WindowShown(displays.p.Name(), "^Confirmation for "));
        EXPECT_FALSE(run.SessionEndedOnBYet()) << run.Logs();
    } else {
        EXPECT_TRUE(run.A().WaitForLog("the local user did not allow the partner to view the screen")) << run.Logs();
        EXPECT_TRUE(run.SessionEndedOnB()) << run.Logs();
        EXPECT_FALSE(run.B().FindInLog("Decoded frame 1: ")) << run.Logs();
    }
    run.Stop();
}

TEST(AccessControlEndToEndTest, AYesInAsBoxForTheViewOfItsDesktopLetsBsSessionGoOn)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ViewDesktopIsAnsweredAtP(ns, true); });
}

TEST(AccessControlEndToEndTest, ANoInAsBoxForTheViewOfItsDesktopEndsBsSessionBeforeAnyOfTheScreen)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ViewDesktopIsAnsweredAtP(ns, false); });
}

#if defined(RD_TEST_XCLIENT_PATH)

namespace xclient = rdtest::xclient;

void RemoteControlWaitsForAConfirmation(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Displays displays;
    if (!displays.p.Available() || !displays.s.Available())
        return ns.Skip("no X server for the test: " + displays.p.Problem() + displays.s.Problem());
    // The person at A has the X client's window, the picture, over all of P's screen.
    std::vector<uint32_t> picture(std::size_t(ScreenPicture::kWidth) * ScreenPicture::kHeight);
    for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
        for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
            picture[std::size_t(y) * ScreenPicture::kWidth + x] = ScreenPicture::Pixel(x, y);
    rdtest::TestXClientProcess client(RD_TEST_XCLIENT_PATH, displays.p.Name(), int(ScreenPicture::kWidth),
                                      int(ScreenPicture::kHeight), picture, true);
    ASSERT_TRUE(client.WaitReady());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    AccessRun run(displays.p, displays.s, {"RemoteControlAccess"}, false);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(run.ExpectFirstFrame(first));
    // A's desktop process is told that remote control waits for the partner to ask.
    EXPECT_TRUE(rdtest::Eventually([&] { return run.DesktopLinesWith("remote control asked of the partner") > 0; },
                                   ProgramProcess::kWaitLimit))
        << run.Logs();
    Screen::Point corner;
    std::vector<std::string> off;
    ASSERT_TRUE(Screen::ShowsPicture(displays.s.Name(), pictures.Path(), *first, Screen::Picture(false), corner, off))
        << off.front() << "; see " << pictures.Path() << "\n" << run.Logs();

    // A click on the mark in B's view and text typed into it reach nothing on P.
    const Screen::Point spot{xclient::kMarkX + int(xclient::kMarkSide) / 2, xclient::kMarkY + int(xclient::kMarkSide) / 2};
    ASSERT_TRUE(Screen::Click(displays.s.Name(), {corner.x + spot.x, corner.y + spot.y}));
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "type", "--delay", "40", "a1"}, displays.s.Name()), 0);
    EXPECT_FALSE(rdtest::Eventually(
        [&] { return !client.Lines("press ").empty() || !client.Lines("key-press ").empty(); }, std::chrono::seconds(5)))
        << run.Logs();
    EXPECT_EQ(run.DesktopLinesWith("remote control allowed"), 0u) << run.Logs();
    run.Stop();
}

TEST(AccessControlEndToEndTest, RemoteControlAfterConfirmationLetsNoneOfBsMouseAndKeysReachP)
{
    rdtest::RunInOwnNetworkNamespace(RemoteControlWaitsForAConfirmation);
}

#endif

} // namespace
} // namespace accesscontrolendtoendtest

#endif
