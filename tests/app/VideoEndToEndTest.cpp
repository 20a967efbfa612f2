// Camera video between two built programs in a remote-control session, as the people at them see
// it: A on the X display P, B on S, online through the fake master and router on loopback, each
// with the generated test pattern for a camera. B picks Video in its toolbar: B's control panel
// shows the video widget, B's local tile its own preview, and A's host panel opens the widget for
// B's video and shows B's pattern in B's tile. A's camera stays off until the person at A clicks
// its local tile's video button; then B's widget shows A's test pattern, the picture that the
// pattern's frame counter names, and the counter moves on. When B switches its video off, A's tile
// shows B's picture again; B's widget put into a tab of B's window fills it with A's video. B,
// signed in, invites a computer of its contacts list from its dragged-out widget's invite tile: the
// call's pending tile goes when B ends it or when it goes unanswered. While B's side of the session
// falls silent at A (the router holds it) A hears no acknowledgements and its camera falls to its
// lowest rate; when they come back the rate comes back.
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "media/CAudioVideoQoS.h"
#include "platform/camera/TestPatternCamera.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "app/AccountWindowsAtDisplay.h"
#include "app/CameraPatternAtDisplay.h"
#include "support/FakeAccountServer.h"
#include "gui/buddy/JoinRequestSending.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH)

namespace videoendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdplatform::TestPatternCamera;
using rdtest::CounterAt;
using rdtest::PatternsIn;
using rdtest::PsnrAgainstPattern;
using rdtest::ShownPattern;
using rdtest::ShownPatterns;
using rdtest::Box;
using rdtest::Eventually;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "video 3321";
// The tiles draw with the painter: at its end the process unloads Mesa's driver, whose memory
// LeakSanitizer then reports from a library it can no longer name (the OpenGL view has its own test
// on an Xvfb).
const std::vector<std::string> kCamera = {"RONDELMARK_CAMERA=testpattern", "QT_XCB_GL_INTEGRATION=none"};

// The stand-alone run of the remote-control scenario, each program with the test pattern's camera.
class VideoRun {
public:
    static constexpr uint32_t kIdB = 300000817;
    static constexpr uint32_t kIcB = 55667827;

    // `masterExtra` after the master's own arguments, `argumentsOfB` after B's.
    explicit VideoRun(const std::vector<std::string>& masterExtra = {}, std::vector<std::string> argumentsOfB = {})
        : m_peers({}, Joined({"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}, masterExtra)),
          m_argumentsOfB(std::move(argumentsOfB))
    {
    }

    std::string Problem() const { return m_p.Available() && m_s.Available() ? std::string() : m_p.Problem() + m_s.Problem(); }

    const rdtest::XvfbServer& P() const { return m_p; }
    const rdtest::XvfbServer& S() const { return m_s; }
    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return A(); }
    ProgramProcess& DesktopStarterOfB() { return B(); }
    std::string Password() const { return kPassword; }
    fs::path FilesOfA() const { return m_a->Home(); }
    std::string PartnerOfB() const { return std::to_string(m_idA); }
    std::string ShownIdOfA() const
    {
        return rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(m_idA))) + "@127.0.0.1";
    }

    void Start()
    {
        rdtest::RoutedPairStart start{kIdB, kIcB, kPassword};
        start.environmentOfA = kCamera;
        start.environmentOfB = kCamera;
        start.argumentsOfB = m_argumentsOfB;
        rdtest::StartRoutedPair(m_peers, m_p, m_s, start, m_a, m_b, m_idA);
    }

    void WaitForDesktop(std::optional<rdtest::StartedDesktop>& desktop, std::size_t from)
    {
        rdtest::WaitForStartedDesktop(A(), desktop, from);
    }
    void WaitForDesktopOfB(std::optional<rdtest::StartedDesktop>& desktop, std::size_t from)
    {
        rdtest::WaitForStartedDesktop(B(), desktop, from);
    }

    // B first, then A: each takes the signal once and ends with 0.
    void Stop()
    {
        for (ProgramProcess* program : {&B(), &A()})
            rdtest::StopAndExpectShutDown(*program);
    }

    // The router holds what B sends to A, or sends it on and relays it again: B called A.
    bool HoldB(bool held)
    {
        return m_peers.router.HoldCallingSides(held) &&
               rdtest::RouterLogShows(m_peers.router, held ? " held" : " released");
    }

    std::string Logs() { return m_a && m_b ? rdtest::BothLogs(A(), B()) : m_a ? m_a->Log() : std::string(); }

private:
    rdtest::XvfbServer m_p{rdtest::kScenarioScreenP};
    rdtest::XvfbServer m_s{rdtest::kScenarioScreenS};
    rdtest::RoutedPeers m_peers;
    std::optional<SessionProgram> m_a;
    std::optional<SessionProgram> m_b;
    uint32_t m_idA = 0;
    std::vector<std::string> m_argumentsOfB;

    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }
};

using Scenario = rdtest::RemoteControlScenario<VideoRun>;

