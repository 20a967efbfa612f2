// A routed session between two built programs while the router loses A's side for a while: A, the
// quick-support edition, on the X display P that shows the test picture, and B, the full edition,
// controlling it from its remote-control window on the X display S. When the router drops A's
// side, B hears that its partner reconnects and its window carries the reconnect sheet over P's
// screen; once A's side is back the sheet goes, the session has not ended, and what A sent in the
// meantime (a change drawn on P) reaches B's view.
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace reconnectsheetendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "reconnect e2e 4";
constexpr uint32_t kIdB = 300000791;
constexpr uint32_t kIcB = 55667801;
constexpr const char* kScreenS = "1024x768x24";

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// How many windows of the display that are shown bear the title exactly: B's main window and, while
// it is up, the reconnect sheet are called alike.
int ShownWindowsTitled(const std::string& display, const std::string& title)
{
    const std::string command = "export DISPLAY=" + display + "; for w in $(xdotool search --onlyvisible --name '^" +
                                title + "$' 2>/dev/null); do xdotool getwindowname $w; done";
    int count = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            count += std::string(buffer) == title + "\n";
        ::pclose(pipe);
    }
    return count;
}

void TheSheetComesAndGoesWithAsSide(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{ScreenPicture::XvfbScreenSize()};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::XvfbScreen drawing(p.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    SessionProgram a(
        Joined(rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"), {"-Module", "OV"}),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        p.Name());
    SessionProgram b(Joined(rdtest::RoutedOnlineArguments(peers.master.Port(), "5941"),
                            {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
                     nullptr, s.Name(), true);
    const auto logs = [&] { return rdtest::BothLogs(a.Program(), b.Program()) + rdtest::FileText(peers.router.Log()); };

    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return b.Program().Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
        << b.Program().Output() << b.Log();
    ASSERT_TRUE(Window::Shown(s.Name())) << b.Log();
    ASSERT_NO_FATAL_FAILURE(Window::Type(s.Name(), std::to_string(idA), kPassword));

    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_TRUE(b.Program().WaitForLog("SessionManagerClient: session ")) << b.Log();
    std::string session = rdtest::TextAfter(b.Program().LogLines(), "SessionManagerClient: session ").value_or("");
    session = session.substr(0, session.find(' '));
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a.Program(), b.Program(), *desktop, 1, first));
    Screen::Point corner;
    std::vector<std::string> off;
    ASSERT_TRUE(Screen::ShowsPicture(s.Name(), pictures.Path(), *first, Screen::Picture(false), corner, off))
        << off.front() << "; see " << pictures.Path() << "\n" << logs();
    ASSERT_EQ(ShownWindowsTitled(s.Name(), Window::kTitle), 1);

    // The router drops A's side: B's window carries the sheet, which covers part of P's screen in it.
    ASSERT_TRUE(peers.router.Signal(SIGRTMIN));
    ASSERT_TRUE(rdtest::RouterLogShows(peers.router, " dropped")) << logs();
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "dropped.ppm");
            return ShownWindowsTitled(s.Name(), Window::kTitle) == 2 && shot &&
                   !Screen::FindPicture(*shot, Screen::Picture(false));
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << logs();
    // What A's screen shows meanwhile is held at the router.
    ScreenPicture::DrawChange(drawing);
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::FindSentFrame(OwnLines(*desktop), 2).has_value(); },
                                   ProgramProcess::kWaitLimit))
        << logs();

    // A's side is back: the sheet goes, and the change reaches B's view.
    ASSERT_TRUE(peers.router.Signal(SIGRTMIN + 1));
    ASSERT_TRUE(rdtest::RouterLogShows(peers.router, " back")) << logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return ShownWindowsTitled(s.Name(), Window::kTitle) == 1; },
                                   ProgramProcess::kWaitLimit))
        << logs();
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "back.ppm");
            return shot && Screen::FindPicture(*shot, Screen::Picture(true)) == corner;
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << logs();
    EXPECT_FALSE(rdtest::TextAfter(OwnLines(b.Program()), "SessionManagerClient: session " + session + " ended"))
        << logs();

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

TEST(ReconnectSheetEndToEndTest, BsWindowShowsTheReconnectSheetWhileAsSideIsDroppedAndTheSessionGoesOn)
{
    rdtest::RunInOwnNetworkNamespace(TheSheetComesAndGoesWithAsSide);
}

} // namespace
} // namespace reconnectsheetendtoendtest

#endif
