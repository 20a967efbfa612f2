// Two built programs as partners through the fake master and the fake router, with the UDP link
// to the router allowed ("UDPToRouter" on, "useUDP" off), while the router's UDP side loses,
// duplicates, reorders and delays datagrams in both directions. Both sessions move onto streams as
// in the stream session test: the serving side's pseudo router routes them, and the router relays
// the session's meeting commands and stream packets between the two links. Then the router asks
// each side to link to it over UDP. The clients send on their TCP carrier; the router sends what it
// relays to a client down that client's UDP carrier. So A's stream commands go A -> router over TCP
// and router -> B over B's impaired UDP leg as stream packets, and B's answers router -> A over A's.
// Stream packets are numbered by the UDP connection's packet-loss control: a run of numbered
// commands reaches the other side's GUI once each and in order, and its answers come back the same
// way. The same run holds while the router delays every datagram by 500 ms, and when the router
// stops answering UDP both sides lose the link's heartbeat once and the run goes over TCP. Every
// process ends on SIGTERM with 0, the program's stop line last.
#include "app/RoutedPrograms.h"
#include "support/LogLines.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace udptorouterstreamtest {
namespace {

using rdtest::Eventually;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::RouterLogShows;
using rdtest::SessionLinkOf;
using rdtest::SessionProgram;

constexpr uint32_t kSessionA = 525252;
constexpr uint8_t kLegacyCommandType = 11;
constexpr uint8_t kStreamCommandType = 6;
constexpr const char* kMiscSelector = "2";
constexpr uint32_t kNumbered = 300;
constexpr const char* kHeartbeatLost = "Lost UDP heartbeat!";

// What happens to the router's UDP side around the numbered run.
enum class Leg { Impaired, Delayed, Silent };

// 5% loss, 2% duplication, 5% held back behind up to 8 later datagrams, 20 +- 15 ms delay.
const std::vector<std::string> kImpairedRouter = {
    "--udp", "1", "--udp-seed", "69", "--udp-loss", "5", "--udp-duplicate", "2",
    "--udp-reorder", "5", "--udp-reorder-depth", "8", "--udp-delay", "20", "--udp-jitter", "15"};

std::vector<std::string> Numbered(const std::filesystem::path& record)
{
    return RecordLines(record, "numbered ");
}

bool ShowsAllNumbered(const std::filesystem::path& record)
{
    return Eventually([&] { return Numbered(record).size() >= kNumbered; }, ProgramProcess::kWaitLimit);
}

// Exactly "numbered 1" to "numbered N", each once, in that order.
void ExpectRunInOrder(const std::filesystem::path& record)
{
    const std::vector<std::string> lines = Numbered(record);
    ASSERT_EQ(lines.size(), kNumbered) << FileText(record);
    for (uint32_t k = 1; k <= kNumbered; ++k)
        EXPECT_EQ(lines[k - 1], "numbered " + std::to_string(k));
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A number the router's counter line gives after `name` ("... dropped 12 ...").
long CounterAfter(const std::string& text, const std::string& name)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(name + " ([0-9]+)")) ? std::stol(found[1].str()) : -1;
}

// The router takes its signals one by one: once the counters line asked for after `signal` is
// logged, the signal is in effect.
void SignalAndSettle(rdtest::FakeRouterProcess& router, int signal)
{
    const std::size_t before = RecordLines(router.Log(), "udp counters:").size();
    ASSERT_TRUE(router.Signal(signal));
    ASSERT_TRUE(router.Signal(SIGRTMIN + 7));
    ASSERT_TRUE(Eventually([&] { return RecordLines(router.Log(), "udp counters:").size() > before; },
                           ProgramProcess::kWaitLimit))
        << FileText(router.Log());
}