// The partner's pattern in a widget: the only one, or beside the own camera's preview the one of
// the lower frame number (the partner's camera started later and runs at the same pace).
std::optional<Box> PartnersPattern(const rdtest::PpmPicture& shot, bool besideOwn)
{
    const std::vector<ShownPattern> shown = ShownPatterns(shot);
    if (shown.size() != (besideOwn ? 2u : 1u))
        return std::nullopt;
    return std::min_element(shown.begin(), shown.end(),
                            [](const ShownPattern& a, const ShownPattern& b) { return a.counter < b.counter; })
        ->box;
}

// The own camera's preview beside the partner's pattern: the higher frame number of two, or the
// only one while the partner sends none.
std::optional<Box> OwnPattern(const rdtest::PpmPicture& shot, bool besidePartner)
{
    const std::vector<ShownPattern> shown = ShownPatterns(shot);
    if (shown.size() != (besidePartner ? 2u : 1u))
        return std::nullopt;
    return std::max_element(shown.begin(), shown.end(),
                            [](const ShownPattern& a, const ShownPattern& b) { return a.counter < b.counter; })
        ->box;
}

// The window's picture, by its title.
std::optional<rdtest::PpmPicture> WindowPicture(const std::string& display, const std::string& title, const fs::path& file)
{
    if (rdtest::RunOnDisplay({rdtest::ScreenPictureAtDisplay::WindowTool().string(), "--display", display, "--name",
                              title, "--out", file.string()},
                             display) != 0)
        return std::nullopt;
    return rdtest::ReadPpm(file);
}

// Every session's control panel, the host panel too, has this title; the video widget shows there.
const std::string& PanelTitle()
{
    static const std::string title = rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME"));
    return title;
}

std::optional<rdtest::PpmPicture> PanelPicture(const std::string& display, const fs::path& file)
{
    return WindowPicture(display, PanelTitle(), file);
}

// The docked widget stands its two tiles side by side, each showing its picture over the whole tile;
// a tile's video button is the first of its controls, which show at its top left while the mouse
// is over it.
constexpr int kControlsInset = 3, kControlButtonHalf = 14;

// In a panel: the menu button of a frame's header (its middle, below the header's top), the bar's
// video button, and where the column of frames starts with its first header.
constexpr int kFrameMenuX = 266, kFrameMenuY = 12, kPanelVideoX = 16, kPanelVideoY = 76;
constexpr int kColumnX = 26, kColumnY = 92, kFrameHeader = 27;
// Where a widget dragged out of a panel is dropped on the screen.
constexpr int kDropX = 300, kDropY = 100;
// A row through the small tiles of an undocked widget, up from its window's bottom, and how wide a
// small tile is at least.
constexpr int kSmallTileRowFromBottom = 60, kSmallTileWidth = 80;
// Half the invite tile's button, and the middle of the first choice down the invite popover.
constexpr int kInviteButtonHalf = 28, kPopoverFirstChoice = 20;
using ScreenPoint = rdtest::ScreenPictureAtDisplay::Point;

// The top of the last frame's header in a panel's picture: the video widget's, below the
// participants' frame. Header rows have the first header's colour over most of the column.
int LastFrameTop(const rdtest::PpmPicture& panel)
{
    const uint32_t header = panel.Rgb(kColumnX + 2, kColumnY + 2);
    int last = kColumnY;
    bool inHeader = false;
    for (int y = kColumnY; y < panel.height; ++y) {
        int same = 0;
        for (int x = kColumnX; x < panel.width; ++x)
            same += panel.Rgb(x, y) == header;
        const bool isHeader = same >= (panel.width - kColumnX) * 3 / 4;
        if (isHeader && !inHeader && y - last >= kFrameHeader)
            last = y;
        inHeader = isHeader;
    }
    return last;
}

// The person at the display opens the menu of the panel's last frame, the video widget's, and
// presses the keys there; false when the menu does not open.
bool PickInVideoFramesMenu(const std::string& display, const fs::path& file, const std::vector<std::string>& keys)
{
    const auto panel = rdtest::WindowNamed(display, PanelTitle());
    const auto before = PanelPicture(display, file);
    if (!panel || !before)
        return false;
    const int menuY = LastFrameTop(*before) + kFrameMenuY;
    if (rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + PanelTitle(), "mousemove",
                              "--window", "%1", std::to_string(kFrameMenuX), std::to_string(menuY), "click", "1"},
                             display) != 0)
        return false;
    if (!Eventually([&] {
            const auto menu = rdtest::WindowAt(display, {panel->x + kFrameMenuX - 8, panel->y + menuY + 24});
            return menu && menu->y > panel->y + menuY;
        }))
        return false;
    std::vector<std::string> words{"xdotool", "key"};
    words.insert(words.end(), keys.begin(), keys.end());
    return rdtest::RunOnDisplay(words, display) == 0;
}

// The person at the display moves the mouse onto the tile whose video fills `tile` in the panel and
// clicks the tile's video button.
int ClickVideoButton(const std::string& display, const Box& tile)
{
    const int x = tile.x + kControlsInset + kControlButtonHalf, y = tile.y + kControlsInset + kControlButtonHalf;
    return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + PanelTitle(), "mousemove",
                                 "--window", "%1", std::to_string(tile.x + tile.width / 2),
                                 std::to_string(tile.y + tile.height / 2), "mousemove", "--window", "%1",
                                 std::to_string(x), std::to_string(y), "click", "1"},
                                display);
}

