// The whole interface as a person uses it, end to end: A, the quick-support edition, on the X
// display P and B, the full edition, on S, online through the fake master (with its account
// server) and router on loopback. B signs in through its sign-in window and its about window
// shows B's ID; B connects to A and the toolbar's View menu changes the quality A's desktop process
// sends at; a file copied on A and pasted on B downloads in B's pasteboard window and arrives whole,
// and a second one cancelled there leaves nothing; quitting B asks, "No" keeps the session and "Yes" ends it on both sides; B started
// again knows A from its stored connection history; no password shows in any program's output or
// log, and SIGTERM ends each program with 0.
#include "app/AccountWindowsAtDisplay.h"
#include "app/ClipboardPeerAt.h"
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

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(RD_PROGRAM_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && \
    defined(RD_CLIPBOARD_PEER_PATH)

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
// The window in which B follows the downloads of pasted files.
constexpr const char* kDownloadWindow = "Copying files from the partner.";
// The router carries the session's stream at a slow network's pace, so that a large file is still
// on its way when the person cancels it: 200 MiB take 25 s.
constexpr uint64_t kPacedBytesPerSecond = 8 << 20;
constexpr std::chrono::seconds kTransferLimit{300};

// Every program's output and log so far, for the passwords' absence.
struct Seen {
    std::string text;
    void Add(const SessionProgram& program, ProgramProcess& process) { text += process.Output() + program.Log(); }
};

// A's files to copy, readable by the programs' user: one to paste whole and a large one to cancel.
struct CopiedFiles {
    CopiedFiles()
    {
        std::mt19937_64 random{std::random_device{}()};
        fs::create_directories(folder.Path() / "copied");
        rdtest::WriteRandomFile(Whole(), std::size_t(40) << 20, random);
        rdtest::WriteRandomFile(Large(), std::size_t(200) << 20, random);
        sha256 = rdtest::Sha256Of(Whole());
        ::chmod(folder.Path().c_str(), 0755);
        rdtest::GiveToUser(folder.Path(), SessionProgram::User());
    }
    fs::path Whole() const { return folder.Path() / "copied" / "bericht.bin"; }
    fs::path Large() const { return folder.Path() / "copied" / "gross.bin"; }
    static std::string UriList(const fs::path& file) { return "file://" + file.string() + "\r\n"; }

    rdtest::ScratchFolder folder{ProgramProcess::HomeParent()};
    std::string sha256;
};

// The window's pixels in a screenshot of its display.
std::vector<uint32_t> PixelsOf(const rdtest::PpmPicture& shot, const Box& window)
{
    std::vector<uint32_t> pixels;
    for (int y = std::max(window.y, 0); y < std::min(window.y + window.height, shot.height); ++y)
        for (int x = std::max(window.x, 0); x < std::min(window.x + window.width, shot.width); ++x)
            pixels.push_back(shot.Rgb(x, y));
    return pixels;
}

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
    rdtest::RoutedPeers peers({"--stream-rate", std::to_string(kPacedBytesPerSecond)}, {"--accounts", bookFile.string(), "--request-log", requests.string(), "--machine",
                                   std::to_string(kIdB) + ":" + std::to_string(kIcB)});

    rdtest::RoutedPairStart start(kIdB, kIcB, kPassword);
    start.argumentsOfB = {"-Log_Level", "0"};
    // Each program is a user of its own, with the private runtime folder a desktop session gives.
    const rdtest::RuntimeFolder runtimeA{SessionProgram::User()}, runtimeB{SessionProgram::User()};
    start.environmentOfA = {"XDG_RUNTIME_DIR=" + runtimeA.Path().string()};
    start.environmentOfB = {"XDG_RUNTIME_DIR=" + runtimeB.Path().string()};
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

    // A copies a file and B pastes it into a folder as a file manager does: B's pasteboard window
    // shows its download, whose row changes as it goes on, and the file arrives whole.
    const CopiedFiles files;
    const fs::path pasted = b->Home() / "Pasted";
    fs::create_directories(pasted);
    rdtest::GiveToUser(pasted, SessionProgram::User());
    rdtest::ClipboardPeerAt atA(p, a->Home(), "a");
    rdtest::ClipboardPeerAt atB(s, b->Home(), "b");
    // B offers a list of its own for the partner's files once it has them: a new list for each copy.
    std::string offered;
    const auto offersANewListOnB = [&] {
        return rdtest::Eventually([&] {
            const auto list = atB.Paste("text/uri-list");
            if (!list || list->empty() || *list == offered)
                return false;
            offered = *list;
            return true;
        });
    };
    ASSERT_TRUE(atA.Copy({{"text/uri-list", CopiedFiles::UriList(files.Whole())}}));
    ASSERT_TRUE(offersANewListOnB()) << rdtest::BothLogs(a->Program(), b->Program());
    std::string copied;
    ASSERT_EQ(atB.PasteFiles(pasted, copied), 0) << copied << b->Log();
    std::optional<Box> downloads;
    ASSERT_TRUE(rdtest::Eventually([&] { return (downloads = rdtest::WindowNamed(s.Name(), kDownloadWindow)).has_value(); }))
        << b->Log();
    std::optional<std::vector<uint32_t>> first;
    bool moved = false;
    rdtest::Eventually([&] {
        const auto shot = Screen::Screenshot(s.Name(), pictures / "downloads.ppm");
        if (!shot || !rdtest::WindowNamed(s.Name(), kDownloadWindow))
            return true;
        const std::vector<uint32_t> pixels = PixelsOf(*shot, *downloads);
        if (!first)
            first = pixels;
        moved = pixels != *first;
        return moved;
    });
    rdtest::KeepPicture(pictures / "downloads.ppm");
    EXPECT_TRUE(moved) << "the download's row does not change while it runs; see " << pictures;
    std::map<std::string, std::string> arrived;
    EXPECT_TRUE(rdtest::Eventually([&] { return (arrived = rdtest::FilesUnder(pasted)) ==
                                                std::map<std::string, std::string>{{"bericht.bin", files.sha256}}; },
                                   kTransferLimit))
        << arrived.size() << " files\n" << b->Log();
    EXPECT_TRUE(rdtest::Eventually([&] { return !rdtest::WindowNamed(s.Name(), kDownloadWindow); })) << b->Log();

    // A copies the large file; B pastes it and cancels its download in the window (the cancel
    // button of its only row, 18 points in from the right and 37 down): the window closes and no
    // file of it stays in the folder.
    ASSERT_TRUE(atA.Copy({{"text/uri-list", CopiedFiles::UriList(files.Large())}}));
    ASSERT_TRUE(offersANewListOnB()) << rdtest::BothLogs(a->Program(), b->Program());
    ASSERT_EQ(atB.PasteFiles(pasted, copied), 0) << copied << b->Log();
    ASSERT_TRUE(rdtest::Eventually([&] { return (downloads = rdtest::WindowNamed(s.Name(), kDownloadWindow)).has_value(); }))
        << b->Log();
    ASSERT_TRUE(Screen::Click(s.Name(), {downloads->x + downloads->width - 18, downloads->y + 37}));
    EXPECT_TRUE(rdtest::Eventually([&] { return !rdtest::WindowNamed(s.Name(), kDownloadWindow); })) << b->Log();
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::FilesUnder(pasted).size() == 1; }))
        << rdtest::FilesUnder(pasted).size() << " files in the folder";
    EXPECT_EQ(rdtest::FilesUnder(pasted).count("gross.bin"), 0u);
    atA.StopHolder();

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
