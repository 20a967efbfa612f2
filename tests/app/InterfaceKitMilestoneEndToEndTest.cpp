// The whole interface as a person uses it, end to end: A, the quick-support edition, on the X
// display P and B, the full edition, on S, online through the fake master (with its account
// server) and router on loopback. B signs in through its sign-in window and its about window
// shows B's ID; B connects to A and the toolbar's View menu changes the quality A's desktop process
// sends at; quitting B asks, "No" keeps the session and "Yes" ends it on both sides; B started
// again knows A from its stored connection history; no password shows in any program's output or
// log, and SIGTERM ends each program with 0.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"
#include "ui/kit/AboutWindowGeometry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_PROGRAM_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace interfacekitmilestoneendtoendtest {
namespace {

namespace fs = std::filesystem;
using namespace rdtest::accountwindows;
using rdtest::Box;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using MainWindow = rdtest::MainWindowAtDisplay;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr uint32_t kIdB = 300000851;
constexpr uint32_t kIcB = 55667861;
constexpr const char* kPassword = "kit milestone 5";
constexpr int kWidthP = 800, kHeightP = 600;
constexpr const char* kAboutTitle = "About Rondelmark";

// Every program's output and log so far, for the passwords' absence.
struct Seen {
    std::string text;
    void Add(const SessionProgram& program, ProgramProcess& process) { text += process.Output() + program.Log(); }
};

// The toolbar's framed buttons above B's view of P, in the remote-control window at S's corner.
std::vector<Box> ToolbarButtons(const std::string& display, const fs::path& pictures, Box& window)
{
    std::optional<Box> shown;
    if (!rdtest::Eventually([&] { return (shown = rdtest::WindowAt(display, {4, 4})) && shown->width == kWidthP; },
                            ProgramProcess::kWaitLimit))
        return {};
    window = *shown;
    const auto shot = Screen::Screenshot(display, pictures / "toolbar.ppm");
    rdtest::KeepPicture(pictures / "toolbar.ppm");
    if (!shot)
        return {};
    const int edge = window.x + window.width - 2;
    const int toolbarEnd = window.y + window.height - kHeightP;
    const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
    int toolbarTop = toolbarEnd - 2;
    while (toolbarTop > window.y && shot->Rgb(edge, toolbarTop - 1) == background)
        --toolbarTop;
    return rdtest::ButtonsOfBand(*shot, window.x, window.x + window.width, toolbarTop, toolbarEnd, background);
}

void UsesTheWholeInterface(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{"1024x768x24"};
    if (!p.Available() || !s.Available())
        GTEST_SKIP() << "no X server for the test: " << p.Problem() << s.Problem();
    const rdtest::ScratchFolder scratch;
    const fs::path pictures = scratch.Path() / "pictures";
    fs::create_directories(pictures);
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << rdtest::FakeAccountServer::WriteBook(
        {MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Second")});
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string(), "--machine",
                                   std::to_string(kIdB) + ":" + std::to_string(kIcB)});

    rdtest::RoutedPairStart start(kIdB, kIcB, kPassword);
    start.argumentsOfB = {"-Log_Level", "0"};
    std::optional<SessionProgram> a, b;
    uint32_t idA = 0;
    ASSERT_NO_FATAL_FAILURE(rdtest::StartRoutedPair(peers, p, s, start, a, b, idA));
    Seen seen;

    // B signs in through its sign-in window: its contacts window shows.
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(s.Name(), kOneName, Utf8(kOnePassword)));
    ASSERT_TRUE(rdtest::Eventually([&] { return Count(rdtest::FileText(requests), " authenticated\n") == 1; },
                                   ProgramProcess::kWaitLimit))
        << rdtest::FileText(requests) << b->Log();
    EXPECT_TRUE(WindowShown(s.Name(), Window::kTitle)) << b->Log();

