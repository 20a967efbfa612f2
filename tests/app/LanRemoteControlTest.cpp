// Remote control over the LAN with no server at all, as the people at the two machines see it: A,
// the quick-support edition, in the test's network namespace with the test X client's picture on
// its display P, and B, the full edition, on a second machine joined to A's by a veth pair, its
// windows on S. A person at B types A's address and password into B's main window; A's desktop
// process logs B in by SRP, B's remote-control window shows P's screen, a click on the client's
// mark in B's view is a press on that spot of P, and the window's close button ends the session
// on both sides, nothing held on P. SIGTERM then ends each program with 0, its log in order.
#include "app/LanRemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/ScreenSessionRun.h"
#include "support/XKeyReader.h"
#include "support/XvfbScreen.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_DESKTOP_PATH) && defined(RD_TEST_XCLIENT_PATH)

namespace lanremotecontroltest {
namespace {

namespace fs = std::filesystem;
namespace xclient = rdtest::xclient;
using rdtest::LanMachines;
using rdtest::LanRemoteControlRun;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "lan window 7";
// B's display: room for its main window and for a window that shows all of P's screen unscaled.
constexpr const char* kScreenS = "1024x768x24";

// The X client's picture over all of P's screen.
std::vector<uint32_t> ClientPicture()
{
    std::vector<uint32_t> picture(std::size_t(ScreenPicture::kWidth) * ScreenPicture::kHeight);
    for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
        for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
            picture[std::size_t(y) * ScreenPicture::kWidth + x] = ScreenPicture::Pixel(x, y);
    return picture;
}

// The X client's picture over P's screen, and a folder for the pictures that a failure leaves.
struct ClientOnP {
    explicit ClientOnP(const std::string& p)
        : client(RD_TEST_XCLIENT_PATH, p, int(ScreenPicture::kWidth), int(ScreenPicture::kHeight), ClientPicture())
    {
    }
    rdtest::TestXClientProcess client;
    rdtest::ScratchFolder pictures{fs::temp_directory_path()};
};

// No log or output of the programs holds the password in the clear.
void ExpectNoPassword(std::initializer_list<ProgramProcess*> programs)
{
    for (ProgramProcess* side : programs) {
        for (const std::string& text : {rdtest::FileText(side->LogFile()), side->Output()})
            EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
}

// The person at B: B's view shows P's screen, a click on the client's mark in it is a press there
// on P, and the window's close button ends the session on both sides, P holding no button or key.
template <class Run>
void ClicksIntoPAndCloses(Run& run, const std::string& p, const std::string& s, const rdtest::SentFrame& first,
                          const rdtest::TestXClientProcess& client, const fs::path& pictures)
{
    Screen::Point corner;
    std::vector<std::string> off;
    ASSERT_TRUE(run.OnS([&] { return Screen::ShowsPicture(s, pictures, first, Screen::Picture(false), corner, off); }))
        << off.front() << "; see " << pictures << "\n" << run.Logs();

    const Screen::Point spot{xclient::kMarkX + int(xclient::kMarkSide) / 2, xclient::kMarkY + int(xclient::kMarkSide) / 2};
    ASSERT_TRUE(run.OnS([&] { return Screen::Click(s, {corner.x + spot.x, corner.y + spot.y}); }));
    ASSERT_TRUE(rdtest::Eventually([&] { return !client.Lines("release 1 ").empty(); }, ProgramProcess::kWaitLimit))
        << run.Logs();
    const std::vector<std::string> presses = client.Lines("press ");
    ASSERT_EQ(presses.size(), 1u) << run.Logs();
    const std::optional<Screen::Point> pressed = rdtest::PressedAt(presses.front());
    ASSERT_TRUE(pressed) << presses.front();
    EXPECT_LE(std::abs(pressed->x - spot.x), 1) << presses.front();
    EXPECT_LE(std::abs(pressed->y - spot.y), 1) << presses.front();

    ASSERT_TRUE(run.OnS([&] { return Screen::CloseWindowAt(s, corner); }));
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    rdtest::XvfbScreen pointerP(p);
    ASSERT_TRUE(pointerP.Connected());
    EXPECT_EQ(pointerP.HeldButtons(), 0u);
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::XKeyReader(p).KeysDown() == 0; }));
}

