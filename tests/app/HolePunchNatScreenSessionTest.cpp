// A screen session between two built programs behind two NATs, carried over the punched UDP path.
// A in hostA (incoming, its fixed session password in its settings, its desktop process on the
// test's Xvfb) and B in hostB (controlling, told at start to connect to A's ID) go online through
// natA and natB to the master and router in the wan; the routed session moves onto the punched
// UDP carrier, with the activator each side's log names. Only then does A's screen, a plain colour
// until now, show the test picture: the update that carries it and a later change go over UDP,
// past the router, and B decodes each to the frame the desktop process decoded. The same again
// with 5% of the UDP datagrams dropped on both NATs once the session is on UDP, and natA's uplink
// running through a wirefilter that duplicates, reorders and delays by 20 ± 15 ms (where it
// cannot run, the loss alone, and the test says so): the screen goes back and forth until both
// NATs have dropped some datagrams, and every frame sent is decoded alike on both ends.
// Every program ends on SIGTERM with 0, its own end line last in its log.
#include "app/NatWanServers.h"
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/client/CRemoteDesktop.h"
#include "support/Eventually.h"
#include "support/NatTopology.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace holepunchnatscreensessiontest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::NatTopology;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "behind the nat 9";
// A's screen before the picture: a colour that no tile of the picture is, so the picture changes
// every tile.
constexpr uint32_t kPlainColour = 0x3A5C7E;

constexpr const char* kCarrierMade = "UdpToPartner carrier made, activator ";
constexpr const char* kUdpActive = "Activating UDP carrier";
// What the router sees of an encrypted session command.
constexpr const char* kRoutedData = "received CMD_DATA4";
constexpr const char* kFrameSent = "DesktopScreenSender: frame ";
constexpr int kLossPercent = 5;
// Whole-screen updates after the change, enough for drops on each NAT at 5%.
constexpr int kMostToggles = 8;
// B logs only so many "Decoded frame" lines a minute (it decodes and answers the rest unlogged):
// the plain screen, the picture, the change and the toggles stay within them.
static_assert(3 + kMostToggles <= int(rdgui::CRemoteDesktop::kLogLinesPerWindow));
// The wirefilter on natA's uplink: delay 20 ± 15 ms each way, 2% duplicated, no first-in first-out
// order (a datagram delayed less overtakes one delayed more).
const std::vector<std::string> kWirefilter = {"--delay", "20+15", "--dup", "2", "--nofifo"};

enum class Path { Plain, Impaired };

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The number of the last frame the desktop process sent; 0 before the first.
uint32_t LastFrameSent(const rdtest::StartedDesktop& desktop)
{
    uint32_t last = 0;
    for (const std::string& line : OwnLines(desktop))
        if (const auto at = line.find(kFrameSent); at != std::string::npos)
            last = std::max(last, uint32_t(std::stoul(line.substr(at + std::string(kFrameSent).size()))));
    return last;
}

// A and B in their hosts, B controlling A.
class Partners {
public:
    Partners(NatTopology& nat, uint16_t masterPort, const std::string& display) : m_nat(nat)
    {
        m_a = nat.HostA().Run([&] {
            return std::make_unique<SessionProgram>(
                rdtest::NatWanServers::OnlineArguments(masterPort),
                [](const fs::path& home) {
                    rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
                },
                display);
        });
        m_masterPort = masterPort;
    }
    ~Partners()
    {
        m_nat.HostB().Run([&] { m_b.reset(); });
        m_nat.HostA().Run([&] { m_a.reset(); });
    }
    Partners(const Partners&) = delete;
    Partners& operator=(const Partners&) = delete;

    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    std::string Logs() const { return m_b ? rdtest::BothLogs(m_a->Program(), m_b->Program()) : m_a->Log(); }

    // A online with its password; then B, which connects to A's ID with the password from its file.
    void Start(const rdtest::SessionPasswordFile& passwordFile)
    {
        ASSERT_TRUE(rdtest::RoutedOnline(*m_a)) << A().Output() << Logs();
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << Logs();
        m_idA = A().ComputerId();
        std::vector<std::string> arguments = rdtest::NatWanServers::OnlineArguments(m_masterPort);
        arguments.insert(arguments.end(),
                         {"-ConnectTo", std::to_string(m_idA), "-SessionPasswordFile", passwordFile.Path().string()});
        for (const std::string& copy : rdtest::DecodedFrameCopyArguments())
            arguments.push_back(copy);
        m_b = m_nat.HostB().Run([&] { return std::make_unique<SessionProgram>(arguments); });
        ASSERT_TRUE(rdtest::RoutedOnline(*m_b)) << B().Output() << Logs();
    }