// The local tile beside the partner's, whose pattern is at `partner` in a panel `width` wide: the
// other half of the widget's column.
Box LocalTileBeside(const Box& partner, int width)
{
    const bool partnerLeft = partner.x + partner.width / 2 < width / 2;
    return Box{partnerLeft ? partner.x + partner.width : partner.x - partner.width, partner.y, partner.width,
               partner.height};
}

// The frame numbers of A's pictures in B's widget as they move on. The pictures are taken in
// series, a tenth of a second apart in one process: a step is counted only between pictures of one
// series, so that how slowly the looks start on a busy machine does not pass for a low rate.
class CounterTrail {
public:
    CounterTrail(std::string display, fs::path file) : m_display(std::move(display)), m_file(std::move(file)) {}
    // The pictures of another window than the panel (the window tool's words for it), the pattern
    // read at `at` in them.
    CounterTrail(std::string display, fs::path file, std::vector<std::string> window, Box at)
        : m_display(std::move(display)), m_file(std::move(file)), m_window(std::move(window)), m_at(at)
    {
    }

    // One series of `count` pictures; a counter that reads cleanly and moved on is kept.
    void Look(int count)
    {
        std::vector<std::string> words{rdtest::ScreenPictureAtDisplay::WindowTool().string(), "--display", m_display};
        words.insert(words.end(), m_window.begin(), m_window.end());
        words.insert(words.end(), {"--out", m_file.string(), "--series", std::to_string(count), "--every", "100"});
        if (rdtest::RunOnDisplay(words, m_display) != 0)
            return;
        std::optional<uint32_t> previous;
        for (int n = 0; n < count; ++n) {
            const auto shot = rdtest::ReadPpm(fs::path(m_file.string() + "." + std::to_string(n)));
            const auto partner = !shot ? std::nullopt : m_at ? m_at : PartnersPattern(*shot, true);
            const auto counter = partner ? CounterAt(*shot, *partner) : std::nullopt;
            if (!counter || (previous && *counter <= *previous) || PsnrAgainstPattern(*shot, *partner, *counter) <= 30)
                continue;
            if (previous)
                m_steps.push_back(*counter - *previous);
            previous = counter;
            m_seen += " " + std::to_string(*counter);
        }
        m_seen += " |";
    }
    void Restart()
    {
        m_steps.clear();
        m_seen.clear();
    }
    // The last `count` steps within a series, oldest first; fewer while fewer were seen.
    std::vector<uint32_t> LastSteps(std::size_t count) const
    {
        return {m_steps.end() - std::ptrdiff_t(std::min(count, m_steps.size())), m_steps.end()};
    }
    const std::string& Seen() const { return m_seen; }

private:
    std::string m_display;
    fs::path m_file;
    std::vector<std::string> m_window{"--name", PanelTitle()};
    std::optional<Box> m_at;
    std::vector<uint32_t> m_steps;
    std::string m_seen;
};

// A video that fills a tab: its tile, and the window that shows it.
struct TabbedVideo {
    Box tile;
    Box window;
};
// A tab's tile is drawn larger than any tile of a panel, and larger than the pictures of panels that
// B's view of P's screen shows.
constexpr int kLargeTile = 300;
// Above and below the large tile in a tab: the tab bar, the button bar and the row of small tiles
// of 155 points; and what the tile may fall short of its room.
constexpr int kTabBandsAndRow = 40 + 40 + 155, kTabSlack = 12;

// The largest pattern on the display's screen when it is large enough for a tab's, with its window.
std::optional<TabbedVideo> LargeVideoOnScreen(const std::string& display, const fs::path& file)
{
    const auto shot = rdtest::ScreenPictureAtDisplay::Screenshot(display, file);
    if (!shot)
        return std::nullopt;
    std::optional<Box> large;
    for (const ShownPattern& shown : ShownPatterns(*shot))
        if (!large || shown.box.width > large->width)
            large = shown.box;
    if (!large || large->width < kLargeTile)
        return std::nullopt;
    const auto window = rdtest::WindowAt(display, {large->x + large->width / 2, large->y + large->height / 2});
    if (!window)
        return std::nullopt;
    return TabbedVideo{*large, *window};
}

// At its lowest rate the camera encodes one captured picture in this many, or fewer when it drops
// some; above it, more.
constexpr uint32_t kLowestRateStep =
    rdmultimedia::CAudioVideoQoS::kFullFrameRate / rdmultimedia::CAudioVideoQoS::kLowestFrameRate;
// The camera's pace, 15 pictures a second: with a look every tenth of a second, at least 7 steps of
// the counter in 5 looks, a picture short of 7.5.
constexpr uint32_t kCameraPicturesASecond =
    rdplatform::ICameraSystem::kFrameRateNumerator / rdplatform::ICameraSystem::kFrameRateDenominator;
constexpr uint32_t kStepsInFiveLooksAtFullPace = 5 * kCameraPicturesASecond / 10;