void ControlsPFromTheWindowOverTheLan(rdtest::NetworkNamespace& ns)
{
    LanMachines machines(ns, ScreenPicture::XvfbScreenSize(), kScreenS);
    if (!machines.Up())
        return;
    const std::string p = machines.P().Name(), s = machines.S().Name();
    ClientOnP onP(p);
    ASSERT_TRUE(onP.client.WaitReady());

    LanRemoteControlRun run(machines, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(run.ExpectStarted(first));
    ASSERT_NO_FATAL_FAILURE(ClicksIntoPAndCloses(run, p, s, *first, onP.client, onP.pictures.Path()));
    run.StopB();
    run.StopA();
    ExpectNoPassword({&run.A(), &run.B()});
}

TEST(LanRemoteControlTest, BsWindowGivenAnAddressControlsPAndItsCloseButtonEndsTheSession)
{
    rdtest::RunInOwnNetworkNamespace(ControlsPFromTheWindowOverTheLan);
}

// The whole remote-control scenario over the LAN: the steps of the routed run, with B given A's
// address.
template <class Run>
void RunsTheScenarioOverTheLan(rdtest::NetworkNamespace& ns)
{
    Run run(ns, rdtest::kScenarioScreenP, rdtest::kScenarioScreenS, kPassword);
    if (!run.Up())
        return;
    rdtest::RemoteControlScenario<Run> scenario(run);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    // A's window shows A's address and password, and its status line that only LAN sessions reach
    // it; no file of A's holds the password in the clear.
    {
        using Window = rdtest::MainWindowAtDisplay;
        rdtest::ScratchFolder pictures(fs::temp_directory_path());
        const auto reference = Window::Reference(
            pictures.Path() / "a-reference.ppm", false, run.ShownIdOfA(), run.Password(),
            rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_STATUS_ONLYLAN")));
        ASSERT_TRUE(reference);
        std::size_t differing = 0;
        EXPECT_TRUE(Window::LooksLike(run.P().Name(), pictures.Path(), *reference, 0, differing))
            << differing << " pixels differ; see " << pictures.Path() << "\n" << run.Logs();
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(run.FilesOfA(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            EXPECT_FALSE(it->is_regular_file() && rdtest::FileHoldsText(it->path(), run.Password())) << it->path();
    }
    ASSERT_NO_FATAL_FAILURE(rdtest::ThreeSessionsFromThePicture(scenario));
}

TEST(LanRemoteControlTest, TheScenarioRunsOverTheLanStandAlone)
{
    rdtest::RunInOwnNetworkNamespace(RunsTheScenarioOverTheLan<rdtest::LanScenarioRun>);
}

#if defined(RD_SERVICE_PATH)
TEST(LanRemoteControlTest, TheScenarioRunsOverTheLanWithTheServices)
{
    rdtest::RunInOwnNetworkNamespace(RunsTheScenarioOverTheLan<rdtest::LanServiceScenarioRun>);
}
#endif

#if defined(RD_SERVICE_PATH)

// The same with the service on each machine: A's agent of the quick-support edition on P, B's agent
// of the full edition on S, whose window is given A's address. Where the test may, A's agent is
// another user than its service and P lets in only the holders of A's cookie (and the test): the
// desktop process that A's service starts is A's user's, with the display and Xauthority file that
// A's agent named. Quitting each agent and stopping each service end everything in order.
void ControlsPThroughTheServicesOverTheLan(rdtest::NetworkNamespace& ns)
{
    using Run = rdtest::LanServiceRemoteControlRun;
    LanMachines machines(ns, Run::ScreenP(), kScreenS, true, true);
    if (!machines.Up())
        return;
    const std::string p = machines.P().Name(), s = machines.S().Name();
    ClientOnP onP(p);
    ASSERT_TRUE(onP.client.WaitReady());

    Run run(machines, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(run.ExpectStarted(first));
    const pid_t desktop = run.Desktop()->Pid();
    EXPECT_EQ(rdtest::ProcessStatusField(run.AgentA().Pid(), "Uid:"), std::to_string(Run::UserOfA()));
    EXPECT_EQ(rdtest::ProcessStatusField(desktop, "Uid:"), std::to_string(Run::UserOfA()));
    EXPECT_EQ(rdtest::ProcessEnvironment(desktop, "DISPLAY"), p);
    EXPECT_EQ(rdtest::ProcessEnvironment(desktop, "XAUTHORITY"), run.MachineA().XAuthority().string());
    EXPECT_EQ(rdtest::ProcessEnvironment(run.A().Pid(), "DISPLAY"), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(ClicksIntoPAndCloses(run, p, s, *first, onP.client, onP.pictures.Path()));
    run.StopB();
    run.StopA();
    ExpectNoPassword({&run.A(), &run.AgentA(), &run.ServiceB(), &run.B()});
}

TEST(LanRemoteControlTest, TheServicesAgentsControlPOverTheLanAndEndInOrder)
{
    rdtest::RunInOwnNetworkNamespace(ControlsPThroughTheServicesOverTheLan);
}

#endif

} // namespace
} // namespace lanremotecontroltest

#endif