    uint32_t IdA() const { return m_idA; }

private:
    NatTopology& m_nat;
    uint16_t m_masterPort = 0;
    uint32_t m_idA = 0;
    std::unique_ptr<SessionProgram> m_a;
    std::unique_ptr<SessionProgram> m_b;
};

// Both sides made the punched path their UDP carrier and switched to it: B, which opened the
// session, announces the switch and A agrees.
void ExpectSwitchedToUdp(Partners& partners)
{
    for (auto [side, activator, sent, processed] :
         {std::tuple{&partners.B(), "Default", "SendCarrierSwitch: state=2, carrier=2",
                     "ProcessCarrierSwitch: state=1, carrier=2"},
          std::tuple{&partners.A(), "RequestSwitch", "SendCarrierSwitch: state=1, carrier=2",
                     "ProcessCarrierSwitch: state=2, carrier=2"}}) {
        ASSERT_TRUE(side->WaitForLog(processed)) << partners.Logs();
        ASSERT_TRUE(side->WaitForLog(kUdpActive)) << partners.Logs();
        // The side that answers logs its own switch after the partner's, and may log it after the
        // carrier is active.
        EXPECT_TRUE(side->WaitForLog(sent)) << partners.Logs();
        const std::string log = FileText(side->LogFile());
        EXPECT_EQ(Count(log, kCarrierMade + std::string(activator)), 1u) << activator << "\n" << partners.Logs();
        EXPECT_EQ(Count(log, kCarrierMade), 1u) << partners.Logs();
    }
}

// The routed data once the router has read what A sent on the session before its switch: natA's
// uplink holds each packet up to 35 ms, and a loaded router logs what it reads later still. Settled
// when the count has not grown for two seconds.
std::size_t SettledRoutedCount(const fs::path& routerLog)
{
    using Clock = std::chrono::steady_clock;
    std::size_t count = Count(FileText(routerLog), kRoutedData);
    Clock::time_point since = Clock::now();
    const Clock::time_point end = since + std::chrono::seconds(30);
    while (Clock::now() < end && Clock::now() - since < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t now = Count(FileText(routerLog), kRoutedData);
        if (now != count) {
            count = now;
            since = Clock::now();
        }
    }
    return count;
}

// B decoded frame `frame` as the desktop process did.
void ExpectDecodedAlike(ProgramProcess& b, const rdtest::StartedDesktop& desktop, uint32_t frame)
{
    ASSERT_TRUE(b.WaitForLog("Decoded frame " + std::to_string(frame) + ": "))
        << "B:\n" << FileText(b.LogFile()) << "\n----\nA:\n" << FileText(desktop.LogFile());
    const std::string decoded = rdtest::DecodedFrameLine(b.LogLines(), frame);
    EXPECT_EQ(rdtest::DecodedFrameLine(OwnLines(desktop), frame), decoded) << FileText(desktop.LogFile());
}

// SIGTERM: 0, nothing from the sanitizers, the program's own last line its shutdown.
void StopInOrder(ProgramProcess& program)
{
    EXPECT_EQ(program.Stop(), 0) << program.Output() << FileText(program.LogFile());
    EXPECT_EQ(program.SanitizerReport(), "");
    const std::vector<std::string> own = OwnLines(program);
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back().find("rondelmark: shutting down"), std::string::npos) << own.back();
}