// Up to where both widgets show their patterns: B picks Video, its widget shows its own preview and
// A's host panel B's pattern; nobody at A chose A's camera yet, so B gets none of A's, nor after A
// hid its widget and brought it back; then the person at A clicks its local tile's video button.
// `partnerAtA` is B's pattern in A's panel.
void BothCamerasRun(Scenario& scenario, VideoRun& run, rdtest::ScratchFolder& pictures, std::optional<Box>& partnerAtA)
{
    std::optional<Box> panelOfB;
    ASSERT_NO_FATAL_FAILURE(scenario.BOpensTheVideoView(panelOfB));
    EXPECT_TRUE(run.A().WaitForLog("SCB: Received Video Decoder Parameter Packet from")) << run.Logs();
    const fs::path fileOfA = pictures.Path() / "panel-of-a.ppm";
    EXPECT_TRUE(Eventually(
        [&] {
            const auto shot = PanelPicture(run.P().Name(), fileOfA);
            return shot && (partnerAtA = PartnersPattern(*shot, false)).has_value();
        },
        ProgramProcess::kWaitLimit))
        << "B's pattern is not in A's panel; see " << pictures.Path() << "\n" << run.Logs();
    rdtest::KeepPicture(fileOfA);
    const fs::path fileOfB = pictures.Path() / "panel-of-b.ppm";
    EXPECT_TRUE(Eventually(
        [&] {
            const auto shot = PanelPicture(run.S().Name(), fileOfB);
            return shot && OwnPattern(*shot, false).has_value();
        },
        ProgramProcess::kWaitLimit))
        << "B's local tile shows no preview of its camera; see " << pictures.Path() << "\n" << run.Logs();
    rdtest::KeepPicture(fileOfB);
    ASSERT_TRUE(partnerAtA);

    // The person at A hides the widget (the last entry of its frame's menu) and brings it back with
    // the panel's video button: A's camera stays off all the while, so B gets no parameters of it.
    const auto panelOfA = rdtest::WindowNamed(run.P().Name(), PanelTitle());
    ASSERT_TRUE(panelOfA);
    const auto panelClick = [&](int x, int y) {
        return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + PanelTitle(), "mousemove",
                                     "--window", "%1", std::to_string(x), std::to_string(y), "click", "1"},
                                    run.P().Name());
    };
    ASSERT_TRUE(PickInVideoFramesMenu(run.P().Name(), fileOfA, {"Up", "Return"})) << run.Logs();
    EXPECT_TRUE(Eventually([&] {
        const auto shot = PanelPicture(run.P().Name(), fileOfA);
        return shot && PatternsIn(*shot).empty();
    })) << "A's widget stays; see " << pictures.Path() << "\n" << run.Logs();
    rdtest::KeepPicture(fileOfA);
    ASSERT_EQ(panelClick(kPanelVideoX, kPanelVideoY), 0);
    EXPECT_TRUE(Eventually(
        [&] {
            const auto shot = PanelPicture(run.P().Name(), fileOfA);
            return shot && (partnerAtA = PartnersPattern(*shot, false)).has_value();
        },
        ProgramProcess::kWaitLimit))
        << "A's widget does not come back with B's pattern; see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_FALSE(run.B().FindInLog("SCB: Received Video Decoder Parameter Packet from").has_value())
        << "A's camera started without its user\n" << run.Logs();
    ASSERT_TRUE(partnerAtA);
    ASSERT_EQ(ClickVideoButton(run.P().Name(), LocalTileBeside(*partnerAtA, panelOfA->width)), 0);
}

