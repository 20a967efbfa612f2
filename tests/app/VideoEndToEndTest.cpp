// Camera video between two built programs in a remote-control session, as the people at them see
// it: A on the X display P, B on S, online through the fake master and router on loopback, each
// with the generated test pattern for a camera. B picks Video in its toolbar: B's control panel
// shows the video widget, B's local tile its own preview, and A's host panel opens the widget for
// B's video and shows B's pattern in B's tile. A's camera stays off until the person at A clicks
// its local tile's video button; then B's widget shows A's test pattern, the picture that the
// pattern's frame counter names, and the counter moves on. When B switches its video off, A's tile
// shows B's picture again. While B's side of the session falls silent at A (the router holds it) A
// hears no acknowledgements and its camera falls to its lowest rate; when they come back the rate
// comes back.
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

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <filesystem>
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

    VideoRun() : m_peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}) {}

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
};

using Scenario = rdtest::RemoteControlScenario<VideoRun>;

// The pattern's picture k in 8-bit RGB, by the BT.601 mapping of its studio-range YUV.
struct PatternRgb {
    explicit PatternRgb(uint64_t k) : yuyv(TestPatternCamera::kStride * TestPatternCamera::kHeight)
    {
        TestPatternCamera::Render(k, yuyv.data());
    }
    uint32_t At(uint32_t x, uint32_t y) const
    {
        const uint8_t* pair = yuyv.data() + y * TestPatternCamera::kStride + (x & ~1u) * 2;
        const double luma = 1.164 * (pair[(x & 1) * 2] - 16), u = pair[1] - 128.0, v = pair[3] - 128.0;
        const auto clamp = [](double c) { return uint32_t(std::clamp(std::lround(c), 0L, 255L)); };
        return clamp(luma + 1.596 * v) << 16 | clamp(luma - 0.813 * v - 0.391 * u) << 8 | clamp(luma + 2.018 * u);
    }
    std::vector<uint8_t> yuyv;
};

uint32_t Distance(uint32_t a, uint32_t b)
{
    uint32_t most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, uint32_t(std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff))));
    return most;
}

// Where the view's picture holds the pattern: the top left and width of each place whose row shows
// the pattern's eight colour bars side by side, equally wide, left to right.
std::vector<Box> PatternsIn(const rdtest::PpmPicture& shot)
{
    // The bars' colours below where picture 0 has its box.
    const PatternRgb bars(0);
    constexpr uint32_t kBarsRow = 300;
    // The white bar apart from the window's light grey; the others within the codec's reach.
    constexpr uint32_t kNearWhite = 10, kNear = 48;
    const uint32_t white = bars.At(40, kBarsRow);
    const auto isWhite = [&](int x, int y) { return Distance(shot.Rgb(x, y), white) <= kNearWhite; };
    std::vector<Box> found;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            if (!isWhite(x, y) || (x > 0 && isWhite(x - 1, y)))
                continue;
            int run = 0;
            while (x + run < shot.width && isWhite(x + run, y))
                ++run;
            if (run < 8)
                continue;
            // The bar's width from its neighbour's start.
            bool all = true;
            for (int bar = 1; bar < 8 && all; ++bar) {
                const int middle = x + bar * run + run / 2;
                all = middle < shot.width && Distance(shot.Rgb(middle, y), bars.At(uint32_t(bar * 80 + 40), kBarsRow)) <= kNear;
            }
            const bool known = std::any_of(found.begin(), found.end(), [&](const Box& b) { return std::abs(b.x - x) <= 2; });
            if (all && !known)
                found.push_back(Box{x, y, run * 8, run * 6});
        }
    return found;
}

// The frame number of the pattern shown at `at`, read from its counter's blocks; none where the
// picture does not hold them.
std::optional<uint32_t> CounterAt(const rdtest::PpmPicture& shot, const Box& at)
{
    uint32_t value = 0;
    const double scale = double(at.width) / TestPatternCamera::kWidth;
    const int row = at.y + int((TestPatternCamera::kCounterTop + TestPatternCamera::kHeight) / 2 * scale);
    for (uint32_t bit = 0; bit < TestPatternCamera::kCounterBits; ++bit) {
        const int x = at.x + int((bit * 40 + 20) * scale);
        if (x < 0 || row < 0 || x >= shot.width || row >= shot.height)
            return std::nullopt;
        const uint32_t rgb = shot.Rgb(x, row);
        value = value << 1 | (((rgb >> 8) & 0xff) >= 128 ? 1u : 0u);
    }
    return value;
}

