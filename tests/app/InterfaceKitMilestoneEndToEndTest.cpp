// The whole interface as a person uses it, end to end: A, the quick-support edition, on the X
// display P and B, the full edition, on S, online through the fake master (with its account
// server) and router on loopback. B signs in through its sign-in window and its about window
// shows B's ID; B connects to A and the toolbar's View menu changes the quality A's desktop process
// sends at; a file copied on A and pasted on B downloads in B's pasteboard window and arrives whole,
// and a second one cancelled there leaves nothing; quitting B asks, "No" keeps the session and "Yes" ends it on both sides; B started
// again knows A from its stored connection history; no password shows in any program's output or
// log, and SIGTERM ends each program with 0.
// In a second run each program has a sound server of its own and B the test-pattern camera: B's
// audio widget carries a tone played into A's microphone to B's speaker, and the low video quality
// that B's preferences apply while B's camera runs in the session is what A gets from then on.
#include "app/AccountWindowsAtDisplay.h"
#include "app/AudioConferenceAtDisplay.h"
#include "app/ClipboardPeerAt.h"
#include "app/MainWindowAtDisplay.h"
#include "app/PreferencesAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "app/SoundPairRun.h"
#include "app/TestTone.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSoundServer.h"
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

#if defined(RD_DESKTOP_PATH) && defined(RD_TEST_XCLIENT_PATH)

constexpr const char* kMicrophone = "microphone";
constexpr const char* kSpeaker = "speaker";
const std::vector<std::string> kCamera = {"RONDELMARK_CAMERA=testpattern", "QT_XCB_GL_INTEGRATION=none"};

// A and B, each with a sound server of its own, B with the test-pattern camera.
class SoundRun : public rdtest::SoundPairRun {
public:
    SoundRun()
        : SoundPairRun({.idB = 300000853, .icB = 55667863, .password = kPassword, .environmentOfB = kCamera})
    {
    }
};

using SoundScenario = rdtest::RemoteControlScenario<SoundRun>;

// The session's control panel on the display: B's beside its remote-control window, A's host panel.
std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

// The panel once it holds more than `height` pixels: a widget came below its header.
std::optional<Box> PanelTallerThan(const std::string& display, int height)
{
    std::optional<Box> panel;
    rdtest::Eventually([&] { return (panel = PanelOn(display)) && panel->height > height + 60; },
                       ProgramProcess::kWaitLimit);
    return panel && panel->height > height + 60 ? panel : std::nullopt;
}

// The host panel's bar at the foot of its 92-pixel header holds one 28-pixel button a widget type,
// 2 apart from x 4, video first: the audio conference's is the second.
Screen::Point AudioConferenceButtonOf(const Box& hostPanel) { return {hostPanel.x + 4 + 30 + 14, hostPanel.y + 92 - 16}; }

// What the last 200 ms of the recording carry.
rdtest::testtone::Heard LastWindow(const fs::path& raw)
{
    constexpr std::size_t kWindow = rdtest::testtone::kRate / 5;
    const std::vector<float> samples = rdtest::ReadRawFloats(raw);
    return samples.size() < kWindow ? rdtest::testtone::Heard{}
                                    : rdtest::testtone::HeardIn(samples, samples.size() - kWindow, kWindow);
}

// The video pane's quality box, below the camera's, from the window's top left corner.
constexpr rdtest::preferences::Point kVideoQuality{210, 122};