TEST(VideoEndToEndTest, BsWidgetShowsAsCameraAndSwitchingBsVideoOffShowsBsPictureAtA)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        VideoRun run;
        if (!run.Problem().empty())
            return ns.Skip("no X server for the test: " + run.Problem());
        Scenario scenario(run);
        ASSERT_NO_FATAL_FAILURE(run.Start());
        ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
        ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
        rdtest::ScratchFolder pictures;
        std::optional<Box> partnerAtA;
        ASSERT_NO_FATAL_FAILURE(BothCamerasRun(scenario, run, pictures, partnerAtA));

        // B's widget shows A's pattern beside its own preview, and it moves on at full pace.
        const fs::path file = pictures.Path() / "panel-of-b.ppm";
        std::optional<Box> shown;
        std::optional<uint32_t> first;
        double psnr = 0;
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = PanelPicture(run.S().Name(), file);
                if (!shot)
                    return false;
                rdtest::KeepPicture(file);
                if (!(shown = PartnersPattern(*shot, true)) || !(first = CounterAt(*shot, *shown)))
                    return false;
                psnr = PsnrAgainstPattern(*shot, *shown, *first);
                return psnr > 30;
            },
            ProgramProcess::kWaitLimit))
            << "A's pattern is not in B's widget (" << psnr << " dB); see " << pictures.Path() << "\n" << run.Logs();
        ASSERT_TRUE(shown && first);
        CounterTrail trail(run.S().Name(), pictures.Path() / "trail-of-b.ppm");
        EXPECT_TRUE(Eventually(
            [&] {
                trail.Look(11);
                const std::vector<uint32_t> steps = trail.LastSteps(5);
                uint32_t sum = 0;
                for (const uint32_t step : steps)
                    sum += step;
                return steps.size() == 5 && sum >= kStepsInFiveLooksAtFullPace;
            },
            ProgramProcess::kWaitLimit))
            << "A's pictures come slower than the camera takes them:" << trail.Seen() << "\n" << run.Logs();

        // The person at B clicks its own tile's video button: A's tile shows B's picture in place of
        // the video within a second, and A drops B's channel.
        std::optional<Box> ownAtB;
        EXPECT_TRUE(Eventually([&] {
            const auto shot = PanelPicture(run.S().Name(), file);
            return shot && (ownAtB = OwnPattern(*shot, true)).has_value();
        }));
        ASSERT_TRUE(ownAtB) << "see " << pictures.Path();
        const std::size_t from = run.A().LogLines().size();
        ASSERT_EQ(ClickVideoButton(run.S().Name(), *ownAtB), 0);
        const auto clicked = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::duration> gone;
        const fs::path fileOfA = pictures.Path() / "panel-of-a-stopped.ppm";
        EXPECT_TRUE(Eventually(
            [&] {
                const auto taken = std::chrono::steady_clock::now();
                const auto shot = PanelPicture(run.P().Name(), fileOfA);
                if (!shot)
                    return false;
                // A's own preview stays in its local tile.
                for (const Box& box : PatternsIn(*shot))
                    if (std::abs(box.x - partnerAtA->x) <= 4 && std::abs(box.y - partnerAtA->y) <= 4)
                        return false;
                gone = taken - clicked;
                return true;
            },
            ProgramProcess::kWaitLimit))
            << "B's pattern stays in A's panel; see " << pictures.Path() << "\n" << run.Logs();
        rdtest::KeepPicture(fileOfA);
        // How soon is a figure to read, not a check: on a loaded machine the screenshots alone
        // take their time.
        if (gone)
            std::printf("video: B's picture came back at A %lld ms after B switched its video off\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*gone).count()));
        EXPECT_TRUE(run.A().WaitForLog("SCB: Reset Vid Channel!", from)) << run.Logs();

        // The person at B puts B's widget into a tab of its window, the first entry of the frame's
        // menu: A's pattern fills the tab and keeps moving on there.
        ASSERT_TRUE(PickInVideoFramesMenu(run.S().Name(), file, {"Down", "Return"})) << run.Logs();
        std::optional<TabbedVideo> tab;
        const fs::path screen = pictures.Path() / "screen-of-b.ppm";
        EXPECT_TRUE(Eventually([&] { return (tab = LargeVideoOnScreen(run.S().Name(), screen)).has_value(); },
                               ProgramProcess::kWaitLimit))
            << "no video fills a tab on S; see " << pictures.Path() << "\n" << run.Logs();
        rdtest::KeepPicture(screen);
        ASSERT_TRUE(tab);
        const Box& tile = tab->tile;
        const Box& window = tab->window;
        std::printf("video: the tab's tile %dx%d at %d,%d in its window %dx%d at %d,%d\n", tile.width, tile.height,
                    tile.x, tile.y, window.width, window.height, window.x, window.y);
        // Between the button bar above and the row of small tiles below, the tile takes the room's
        // width or its height, at its picture's shape.
        EXPECT_TRUE(tile.width >= window.width - kTabSlack ||
                    tile.height >= window.height - kTabBandsAndRow - kTabSlack)
            << "the tile does not fill the tab";
        const Box inWindow{tile.x - window.x, tile.y - window.y, tile.width, tile.height};
        CounterTrail tabTrail(run.S().Name(), pictures.Path() / "tab-trail.ppm",
                           {"--at", std::to_string(tile.x + tile.width / 2), std::to_string(tile.y + tile.height / 2)},
                           inWindow);
        EXPECT_TRUE(Eventually(
            [&] {
                tabTrail.Look(11);
                return tabTrail.LastSteps(5).size() == 5;
            },
            ProgramProcess::kWaitLimit))
            << "the tab's video does not move on:" << tabTrail.Seen() << "\n" << run.Logs();
        scenario.StopAll();
    });
}

// B's account and the one computer of its contacts list.
constexpr uint32_t kAccountB = 4712;
constexpr const char* kAccountNameB = "two@example.test";
constexpr const wchar_t* kAccountPasswordB = L"second account's password";
constexpr uint32_t kOffice = 600600600;
constexpr const wchar_t* kOfficeName = L"Office";
// The invited side's question stays so many seconds; the asker waits a little longer.
constexpr uint32_t kQuestionSeconds = 10;

// The window's picture, by a point of it.
std::optional<rdtest::PpmPicture> WindowPicture(const std::string& display, const Box& window, const fs::path& file)
{
    if (rdtest::RunOnDisplay({rdtest::ScreenPictureAtDisplay::WindowTool().string(), "--display", display, "--at",
                              std::to_string(window.x + window.width / 2), std::to_string(window.y + window.height / 2),
                              "--out", file.string()},
                             display) != 0)
        return std::nullopt;
    return rdtest::ReadPpm(file);
}