void StopAll(rdtest::RoutedPeers& peers, SessionProgram& a, SessionProgram& b)
{
    a.StopAndExpectCleanExits();
    rdtest::ExpectStopLineLast(a.Program());
    b.StopAndExpectCleanExits();
    rdtest::ExpectStopLineLast(b.Program());
    for (const int status : {peers.router.Stop(), peers.master.Stop()}) {
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

void NumberedStreamCommandsCrossTheUdpLegs(rdtest::NetworkNamespace& ns, Leg leg)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const std::vector<std::string> plainRouter = {"--udp", "1"};
    rdtest::RoutedPeers peers(leg == Leg::Impaired ? kImpairedRouter : plainRouter);
    rdtest::FakeRouterProcess& router = peers.router;
    const std::vector<std::string> udpToRouterOnly = {"-UDPToRouter", "YES", "-useUDP", "NO"};
    SessionProgram a = peers.Machine("5940", udpToRouterOnly);
    SessionProgram b = peers.Machine("5941", udpToRouterOnly);
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(rdtest::RoutedOnline(b)) << b.Program().Output() << b.Log();
    const uint32_t idA = a.Program().ComputerId();
    const uint32_t idB = b.Program().ComputerId();
    const auto logs = [&] { return a.Log() + "\n----\n" + b.Log() + "\n----\nrouter:\n" + FileText(router.Log()); };

    const std::vector<std::string> streams = {"--direction-change", "1", "--stream-selector", kMiscSelector};
    std::vector<std::string> echo = {"--echo", "1"};
    echo.insert(echo.end(), streams.begin(), streams.end());
    std::vector<std::string> connect = {"--session",        std::to_string(kSessionA),
                                        "--partner-command", std::to_string(kLegacyCommandType),
                                        "--stream-command",  std::to_string(kStreamCommandType),
                                        "--stream-count",    std::to_string(kNumbered)};
    connect.insert(connect.end(), streams.begin(), streams.end());
    ASSERT_TRUE(b.StartRecordingGui(echo)) << b.Gui().Output() << b.Log();
    ASSERT_TRUE(a.StartConnectingGui(std::to_string(idB), connect)) << a.Log();
    ASSERT_TRUE(a.WaitForAnswer()) << a.Gui().Output() << a.Log();
    ASSERT_EQ(a.Answer(), "Success") << a.Log();

    // Both sessions on streams, each side's stream known to the other: B's answer to A's first
    // stream command came back on B's stream, through the router's relay of the session.
    ASSERT_TRUE(RecordShows(a.Record(), " CC=4 CT=" + std::to_string(kStreamCommandType) + " ")) << logs();
    const std::string linkA = SessionLinkOf(FileText(router.Log()), idA);
    const std::string linkB = SessionLinkOf(FileText(router.Log()), idB);
    ASSERT_FALSE(linkA.empty() || linkB.empty()) << logs();
    for (const std::string& link : {linkA, linkB})
        ASSERT_TRUE(RouterLogShows(router, "link " + link + " received CMD_MEETING_CONTROL")) << logs();

    // The router asks both sides for a UDP link; each gets a supportive UDP carrier to it.
    ASSERT_TRUE(router.Signal(SIGRTMIN + 6)) << logs();
    for (const std::string& link : {linkA, linkB})
        ASSERT_TRUE(RouterLogShows(router, "udp link " + link + ": client acknowledged")) << logs();
    for (SessionProgram* side : {&a, &b})
        ASSERT_TRUE(side->Program().WaitForLog("UdpToRouter carrier made, activator Supportive")) << logs();

    if (leg == Leg::Delayed)
        ASSERT_NO_FATAL_FAILURE(SignalAndSettle(router, SIGRTMIN + 2)) << logs();
    if (leg == Leg::Silent) {
        // Both sides give the link up; what follows goes over TCP.
        ASSERT_TRUE(router.Signal(SIGRTMIN + 4)) << logs();
        for (SessionProgram* side : {&a, &b})
            ASSERT_TRUE(side->Program().WaitForLog(kHeartbeatLost)) << logs();
    }

    // The numbered run, and B's answers to it.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(a.Gui().Pid(), SIGUSR1), 0);
    ASSERT_TRUE(ShowsAllNumbered(b.Record())) << FileText(b.Record()) << logs();
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(ShowsAllNumbered(a.Record())) << FileText(a.Record()) << logs();
    ExpectRunInOrder(b.Record());
    ExpectRunInOrder(a.Record());

    if (leg == Leg::Delayed) {
        // Every datagram to B waited out the router's delay, so the run cannot have been quicker.
        EXPECT_GE(arrived - sent, std::chrono::milliseconds(500));
        ASSERT_NO_FATAL_FAILURE(SignalAndSettle(router, SIGRTMIN + 3)) << logs();
        // The delay holds the burst in flight: B's carrier at the router reports congestion and
        // then its end, and B hears of it on its session link.
        const auto notices = [&] { return RecordLines(router.Log(), "link " + linkB + ": congestion notice, state"); };
        ASSERT_TRUE(Eventually([&] { return notices().size() >= 2; }, ProgramProcess::kWaitLimit)) << logs();
        EXPECT_NE(notices()[0].find("state 1,"), std::string::npos) << logs();
        EXPECT_NE(notices()[1].find("state 2,"), std::string::npos) << logs();
        EXPECT_TRUE(Eventually([&] { return Count(b.Log(), "ReceivedCmdCongestionControl") > 0; },
                               ProgramProcess::kWaitLimit))
            << logs();
    }
    if (leg == Leg::Silent)
        for (SessionProgram* side : {&a, &b})
            EXPECT_EQ(Count(FileText(side->Program().LogFile()), kHeartbeatLost), 1u) << logs();
    if (leg != Leg::Impaired) {
        StopAll(peers, a, b);
        return;
    }

    // The router's relays dropped, duplicated and reordered datagrams on their way to the clients,
    // and the run went to each as stream packets over UDP.
    ASSERT_TRUE(router.Signal(SIGRTMIN + 7)) << logs();
    ASSERT_TRUE(RouterLogShows(router, "udp counters:")) << logs();
    const std::vector<std::string> counters = rdtest::RecordLines(router.Log(), "udp counters:");
    ASSERT_FALSE(counters.empty());
    std::cout << counters.back() << std::endl;
    const std::string toClient = counters.back().substr(counters.back().find("to client"));
    EXPECT_GT(CounterAfter(toClient, "dropped"), 0) << counters.back();
    EXPECT_GT(CounterAfter(toClient, "duplicated"), 0) << counters.back();
    EXPECT_GT(CounterAfter(toClient, "reordered"), 0) << counters.back();
    // Every stream packet the router took from one side once both links carried went down the
    // other's UDP link.
    const std::string routerLog = FileText(router.Log());
    const std::string linked = routerLog.substr(
        std::max(routerLog.find("udp link " + linkA + ": client acknowledged"),
                 routerLog.find("udp link " + linkB + ": client acknowledged")));
    for (const auto& [from, to] : {std::pair{linkA, linkB}, std::pair{linkB, linkA}}) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(counters.back(), found,
                                      std::regex("link " + to + " sent [0-9]+ commands over udp, ([0-9]+) stream")))
            << counters.back();
        const long overUdp = std::stol(found[1].str());
        EXPECT_GT(overUdp, 0) << counters.back();
        EXPECT_EQ(overUdp, long(Count(linked, "link " + from + " received CMD_DATA_STREAM (107)")))
            << counters.back() << "\n" << linked;
    }
    for (SessionProgram* side : {&a, &b}) {
        EXPECT_FALSE(side->Program().FindInLog("Lost UDP heartbeat!")) << side->Log();
        EXPECT_FALSE(side->Program().FindInLog("OutgoingRDCommand(): error")) << side->Log();
    }

    StopAll(peers, a, b);
}

void InNamespace(Leg leg)
{
    rdtest::RunInOwnNetworkNamespace(
        [leg](rdtest::NetworkNamespace& ns) { NumberedStreamCommandsCrossTheUdpLegs(ns, leg); });
}

TEST(UdpToRouterStreamTest, NumberedStreamCommandsCrossTheImpairedUdpLegsOnceAndInOrder)
{
    InNamespace(Leg::Impaired);
}

TEST(UdpToRouterStreamTest, NumberedStreamCommandsArriveOnceAndInOrderThroughA500msRouterDelay)
{
    InNamespace(Leg::Delayed);
}

TEST(UdpToRouterStreamTest, WhenTheRouterStopsAnsweringUdpBothLoseTheHeartbeatOnceAndTheRunGoesOverTcp)
{
    InNamespace(Leg::Silent);
}

} // namespace
} // namespace udptorouterstreamtest

#endif
