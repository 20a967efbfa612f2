// Camera video between two built programs in a remote-control session, as the people at them see
// it: A on the X display P, B on S, online through the fake master and router on loopback, each
// with the generated test pattern for a camera. B opens the video view from its toolbar; A's view
// opens for B's video and shows it, but A's camera stays off until the person at A clicks the
// view's camera button; then B's view shows A's test pattern, the picture that the pattern's frame
// counter names, and the counter moves on. Closing B's view stops B's video at A. While B's side
// of the session falls silent at A (the router holds it) A hears no acknowledgements and its camera
// falls to its lowest rate; when they come back the rate comes back.
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "media/CAudioVideoQoS.h"
#include "platform/camera/TestPatternCamera.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PpmPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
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
const std::vector<std::string> kCamera = {"RONDELMARK_CAMERA=testpattern"};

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
        m_a.emplace(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5940"), {"-Module", "OV"}),
                    [](const fs::path& home) {
                        rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
                    },
                    m_p.Name(), true, false, kCamera);
        ASSERT_TRUE(rdtest::RoutedOnline(*m_a)) << A().Output() << m_a->Log();
        m_idA = A().ComputerId();
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << m_a->Log();
        m_b.emplace(Joined(rdtest::RoutedOnlineArguments(m_peers.master.Port(), "5941"),
                           {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
                    nullptr, m_s.Name(), true, false, kCamera);
        ASSERT_TRUE(Eventually(
            [&] { return B().Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
            << B().Output() << m_b->Log();
        ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(m_s.Name())) << m_b->Log();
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
    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }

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

// The partner's picture of the pattern in B's view: B's own camera's stands in the first column,
// A's in the second.
std::optional<Box> PartnersPattern(const rdtest::PpmPicture& shot)
{
    const std::vector<Box> patterns = PatternsIn(shot);
    const auto partner =
        std::find_if(patterns.begin(), patterns.end(), [&](const Box& b) { return b.x > shot.width / 3; });
    return partner == patterns.end() ? std::nullopt : std::optional<Box>(*partner);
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

// The frame numbers of A's pictures in B's view as they move on. The pictures are taken in series,
// a tenth of a second apart in one process: a step is counted only between pictures of one series,
// so that how slowly the looks start on a busy machine does not pass for a low rate.
class CounterTrail {
public:
    CounterTrail(std::string display, fs::path file) : m_display(std::move(display)), m_file(std::move(file)) {}

    // One series of `count` pictures; a counter that reads cleanly and moved on is kept.
    void Look(int count)
    {
        if (rdtest::RunOnDisplay({rdtest::ScreenPictureAtDisplay::WindowTool().string(), "--display", m_display,
                                  "--name", Scenario::kVideoViewTitle, "--out", m_file.string(), "--series",
                                  std::to_string(count), "--every", "100"},
                                 m_display) != 0)
            return;
        std::optional<uint32_t> previous;
        for (int n = 0; n < count; ++n) {
            const auto shot = rdtest::ReadPpm(fs::path(m_file.string() + "." + std::to_string(n)));
            const auto partner = shot ? PartnersPattern(*shot) : std::nullopt;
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

TEST(VideoEndToEndTest, BsViewShowsAsCameraAndClosingItStopsBsVideoAtA)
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

        std::optional<Box> view;
        ASSERT_NO_FATAL_FAILURE(scenario.BOpensTheVideoView(view));
        // B's video reaches A, whose view opens for it and shows B's pattern.
        EXPECT_TRUE(run.A().WaitForLog("SCB: Received Video Decoder Parameter Packet from")) << run.Logs();
        EXPECT_TRUE(Eventually([&] { return rdtest::WindowNamed(run.P().Name(), Scenario::kVideoViewTitle).has_value(); },
                               ProgramProcess::kWaitLimit))
            << "no video view on P\n" << run.Logs();
        rdtest::ScratchFolder pictures;
        const fs::path fileOfA = pictures.Path() / "view-of-a.ppm";
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = WindowPicture(run.P().Name(), Scenario::kVideoViewTitle, fileOfA);
                return shot && PartnersPattern(*shot).has_value();
            },
            ProgramProcess::kWaitLimit))
            << "B's pattern is not in A's view; see " << pictures.Path() << "\n" << run.Logs();
        rdtest::KeepPicture(fileOfA);

        // Nobody at A chose the camera yet: A sent no parameters (which come before any picture of
        // A's camera) and B shows no picture of A's.
        const fs::path file = pictures.Path() / "view-of-b.ppm";
        EXPECT_FALSE(run.B().FindInLog("SCB: Received Video Decoder Parameter Packet from").has_value())
            << "A's camera started without its user\n" << run.Logs();
        if (const auto shot = WindowPicture(run.S().Name(), Scenario::kVideoViewTitle, file))
            EXPECT_FALSE(PartnersPattern(*shot).has_value()) << "A's picture in B's view before A's camera started";

        // The person at A clicks the view's camera button, right of its close button.
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name",
                                        std::string("^") + Scenario::kVideoViewTitle, "mousemove", "--window", "%1",
                                        "64", "24", "click", "1"},
                                       run.P().Name()),
                  0);
        std::optional<Box> shown;
        std::optional<uint32_t> first;
        double psnr = 0;
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = WindowPicture(run.S().Name(), Scenario::kVideoViewTitle, file);
                if (!shot)
                    return false;
                rdtest::KeepPicture(file);
                if (!(shown = PartnersPattern(*shot)) || !(first = CounterAt(*shot, *shown)))
                    return false;
                psnr = PsnrAgainstPattern(*shot, *shown, *first);
                return psnr > 30;
            },
            ProgramProcess::kWaitLimit))
            << "A's pattern is not in B's view (" << psnr << " dB); see " << pictures.Path() << "\n" << run.Logs();
        ASSERT_TRUE(shown && first);
        // And it moves on: a later picture is a later frame.
        std::optional<uint32_t> later;
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = WindowPicture(run.S().Name(), Scenario::kVideoViewTitle, file);
                const auto partner = shot ? PartnersPattern(*shot) : std::nullopt;
                if (!partner || !(later = CounterAt(*shot, *partner)))
                    return false;
                return *later > *first && PsnrAgainstPattern(*shot, *partner, *later) > 30;
            },
            ProgramProcess::kWaitLimit))
            << "the counter stays at " << *first << "\n" << run.Logs();

        // Closing B's view (its close button at its top left) stops B's video: A drops B's channel.
        const std::size_t from = run.A().LogLines().size();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name",
                                        std::string("^") + Scenario::kVideoViewTitle, "mousemove", "--window", "%1",
                                        "16", "16", "click", "1"},
                                       run.S().Name()),
                  0);
        EXPECT_TRUE(Eventually([&] { return !rdtest::WindowNamed(run.S().Name(), Scenario::kVideoViewTitle); },
                               ProgramProcess::kWaitLimit))
            << "B's video view stays\n" << run.Logs();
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
        std::optional<Box> view;
        ASSERT_NO_FATAL_FAILURE(scenario.BOpensTheVideoView(view));
        ASSERT_TRUE(Eventually([&] { return rdtest::WindowNamed(run.P().Name(), Scenario::kVideoViewTitle).has_value(); },
                               ProgramProcess::kWaitLimit))
            << "no video view on P\n" << run.Logs();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name",
                                        std::string("^") + Scenario::kVideoViewTitle, "mousemove", "--window", "%1",
                                        "64", "24", "click", "1"},
                                       run.P().Name()),
                  0);
        rdtest::ScratchFolder pictures;
        const fs::path file = pictures.Path() / "view-of-b.ppm";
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