// The person at the display drags the header of the panel's last frame, the video widget's, out
// of the panel and drops it at the screen's top left: the widget's own window, found there.
void UndockVideoWidget(const std::string& display, const fs::path& file, std::optional<Box>& undocked)
{
    const auto panel = rdtest::WindowNamed(display, PanelTitle());
    ASSERT_TRUE(panel);
    const auto shot = PanelPicture(display, file);
    ASSERT_TRUE(shot);
    const ScreenPoint press{panel->x + kColumnX + 60, panel->y + LastFrameTop(*shot) + kFrameHeader / 2};
    const ScreenPoint drop{kDropX, kDropY};
    const auto mouse = [&](const std::vector<std::string>& words) {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), words.begin(), words.end());
        return rdtest::RunOnDisplay(command, display);
    };
    ASSERT_EQ(mouse({"mousemove", std::to_string(press.x), std::to_string(press.y), "mousedown", "1"}), 0);
    // Steps past the drag distance start the drag; those that follow carry it to the drop point.
    for (int step = 1; step <= 8; ++step) {
        const int x = press.x + (drop.x - press.x) * step / 8, y = press.y + (drop.y - press.y) * step / 8;
        ASSERT_EQ(mouse({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1"}), 0);
    }
    ASSERT_EQ(mouse({"mousemove", std::to_string(drop.x + 3), std::to_string(drop.y + 3), "sleep", "0.1", "mousemove",
                     std::to_string(drop.x), std::to_string(drop.y), "sleep", "0.2", "mouseup", "1"}),
              0);
    const bool opened = Eventually([&] {
        undocked = rdtest::WindowAt(display, {drop.x, drop.y});
        return undocked && undocked->width >= kLargeTile && undocked->x <= drop.x && undocked->y <= drop.y &&
               !(undocked->x == panel->x && undocked->y == panel->y);
    });
    const fs::path screen = file.parent_path() / "screen-after-drop.ppm";
    rdtest::ScreenPictureAtDisplay::Screenshot(display, screen);
    rdtest::KeepPicture(screen);
    ASSERT_TRUE(opened) << "no window of the video widget at the drop point"
                        << (undocked ? " (" + std::to_string(undocked->width) + "x" + std::to_string(undocked->height) +
                                           " at " + std::to_string(undocked->x) + "," + std::to_string(undocked->y) + ")"
                                     : std::string());
}

// What a small tile of an undocked widget shows, told by what a person sees in it: the camera's
// pattern, a red end button at its top left (a pending call), or neither (the invite tile).
enum class TileKind { Local, Pending, Invite };
struct SmallTile {
    Box video;
    TileKind kind;
    Box endButton; // where its red button is, for a pending tile
};

bool Dark(uint32_t rgb) { return ((rgb >> 16) & 0xff) < 90 && ((rgb >> 8) & 0xff) < 90 && (rgb & 0xff) < 90; }
bool Red(uint32_t rgb) { return ((rgb >> 16) & 0xff) > 170 && ((rgb >> 8) & 0xff) < 100 && (rgb & 0xff) < 100; }
bool Yellow(uint32_t rgb) { return ((rgb >> 16) & 0xff) > 170 && ((rgb >> 8) & 0xff) > 170 && (rgb & 0xff) < 90; }

// The small tiles of an undocked widget's picture, left to right: each tile's video area has a
// thin dark border, whose top edges make the first row up from the window's bottom that holds
// long dark runs.
std::vector<SmallTile> SmallTiles(const rdtest::PpmPicture& shot)
{
    std::vector<SmallTile> tiles;
    for (int y = shot.height - kSmallTileRowFromBottom; y > shot.height - 260 && y > 0 && tiles.empty(); --y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!Dark(shot.Rgb(x, y)))
                continue;
            int run = 0;
            while (x + run < shot.width && Dark(shot.Rgb(x + run, y)))
                ++run;
            if (run >= kSmallTileWidth) {
                int bottom = y + 1;
                while (bottom < shot.height && Dark(shot.Rgb(x, bottom)))
                    ++bottom;
                tiles.push_back({Box{x, y, run, bottom - y}, TileKind::Invite, {}});
            }
            x += run;
        }
    }
    for (SmallTile& tile : tiles) {
        const Box& v = tile.video;
        int yellow = 0, red = 0, redX = 0, redY = 0;
        for (int y = v.y + 1; y < v.y + v.height - 1; ++y)
            for (int x = v.x + 1; x < v.x + v.width - 1; ++x) {
                const uint32_t rgb = shot.Rgb(x, y);
                yellow += Yellow(rgb);
                // The controls stand at the top left.
                if (Red(rgb) && x < v.x + 40 && y < v.y + 40) {
                    ++red;
                    redX += x;
                    redY += y;
                }
            }
        if (yellow > 100)
            tile.kind = TileKind::Local;
        else if (red > 10) {
            tile.kind = TileKind::Pending;
            tile.endButton = Box{redX / red, redY / red, 1, 1};
        }
    }
    return tiles;
}

std::optional<SmallTile> TileOfKind(const std::vector<SmallTile>& tiles, TileKind kind)
{
    for (const SmallTile& tile : tiles)
        if (tile.kind == kind)
            return tile;
    return std::nullopt;
}

// A text of the string table with the name in its place.
std::string Formatted(const wchar_t* key, const std::wstring& name)
{
    boost::wformat format(GetLocalizedWString(key));
    format.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    return rdhelper::WStringToUtf8((format % name).str());
}

// A click of the person at the display, at a point of the screen.
int ClickAt(const std::string& display, int x, int y)
{
    return rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, display);
}

