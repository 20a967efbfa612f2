// A's host panel during a real incoming session, as the person at P sees it: A (its interface's
// windows on P) takes B's session, and the panel shows at the top right of P's screen, as a
// screenshot of P shows it against the plain background the test gives P. Its close-all
// button, clicked there with xdotool, ends the session once on each side, takes A's desktop process
// with it, and P's screenshot shows the background again where the panel stood.
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace hostpanelendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "host panel e2e 3";
constexpr uint32_t kIdB = 300000811;
constexpr uint32_t kIcB = 55667821;
constexpr int kScreenWidth = 800, kScreenHeight = 600;
constexpr uint32_t kBackground = 0x305070;
// The panel's width, and where its header holds the close-all button: right of the banner,
// centred on the logo's height.
constexpr int kPanelWidth = 281;
constexpr int kCloseAllFromRight = 22, kCloseAllY = 28;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box)
{
    return out << box.width << "x" << box.height << " at " << box.x << "," << box.y;
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The pixels of the right half of the screenshot that are not the background, as the smallest box
// holding them (empty for none); nothing when the screenshot failed. A's main window stands at the
// top left, narrower than half of P.
std::optional<Box> DrawnOnTheRight(const std::string& display, const fs::path& file)
{
    const auto shot = Screen::Screenshot(display, file);
    if (!shot)
        return std::nullopt;
    if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
        std::error_code ec;
        fs::copy(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
    }
    int left = shot->width, top = shot->height, right = -1, bottom = -1;
    for (int y = 0; y < shot->height; ++y)
        for (int x = shot->width / 2; x < shot->width; ++x)
            if (shot->Rgb(x, y) != kBackground) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? Box{} : Box{left, top, right - left + 1, bottom - top + 1};
}

void ClosesTheSessionFromTheHostPanel(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"};
    if (!p.Available())
        return ns.Skip("no X server for the test: " + p.Problem());
    rdtest::XvfbScreen drawing(p.Name());
    ASSERT_TRUE(drawing.Connected());
    drawing.SetRootBackground(kBackground);
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    SessionProgram a(
        rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"),
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        p.Name(), true);
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();
    // Before the session, nothing of A stands where its panel will.
    EXPECT_EQ(DrawnOnTheRight(p.Name(), pictures.Path() / "before.ppm"), Box{});

    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    std::vector<std::string> argumentsB = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    argumentsB.insert(argumentsB.end(), {"-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB),
                                         "-ConnectTo", std::to_string(idA), "-SessionPasswordFile",
                                         passwordFile.Path().string()});
    SessionProgram b(argumentsB);
    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA))
        << rdtest::BothLogs(a.Program(), b.Program());
    ASSERT_TRUE(b.Program().WaitForLog("SessionManagerClient: session ")) << b.Log();
    std::string session = rdtest::TextAfter(b.Program().LogLines(), "SessionManagerClient: session ").value_or("");
    ASSERT_NE(session.find(" started"), std::string::npos) << b.Log();
    session = session.substr(0, session.find(' '));
    ASSERT_TRUE(a.Program().WaitForLog("SessionManagerServer: new server session, sessionID = ")) << a.Log();

    // The panel comes to stand at the top right of P, as wide as a panel, its header at least.
    std::optional<Box> shown;
    const auto atTopRight = [&] {
        shown = DrawnOnTheRight(p.Name(), pictures.Path() / "panel.ppm");
        return shown && shown->x == kScreenWidth - kPanelWidth && shown->y == 0 && shown->width == kPanelWidth &&
               shown->height >= kCloseAllY * 2;
    };
    ASSERT_TRUE(rdtest::Eventually(atTopRight, ProgramProcess::kWaitLimit))
        << (shown ? ::testing::PrintToString(*shown) : "no screenshot") << "; see " << pictures.Path() << "\n"
        << a.Log();

    ASSERT_TRUE(Screen::Click(p.Name(), {kScreenWidth - kCloseAllFromRight, kCloseAllY}));
    const std::string endedA = "SessionManagerServer: session ";
    const std::string endedB = "SessionManagerClient: session " + session + " ended";
    EXPECT_TRUE(b.Program().WaitForLog(endedB)) << rdtest::BothLogs(a.Program(), b.Program());
    EXPECT_TRUE(rdtest::Eventually([&] { return CountLines(OwnLines(a.Program()), endedA) != 0; },
                                   ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_TRUE(desktop->WaitForExit()) << a.Log();
    // The panel has gone from P with the session.
    std::optional<Box> after;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            after = DrawnOnTheRight(p.Name(), pictures.Path() / "closed.ppm");
            return after == Box{};
        },
        ProgramProcess::kWaitLimit))
        << (after ? ::testing::PrintToString(*after) : "no screenshot") << "\n" << a.Log();

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    // Once on each side, and once closed by hand.
    const std::vector<std::string> linesA = OwnLines(a.Program());
    EXPECT_EQ(CountLines(linesA, endedA), 1u) << a.Log();
    EXPECT_EQ(CountLines(linesA, "Manually closing connection"), 1u) << a.Log();
    EXPECT_EQ(CountLines(OwnLines(b.Program()), endedB), 1u) << b.Log();
}

TEST(HostPanelEndToEndTest, AsPanelShowsAtTheTopRightOfPAndItsCloseAllButtonEndsTheSessionOnBothSidesOnce)
{
    rdtest::RunInOwnNetworkNamespace(ClosesTheSessionFromTheHostPanel);
}

} // namespace
} // namespace hostpanelendtoendtest

#endif