void RunsTheScreenSessionOverThePunchedPath(rdtest::NetworkNamespace& space, Path path)
{
    NatTopology nat(space);
    if (path == Path::Impaired)
        nat.FilterUplinkOfA(kWirefilter);
    if (!nat.BuildOrEnd())
        return;
    if (path == Path::Impaired && !nat.WirefilterProblem().empty())
        std::cout << "natA's uplink runs without the wirefilter, with the NATs' loss alone: "
                  << nat.WirefilterProblem() << std::endl;
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return space.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    drawing.FillRectangle(0, 0, ScreenPicture::kWidth, ScreenPicture::kHeight, kPlainColour);

    rdtest::NatWanServers wan;
    const rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    Partners partners(nat, wan.master.Port(), xvfb.Name());
    ASSERT_NO_FATAL_FAILURE(partners.Start(passwordFile));
    ProgramProcess& a = partners.A();
    ProgramProcess& b = partners.B();
    std::optional<rdtest::StartedDesktop> desktopRun;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a, desktopRun));
    const rdtest::StartedDesktop& desktop = *desktopRun;
    ASSERT_EQ(rdtest::LoginEnd(b), "rondelmark: logged in to " + std::to_string(partners.IdA()))
        << partners.Logs() << "\n----\nthe router:\n"
        << FileText(wan.router.Log());
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectLoggedInBySrp(desktop));
    ASSERT_NO_FATAL_FAILURE(ExpectSwitchedToUdp(partners));
    // The plain screen went as the first frame, by whichever carrier held the session then.
    ASSERT_NO_FATAL_FAILURE(ExpectDecodedAlike(b, desktop, 1));

    if (path == Path::Impaired)
        for (rdtest::InnerNamespace* side : {&nat.NatA(), &nat.NatB()})
            ASSERT_TRUE(NatTopology::DropForwarded(*side, kLossPercent));
    const std::size_t routed = SettledRoutedCount(wan.router.Log());

    // The picture: every tile in one update, lossless tiles exact, JPEG ones close.
    ScreenPicture::Draw(drawing);
    std::optional<rdtest::SentFrame> picture;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a, b, desktop, 2, picture));
    rdtest::ExpectWholeFirstFrame(*picture, desktop);
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectFrameAgrees(b, desktop, 2, *picture, false));
    // The change goes alone.
    ScreenPicture::DrawChange(drawing);
    std::optional<rdtest::SentFrame> change;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForSentFrame(a, b, desktop, 3, change));
    EXPECT_EQ(change->AllTiles(), std::vector<unsigned short>{ScreenPicture::kChangedTile}) << FileText(a.LogFile());
    ASSERT_NO_FATAL_FAILURE(rdtest::ExpectFrameAgrees(b, desktop, 3, picture->Then(*change), true));

    if (path == Path::Impaired) {
        // The whole screen back and forth, each update decoded alike, until each NAT has dropped
        // some of the session's datagrams.
        const auto dropped = [&] {
            return NatTopology::UdpDropped(nat.NatA()) > 0 && NatTopology::UdpDropped(nat.NatB()) > 0;
        };
        int toggles = 0;
        for (; toggles < kMostToggles && !dropped(); ++toggles) {
            const uint32_t frame = LastFrameSent(desktop) + 1;
            if (toggles % 2 == 0)
                drawing.FillRectangle(0, 0, ScreenPicture::kWidth, ScreenPicture::kHeight, kPlainColour);
            else
                ScreenPicture::Draw(drawing);
            ASSERT_NO_FATAL_FAILURE(ExpectDecodedAlike(b, desktop, frame));
        }
        EXPECT_TRUE(dropped()) << toggles << " updates: natA dropped " << NatTopology::UdpDropped(nat.NatA())
                               << ", natB " << NatTopology::UdpDropped(nat.NatB());
    }

    // Both ends count the same frames, and decoded each alike.
    const uint32_t sent = LastFrameSent(desktop);
    ASSERT_TRUE(b.WaitForLog("Decoded frame " + std::to_string(sent) + ": ")) << partners.Logs();
    for (uint32_t frame = 1; frame <= sent; ++frame)
        ASSERT_NO_FATAL_FAILURE(ExpectDecodedAlike(b, desktop, frame)) << frame;
    EXPECT_TRUE(rdtest::DecodedFrameLine(b.LogLines(), sent + 1).empty()) << partners.Logs();
    // None of it went by the router, and the UDP carrier held throughout.
    EXPECT_EQ(Count(FileText(wan.router.Log()), kRoutedData), routed) << FileText(wan.router.Log());
    for (ProgramProcess* side : {&a, &b})
        EXPECT_EQ(FileText(side->LogFile()).find("Lost UDP heartbeat"), std::string::npos) << partners.Logs();

    // B leaves first, as the supporter goes; the desktop process ends with the session.
    StopInOrder(b);
    EXPECT_TRUE(!desktop.Running() || desktop.Stop()) << partners.Logs();
    const std::vector<std::string> ownDesktop = OwnLines(desktop);
    ASSERT_FALSE(ownDesktop.empty());
    EXPECT_NE(ownDesktop.back().find("rondelmark-desktop: shutting down"), std::string::npos) << partners.Logs();
    StopInOrder(a);
}

TEST(HolePunchNatScreenSessionTest, TheScreenGoesOverThePunchedUdpCarrierAndBothEndsDecodeItAlike)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& space) {
        RunsTheScreenSessionOverThePunchedPath(space, Path::Plain);
    });
}

TEST(HolePunchNatScreenSessionTest, UnderLossDuplicationReorderingAndDelayEveryFrameIsDecodedAlike)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& space) {
        RunsTheScreenSessionOverThePunchedPath(space, Path::Impaired);
    });
}

} // namespace
} // namespace holepunchnatscreensessiontest

#endif