// The person at B invites the office from the invite tile of B's undocked widget at `window`: the
// popover above the tile's button, its first choice (a contact of the list), and the office, the
// only entry of the list's menu below the button.
void InviteTheOffice(const std::string& display, const Box& window, const fs::path& file)
{
    const auto shot = WindowPicture(display, window, file);
    ASSERT_TRUE(shot);
    const auto invite = TileOfKind(SmallTiles(*shot), TileKind::Invite);
    ASSERT_TRUE(invite) << "no invite tile";
    const ScreenPoint button{window.x + invite->video.x + invite->video.width / 2,
                             window.y + invite->video.y + invite->video.height / 2};
    std::optional<Box> popover;
    const auto popoverShown = [&] {
        popover = rdtest::WindowAt(display, {button.x, button.y - kInviteButtonHalf - 8});
        return popover && popover->y + popover->height <= button.y && popover->width < window.width;
    };
    // A tile just shown may not take the first click yet on a busy machine: the person clicks again
    // while no popover came.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        ASSERT_EQ(ClickAt(display, button.x, button.y), 0);
        opened = Eventually(popoverShown, std::chrono::seconds(10));
    }
    ASSERT_TRUE(opened) << "no popover above the invite tile's button";
    const auto menuShown = [&] {
        const auto menu = rdtest::WindowAt(display, {button.x + 20, button.y + kInviteButtonHalf + 12});
        return menu && menu->y >= button.y && menu->width < window.width;
    };
    // A popover just mapped may not take the first click yet on a busy machine: the person clicks
    // its first choice again while it still shows and no menu came.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        if (attempt > 0 && !rdtest::WindowAt(display, {button.x, button.y - kInviteButtonHalf - 8}))
            break;
        ASSERT_EQ(ClickAt(display, popover->x + popover->width / 2, popover->y + kPopoverFirstChoice), 0);
        shown = Eventually(menuShown, std::chrono::seconds(6));
    }
    ASSERT_TRUE(shown || Eventually(menuShown)) << "no menu of the contacts list below the invite tile's button";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Return"}, display), 0);
}

// B, signed in, invites the office computer of its contacts list from the invite tile of its
// undocked widget: the pending tile comes, and goes when B ends its call; a second invitation goes
// unanswered and its tile goes with the wait, which a box tells in the join request's texts.
TEST(VideoEndToEndTest, AnInvitationFromBsInviteTileWaitsInItsPendingTileUntilWithdrawnOrTimedOut)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        rdtest::ScratchFolder scratch;
        fs::permissions(scratch.Path(), fs::perms::all, fs::perm_options::add);
        const fs::path book = scratch.Path() / "accounts.json";
        {
            auto account = rdtest::accountwindows::MakeAccount(kAccountB, kAccountNameB, kAccountPasswordB, 2,
                                                               L"Team", 21, 0, L"");
            // The contacts list holds one computer, the office's.
            account.buddies[0].AccountId = 0;
            account.buddies[0].HalvornId = kOffice;
            account.buddies[0].BuddyAlias = kOfficeName;
            std::ofstream(book) << rdtest::FakeAccountServer::WriteBook({account});
        }
        const rdtest::SessionPasswordFile password{rdhelper::WStringToUtf8(kAccountPasswordB), SessionProgram::User()};
        VideoRun run({"--accounts", book.string()},
                     {"-AccountLoginName", kAccountNameB, "-AccountPasswordFile", password.Path().string(),
                      "-MsgBoxDefaultTimeout", std::to_string(kQuestionSeconds)});
        if (!run.Problem().empty())
            return ns.Skip("no X server for the test: " + run.Problem());
        Scenario scenario(run);
        ASSERT_NO_FATAL_FAILURE(run.Start());
        ASSERT_TRUE(rdtest::accountwindows::Says(run.B(), std::string("rondelmark: account: logged in as ") +
                                                              kAccountNameB))
            << run.Logs();
        ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
        ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
        std::optional<Box> panelOfB;
        ASSERT_NO_FATAL_FAILURE(scenario.BOpensTheVideoView(panelOfB));
        rdtest::ScratchFolder pictures;
        const std::string& s = run.S().Name();

        // The person at B drags the video frame's header out of the panel and drops it on S: the
        // widget opens in a window of its own, the invite tile among its small tiles.
        std::optional<Box> undocked;
        ASSERT_NO_FATAL_FAILURE(UndockVideoWidget(s, pictures.Path() / "panel-of-b.ppm", undocked));
        ASSERT_TRUE(undocked) << run.Logs();
        const fs::path windowFile = pictures.Path() / "undocked.ppm";
        const auto tilesNow = [&] {
            const auto shot = WindowPicture(s, *undocked, windowFile);
            return shot ? SmallTiles(*shot) : std::vector<SmallTile>{};
        };
        EXPECT_TRUE(Eventually([&] {
            const auto tiles = tilesNow();
            return TileOfKind(tiles, TileKind::Invite) && TileOfKind(tiles, TileKind::Local);
        }))
            << "no invite tile beside B's own in B's undocked widget; see " << pictures.Path() << "\n" << run.Logs();
        rdtest::KeepPicture(windowFile);

        // The invitation's pending tile comes, and goes when the person at B ends its call.
        ASSERT_NO_FATAL_FAILURE(InviteTheOffice(s, *undocked, windowFile));
        std::optional<SmallTile> pending;
        EXPECT_TRUE(Eventually([&] { return (pending = TileOfKind(tilesNow(), TileKind::Pending)).has_value(); }))
            << "no pending tile for the office; see " << pictures.Path() << "\n" << run.Logs();
        rdtest::KeepPicture(windowFile);
        ASSERT_TRUE(pending);
        ASSERT_EQ(ClickAt(s, undocked->x + pending->endButton.x, undocked->y + pending->endButton.y), 0);
        EXPECT_TRUE(Eventually([&] {
            const auto tiles = tilesNow();
            return !TileOfKind(tiles, TileKind::Pending) && TileOfKind(tiles, TileKind::Invite);
        })) << "the withdrawn call's pending tile stays; see " << pictures.Path() << "\n" << run.Logs();

        // Invited again and left unanswered, the call's tile goes once the office's question would
        // have closed, and a box tells it in the request's texts.
        ASSERT_NO_FATAL_FAILURE(InviteTheOffice(s, *undocked, windowFile));
        EXPECT_TRUE(Eventually([&] { return TileOfKind(tilesNow(), TileKind::Pending).has_value(); }))
            << "no pending tile for the second invitation\n" << run.Logs();
        const auto invited = std::chrono::steady_clock::now();
        const std::string title = Formatted(L"IDS_MEETING_PELLOQUIN_TITLE_P1", kOfficeName);
        EXPECT_TRUE(Eventually(
            [&] {
                return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, s) == 0;
            },
            ProgramProcess::kWaitLimit))
            << "no box \"" << title << "\"\n" << run.Logs();
        EXPECT_GE(std::chrono::steady_clock::now() - invited,
                  std::chrono::seconds(kQuestionSeconds + rdgui::JoinRequestSending::kAnswerGraceSeconds - 2))
            << "the wait ended before the office's question would have closed";
        EXPECT_TRUE(Eventually([&] { return !TileOfKind(tilesNow(), TileKind::Pending); }))
            << "the unanswered call's pending tile stays; see " << pictures.Path() << "\n" << run.Logs();
        rdtest::KeepPicture(windowFile);
        const std::string message = Formatted(L"IDS_MEETING_PELLOQUIN_REQUEST_TIMED_OUT", kOfficeName);
        std::string said;
        EXPECT_TRUE(Eventually([&] {
            said = rdtest::accountwindows::CopiedBoxText(
                s, "xdotool search --onlyvisible --name '^" + title + "$' | head -1", pictures.Path());
            return said.find(message) != std::string::npos;
        })) << "the box says \"" << said << "\", not \"" << message << "\"";
        scenario.StopAll();
    });
}