// The patterns a picture shows, each with the frame number its counter reads.
struct ShownPattern {
    Box box;
    uint32_t counter;
};
std::vector<ShownPattern> ShownPatterns(const rdtest::PpmPicture& shot)
{
    std::vector<ShownPattern> shown;
    for (const Box& box : PatternsIn(shot))
        if (const auto counter = CounterAt(shot, box))
            shown.push_back({box, *counter});
    return shown;
}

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

// How near the picture at `at` is to pattern k, in dB over the pattern's points amid one colour
// (edges are what scaling and the codec blur).
double PsnrAgainstPattern(const rdtest::PpmPicture& shot, const Box& at, uint64_t k)
{
    const PatternRgb pattern(k);
    const double scale = double(at.width) / TestPatternCamera::kWidth;
    double sum = 0;
    std::size_t count = 0;
    constexpr uint32_t step = 8, margin = 10;
    for (uint32_t y = margin; y + margin < TestPatternCamera::kHeight; y += step)
        for (uint32_t x = margin; x + margin < TestPatternCamera::kWidth; x += step) {
            const uint32_t colour = pattern.At(x, y);
            bool uniform = true;
            for (uint32_t dy = y - margin; dy <= y + margin && uniform; dy += 2)
                for (uint32_t dx = x - margin; dx <= x + margin && uniform; dx += 2)
                    uniform = pattern.At(dx, dy) == colour;
            const int sx = at.x + int(x * scale), sy = at.y + int(y * scale);
            if (!uniform || sx >= shot.width || sy >= shot.height)
                continue;
            const uint32_t shown = shot.Rgb(sx, sy);
            for (int shift : {0, 8, 16}) {
                const double d = double((shown >> shift) & 0xff) - double((colour >> shift) & 0xff);
                sum += d * d;
            }
            count += 3;
        }
    if (count == 0)
        return 0;
    const double mse = sum / double(count);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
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

    // One series of `count` pictures; a counter that reads cleanly and moved on is kept.
    void Look(int count)
    {
        if (rdtest::RunOnDisplay({rdtest::ScreenPictureAtDisplay::WindowTool().string(), "--display", m_display,
                                  "--name", PanelTitle(), "--out", m_file.string(), "--series", std::to_string(count),
                                  "--every", "100"},
                                 m_display) != 0)
            return;
        std::optional<uint32_t> previous;
        for (int n = 0; n < count; ++n) {
            const auto shot = rdtest::ReadPpm(fs::path(m_file.string() + "." + std::to_string(n)));
            const auto partner = shot ? PartnersPattern(*shot, true) : std::nullopt;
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
    std::vector<uint32_t> m_steps;
    std::string m_seen;
};

// At its lowest rate the camera encodes one captured picture in this many, or fewer when it drops
// some; above it, more.
constexpr uint32_t kLowestRateStep =
    rdmultimedia::CAudioVideoQoS::kFullFrameRate / rdmultimedia::CAudioVideoQoS::kLowestFrameRate;
// At least 20 pictures a second: two in a tenth of a second, on average.
constexpr uint32_t kStepsOfTwentyASecond = 2;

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
    const auto before = PanelPicture(run.P().Name(), fileOfA);
    ASSERT_TRUE(before);
    const int menuY = LastFrameTop(*before) + kFrameMenuY;
    ASSERT_EQ(panelClick(kFrameMenuX, menuY), 0);
    ASSERT_TRUE(Eventually([&] {
        const auto menu = rdtest::WindowAt(run.P().Name(), {panelOfA->x + kFrameMenuX - 8, panelOfA->y + menuY + 24});
        return menu && menu->y > panelOfA->y + menuY;
    })) << "the frame's menu does not open\n" << run.Logs();
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Up", "Return"}, run.P().Name()), 0);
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
                return steps.size() == 5 && sum >= 5 * kStepsOfTwentyASecond;
            },
            ProgramProcess::kWaitLimit))
            << "A's pictures come slower than 20 a second:" << trail.Seen() << "\n" << run.Logs();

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