void HearsAAndFollowsItsPreferences(rdtest::NetworkNamespace& ns)
{
    namespace pref = rdtest::preferences;
    ASSERT_TRUE(ns.Ip("link set lo up"));
    SoundRun run;
    if (const std::string problem = run.Problem(); !problem.empty())
        return ns.Skip(problem);
    SoundScenario scenario(run);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    const rdtest::ScratchFolder files;
    const auto shot = [&](const std::string& display, const std::string& name) {
        auto picture = Screen::Screenshot(display, files.Path() / name);
        rdtest::KeepPicture(files.Path() / name);
        return picture;
    };
    const std::string& p = run.P().Name();
    const std::string& s = run.S().Name();

    // B picks Audio conference in its toolbar's Audio/Video menu, the person at A clicks the host
    // panel's audio-conference button: both widgets show, the microphones muted.
    ASSERT_NO_FATAL_FAILURE(scenario.BPicksAudioVideoEntry("audio", "Audio conference", 3));
    const std::optional<Box> panelB = PanelTallerThan(s, 0);
    ASSERT_TRUE(panelB) << "no widget in B's panel\n" << run.Logs();
    const std::optional<Box> emptyA = PanelOn(p);
    ASSERT_TRUE(emptyA) << "no host panel on P\n" << run.Logs();
    ASSERT_TRUE(Screen::Click(p, AudioConferenceButtonOf(*emptyA)));
    const std::optional<Box> panelA = PanelTallerThan(p, emptyA->height);
    ASSERT_TRUE(panelA) << "no widget in A's host panel\n" << run.Logs();
    std::optional<Screen::Point> microphoneA;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto picture = shot(p, "a-widget.ppm");
            return picture && (microphoneA = rdtest::MutedMicrophoneIn(*picture, *panelA));
        },
        ProgramProcess::kWaitLimit))
        << "no muted microphone in A's widget; see " << files.Path() << "\n" << run.Logs();

    // A tone plays into A's microphone; once the person at A clicks the microphone on, B's speaker
    // plays it.
    const fs::path tone = files.Path() / "tone.wav", heardAtB = files.Path() / "b-speaker.raw";
    ASSERT_NO_FATAL_FAILURE(rdtest::testtone::WriteTone(tone));
    rdtest::SoundToolProcess recorder = run.SoundOfB().Record(std::string(kSpeaker) + ".monitor", heardAtB,
                                                              rdtest::testtone::kRate, 1);
    rdtest::SoundToolProcess player = run.SoundOfA().Play(tone, kMicrophone);
    ASSERT_TRUE(recorder.Running() && player.Running()) << run.Logs();
    ASSERT_TRUE(Screen::Click(p, *microphoneA));
    EXPECT_TRUE(rdtest::Eventually([&] { return LastWindow(heardAtB).Tone(); }, ProgramProcess::kWaitLimit))
        << "B does not hear A's tone: " << LastWindow(heardAtB).Text() << "\n" << run.Logs();
    player.Kill();
    recorder.Kill();

    // B picks Video: its camera runs in the session and A gets its parameters.
    ASSERT_NO_FATAL_FAILURE(scenario.BPicksAudioVideoEntry("video", "Video", 5));
    ASSERT_TRUE(run.A().WaitForLog("SCB: Received Video Decoder Parameter Packet from")) << run.Logs();
    ASSERT_TRUE(run.B().WaitForLog("Camera: encoding ")) << run.Logs();
    EXPECT_FALSE(run.B().FindInLog("Camera: encoding 320x240").has_value()) << run.Logs();

    // The person at B opens the preferences from the main window's menu, the video pane from their
    // toolbar, takes the last quality, the low one, and closes the window: asked, Return applies.
    const std::size_t fromA = run.A().LogLines().size();
    ASSERT_NO_FATAL_FAILURE(MainWindow::ChooseFromMenu(s, {"Down", "Down", "Right", "Down", "Return"}));
    ASSERT_TRUE(pref::ComesUp(s, pref::kGeneral)) << run.Logs();
    ASSERT_TRUE(pref::ClickIn(s, pref::kGeneral, pref::kToolbarItem[2]));
    ASSERT_TRUE(pref::ComesUp(s, pref::kVideo)) << run.Logs();
    const auto standard = pref::Picture(s, pref::kVideo, files.Path() / "video-standard.ppm");
    ASSERT_TRUE(standard);
    const auto chosen = [&] {
        const auto picture = pref::Picture(s, pref::kVideo, files.Path() / "video-chosen.ppm");
        rdtest::KeepPicture(files.Path() / "video-chosen.ppm");
        return picture && pref::ChangedIn(*standard, *picture, {kVideoQuality.x - 100, kVideoQuality.y - 8},
                                          {kVideoQuality.x + 80, kVideoQuality.y + 8}) > 20;
    };
    for (int attempt = 0; attempt < 3 && !chosen(); ++attempt)
        ASSERT_TRUE(pref::ChooseTheLastEntry(s, pref::kVideo, kVideoQuality));
    ASSERT_TRUE(chosen()) << "the video pane names no other quality; see " << files.Path() << "\n" << run.Logs();
    ASSERT_TRUE(pref::Close(s, pref::kVideo));
    ASSERT_TRUE(pref::ComesUp(s, pref::kPreferencesBoxes)) << run.Logs();
    ASSERT_TRUE(pref::Keys(s, pref::kPreferencesBoxes, {"Return"}));
    ASSERT_TRUE(pref::Goes(s, pref::kVideo)) << run.Logs();

    // The session follows: B's camera encodes at 320 x 240 and A gets the new parameters.
    EXPECT_TRUE(run.B().WaitForLog("Camera: quality mode 2")) << run.Logs();
    EXPECT_TRUE(run.B().WaitForLog("Camera: encoding 320x240")) << run.Logs();
    EXPECT_TRUE(run.A().WaitForLog("SCB: Received Video Decoder Parameter Packet from", fromA)) << run.Logs();

    scenario.StopAll();
    EXPECT_EQ(run.Everything().find(kPassword), std::string::npos) << "the session password in an output or log";
}

TEST(InterfaceKitMilestoneEndToEndTest, BsAudioWidgetCarriesAsToneAndTheSessionFollowsTheQualityOfBsPreferences)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HearsAAndFollowsItsPreferences(ns); });
}

#endif

} // namespace
} // namespace interfacekitmilestoneendtoendtest

#endif