// A's camera sends ahead of B's acknowledgements only so far: held back, they slow A down to its
// lowest rate, and released they bring the rate back.
TEST(VideoEndToEndTest, AsRateFallsWithoutBsAcknowledgementsAndComesBack)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        VideoRun run;
        if (!run.Problem().empty())
            return ns.Skip("no X server for the test: " + run.Problem());
        Scenario scenario(run);
        ASSERT_NO_FATAL_FAILURE(run.Start());
        ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
        ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
        rdtest::ScratchFolder pictures;
        std::optional<Box> partnerAtA;
        ASSERT_NO_FATAL_FAILURE(BothCamerasRun(scenario, run, pictures, partnerAtA));
        const fs::path file = pictures.Path() / "trail-of-b.ppm";
        // First faster than the lowest rate: the looks are quick enough to tell the two apart.
        CounterTrail trail(run.S().Name(), file);
        // At the lowest rate a picture comes a little faster than one a second: a series of four
        // seconds holds several.
        const auto stepsBelow = [&](std::size_t count, bool below) {
            trail.Look(below ? 10 : 40);
            const std::vector<uint32_t> steps = trail.LastSteps(count);
            return steps.size() == count && std::all_of(steps.begin(), steps.end(), [&](uint32_t step) {
                       return (step < kLowestRateStep) == below;
                   });
        };
        EXPECT_TRUE(Eventually([&] { return stepsBelow(1, true); }, ProgramProcess::kWaitLimit))
            << "A's pictures never come faster than its lowest rate:" << trail.Seen() << "\n" << run.Logs();
        // B's acknowledgements stop: A sends ahead and falls to one picture in 13, several in a row.
        EXPECT_TRUE(run.HoldB(true)) << run.Logs();
        trail.Restart();
        EXPECT_TRUE(Eventually([&] { return stepsBelow(3, false); }, ProgramProcess::kWaitLimit))
            << "A's rate stays above its lowest without acknowledgements:" << trail.Seen() << "\n" << run.Logs();
        // They come back, held ones first, and so does the rate.
        EXPECT_TRUE(run.HoldB(false)) << run.Logs();
        trail.Restart();
        EXPECT_TRUE(Eventually([&] { return stepsBelow(1, true); }, ProgramProcess::kWaitLimit))
            << "A's rate stays at its lowest with acknowledgements back:" << trail.Seen() << "\n" << run.Logs();

        scenario.StopAll();
    });
}

} // namespace
} // namespace videoendtoendtest

#endif