    // The about window, the application menu's first entry: its ID line, selected with a triple
    // click, is B's ID.
    ASSERT_NO_FATAL_FAILURE(MainWindow::ChooseFromMenu(s.Name(), {"Down", "Down", "Right", "Return"}));
    ASSERT_TRUE(WindowShown(s.Name(), kAboutTitle)) << b->Log();
    const std::string select =
        std::string("w=$(xdotool search --onlyvisible --name '^") + kAboutTitle + "$' | head -1); [ -n \"$w\" ] && " +
        "xdotool windowraise $w mousemove --window $w " + std::to_string(rdgui::aboutwindow::kWidth / 2) + " " +
        std::to_string(rdgui::aboutwindow::kIdCenterY) + " click --repeat 3 --delay 60 1";
    ASSERT_EQ(rdtest::RunOnDisplay({"sh", "-c", select}, s.Name()), 0);
    std::string id;
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return (id = SelectionText(s.Name(), scratch.Path(), false)) == std::to_string(kIdB); }))
        << "'" << id << "'";

    // B connects to A; its remote-control window opens over the others at S's corner.
    ASSERT_NO_FATAL_FAILURE(MainWindow::Type(s.Name(), std::to_string(idA), kPassword));
    ASSERT_TRUE(b->Program().WaitForLog("Decoded frame 1: ")) << b->Log();
    EXPECT_TRUE(a->Program().WaitForLog("DesktopScreenSender: quality mode 0, quality 100")) << a->Log();

    // The toolbar's items: with one monitor and no update its last buttons are the segments View,
    // Audio/Video and Extras. View opens its menu, whose third entry is the speed mode.
    Box window;
    const std::vector<Box> buttons = ToolbarButtons(s.Name(), pictures, window);
    ASSERT_GE(buttons.size(), 3u) << "see " << pictures;
    const Box view = buttons[buttons.size() - 3];
    const Screen::Point clicked{view.x + view.width / 2, view.y + view.height / 3};
    const Screen::Point below{clicked.x, window.y + window.height - kHeightP + 10};
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            if (!Screen::Click(s.Name(), clicked))
                return false;
            if (rdtest::Eventually(
                    [&] {
                        const auto menu = rdtest::WindowAt(s.Name(), below);
                        return menu && (menu->y != window.y || menu->height != window.height);
                    },
                    std::chrono::seconds(2)))
                return true;
            // The click closed a menu that had opened; the next one opens it again.
            rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, s.Name());
            return false;
        },
        ProgramProcess::kWaitLimit))
        << "no menu below View; see " << pictures;
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Down", "Down", "Return"}, s.Name()), 0);
    EXPECT_TRUE(a->Program().WaitForLog("DesktopScreenSender: quality mode 2,")) << a->Log();

    // Quitting asks: No keeps B and its session, Yes ends them, B in order with 0, and A's side of
    // the session with it.
    ASSERT_NO_FATAL_FAILURE(MainWindow::QuitByMenu(s.Name())) << b->Log();
    ASSERT_NO_FATAL_FAILURE(MainWindow::AnswerQuitQuestion(s.Name(), "Escape"));
    ASSERT_TRUE(b->Program().WaitForLog("the quit was declined, the session goes on")) << b->Log();
    EXPECT_TRUE(b->Program().Running());
    ASSERT_NO_FATAL_FAILURE(MainWindow::QuitByMenu(s.Name())) << b->Log();
    ASSERT_EQ(rdtest::ClickLastButtonOf(MainWindow::kQuitQuestion, s.Name()), 0);
    EXPECT_EQ(b->Program().WaitForExit(), 0) << b->Program().Output();
    EXPECT_EQ(b->Program().SanitizerReport(), "");
    EXPECT_TRUE(a->Program().WaitForLog(" ended, mode 1")) << a->Log();
    EXPECT_TRUE(a->Program().Running());
    seen.Add(*b, b->Program());

    // B once more in the same home: its stored history holds A.
    std::vector<std::string> againB = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    againB.insert(againB.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC",
                                 std::to_string(kIcB), "-Log_Level", "0"});
    b->StartAgain(againB);
    EXPECT_TRUE(b->Program().WaitForLog("CConnectionHistory: 1 partners from earlier runs, the latest " +
                                        std::to_string(idA)))
        << b->Log();
    ASSERT_TRUE(MainWindow::Shown(s.Name())) << b->Log();

    rdtest::StopAndExpectShutDown(b->Program());
    rdtest::StopAndExpectShutDown(a->Program());
    seen.Add(*b, b->Program());
    seen.Add(*a, a->Program());
    for (const std::string& secret : {std::string(kPassword), Utf8(kOnePassword)})
        EXPECT_EQ(seen.text.find(secret), std::string::npos) << "a password in an output or log: " << secret;
}

TEST(InterfaceKitMilestoneEndToEndTest, BSignsInConnectsUsesTheToolbarQuitsAsAskedAndKnowsAAfterARestart)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { UsesTheWholeInterface(ns); });
}

} // namespace
} // namespace interfacekitmilestoneendtoendtest

#endif
