// Hole punching between two built programs behind two NATs. A in hostA and B in hostB go online
// through natA and natB to the fake master and the fake router in the wan, where the two ping
// servers listen, and A's GUI stand-in opens a session to B through the router. A's side then tries
// to move the session onto UDP. Behind two plain masquerades the attempt succeeds: each side learns
// the public address its NAT gives it, the punches get through both NATs, both directions pass the
// path tests with datagrams of up to 1008 bytes, and the punched connection becomes each side's
// UDP carrier, which the session switches to: the partner commands go on over it, past the router.
// Behind an endpoint-dependent natB no punch can get through: the attempt fails once,
// within its time-out, and nothing of it is sent afterwards. A sender of the test in the wan that
// aims a connectivity answer, a punch and a flow at A's public mapping (natA is opened to it) moves
// neither side to the address those name, and A drops each with a line. In every run the session
// goes on.
#include "app/NatWanServers.h"
#include "app/RoutedPrograms.h"
#include "core/CCommand.h"
#include "support/LogLineTime.h"
#include "support/Ipv4SocketAddress.h"
#include "support/FakeUdpPing.h"
#include "support/NatTopology.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace holepunchnatendtoendtest {
namespace {

using rdasiolib::UdpFlowMessage;
using rdasiolib::UdpPingPacket;
using rdtest::FakeUdpPing;
using rdtest::NatTopology;
using rdtest::SessionProgram;

// The sender of the test in the wan, and the address its datagrams name: a socket of the test
// listens there, and whatever reaches it went where it should not.
constexpr const char* kStranger = "198.18.0.99";
constexpr uint16_t kStrangerPort = 7000;
constexpr const char* kDecoy = "198.18.0.66";
constexpr uint16_t kDecoyPort = 6666;

constexpr uint32_t kSession = 434343;
constexpr uint8_t kPartnerCommandType = 6;
const std::string kPartnerCommand = " CC=4 CT=6 ";
const std::string kSessionEnd = " CC=2 CT=4 ";

constexpr const char* kSucceeded = "create udp connection was successful";
constexpr const char* kCarrierMade = "UdpToPartner carrier made, activator ";
constexpr const char* kUdpActive = "Activating UDP carrier";
// What the router sees of an encrypted session command.
constexpr const char* kRoutedData = "received CMD_DATA4";
constexpr const char* kFailed = "create udp connection was not successful";
// Every line of either hole-punching machine starts so.
constexpr const char* kMachineLine = "UDP: ";
constexpr std::chrono::seconds kEstablishTimeout{30};
// Longer than the 4 seconds between the heartbeats of a UDP carrier.
constexpr std::chrono::seconds kQuietWait{5};

// A UDP socket of the namespace it was made in.
class WanSocket {
public:
    WanSocket(const std::string& address, uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in at = Address(address, port);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~WanSocket() { ::close(m_fd); }
    WanSocket(const WanSocket&) = delete;
    WanSocket& operator=(const WanSocket&) = delete;

    bool Bound() const { return m_bound; }
    // In both framings: the receiver reads the one its connection uses and drops the other unread.
    void Send(const std::string& address, uint16_t port, const rdhelper::CCommand& command) const
    {
        const sockaddr_in to = Address(address, port);
        for (const FakeUdpPing::Framing framing : {FakeUdpPing::Framing::Plain, FakeUdpPing::Framing::LossControl}) {
            const std::vector<uint8_t> bytes = FakeUdpPing::Datagram(command, framing);
            ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    // The datagrams that arrived so far.
    int Received() const
    {
        int count = 0;
        char bytes[2048];
        while (::recv(m_fd, bytes, sizeof bytes, 0) >= 0)
            ++count;
        return count;
    }

private:
    static sockaddr_in Address(const std::string& address, uint16_t port)
    {
        return rdtest::Ipv4SocketAddress(address, port);
    }

    int m_fd = -1;
    bool m_bound = false;
};

using WanServers = rdtest::NatWanServers;

std::vector<std::string> OnlineArguments(uint16_t masterPort) { return WanServers::OnlineArguments(masterPort); }

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}


// The first line of the log that holds the text.
std::string LineWith(const rdtest::ProgramProcess& program, const std::string& text)
{
    for (const std::string& line : program.LogLines())
        if (line.find(text) != std::string::npos)
            return line;
    return {};
}

// A and B in their hosts, A's session to B through the router, and the GUI stand-ins of both: B's
// records and echoes, A's asks for the session with a partner command.
class Partners {
public:
    // `extraA` goes to A's arguments.
    Partners(NatTopology& nat, uint16_t masterPort, const std::vector<std::string>& extraA = {}) : m_nat(nat)
    {
        std::vector<std::string> argumentsA = OnlineArguments(masterPort);
        argumentsA.insert(argumentsA.end(), extraA.begin(), extraA.end());
        m_a = nat.HostA().Run([&] { return std::make_unique<SessionProgram>(argumentsA); });
        m_b = nat.HostB().Run([&] { return std::make_unique<SessionProgram>(OnlineArguments(masterPort)); });
    }
    ~Partners()
    {
        m_nat.HostA().Run([&] { m_a.reset(); });
        m_nat.HostB().Run([&] { m_b.reset(); });
    }
    Partners(const Partners&) = delete;
    Partners& operator=(const Partners&) = delete;

    SessionProgram& A() { return *m_a; }
    SessionProgram& B() { return *m_b; }
    std::string Logs() const { return "A:\n" + m_a->Log() + "\n----\nB:\n" + m_b->Log(); }

    // Both go online, and A's session to B is answered "Success" and carries the partner command
    // both ways.
    void Connect()
    {
        ASSERT_TRUE(rdtest::RoutedOnline(*m_a)) << m_a->Program().Output() << Logs();
        ASSERT_TRUE(rdtest::RoutedOnline(*m_b)) << m_b->Program().Output() << Logs();
        const std::string idB = std::to_string(m_b->Program().ComputerId());
        ASSERT_TRUE(m_nat.HostB().Run([&] { return m_b->StartRecordingGui({"--echo", "1"}); })) << Logs();
        ASSERT_TRUE(m_nat.HostA().Run([&] {
            return m_a->StartConnectingGui(idB, {"--session", std::to_string(kSession), "--partner-command",
                                                 std::to_string(kPartnerCommandType)});
        })) << Logs();
        ASSERT_TRUE(m_a->WaitForAnswer()) << m_a->Gui().Output() << Logs();
        ASSERT_EQ(m_a->Answer(), "Success") << Logs();
        ASSERT_NO_FATAL_FAILURE(ExpectPartnerCommands(1));
    }

    // Each side's attempt ended once, with `end`, within its time-out: each machine writes its
    // first line as it starts (B's on A's first flow).
    void ExpectAttemptsEnded(const char* end)
    {
        const char* other = std::string(end) == kSucceeded ? kFailed : kSucceeded;
        for (SessionProgram* side : {m_a.get(), m_b.get()}) {
            ASSERT_TRUE(side->Program().WaitForLog(end)) << Logs();
            const std::string log = side->Log();
            EXPECT_EQ(Count(log, end), 1u) << Logs();
            EXPECT_EQ(Count(log, other), 0u) << Logs();
        }
        // Each side's attempt is timed from its own machine's first line; the slack is for timers
        // that a busy machine runs late.
        for (SessionProgram* side : {m_a.get(), m_b.get()}) {
            const auto started = rdtest::TimeOfLogLine(LineWith(side->Program(), kMachineLine));
            ASSERT_TRUE(started) << Logs();
            const auto ended = rdtest::TimeOfLogLine(LineWith(side->Program(), end));
            ASSERT_TRUE(ended) << Logs();
            EXPECT_LE(*ended - *started, kEstablishTimeout + std::chrono::seconds(5)) << Logs();
        }
    }

    // Once both attempts have ended, no NAT sends on another datagram of theirs.
    void ExpectQuietAfterwards()
    {
        const long a = NatTopology::UdpSentToWan(m_nat.NatA());
        const long b = NatTopology::UdpSentToWan(m_nat.NatB());
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        std::this_thread::sleep_for(kQuietWait);
        EXPECT_EQ(NatTopology::UdpSentToWan(m_nat.NatA()), a) << Logs();
        EXPECT_EQ(NatTopology::UdpSentToWan(m_nat.NatB()), b) << Logs();
    }

    // The session still carries: A's GUI sends its partner command once more (on
    // SIGUSR1), it reaches B's GUI and B's echo comes back; neither GUI heard of an end.
    void ExpectSessionCarries()
    {
        ASSERT_EQ(::kill(m_a->Gui().Pid(), SIGUSR1), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectPartnerCommands(2));
        for (SessionProgram* side : {m_a.get(), m_b.get()})
            EXPECT_TRUE(rdtest::RecordLines(side->Record(), kSessionEnd).empty()) << rdtest::FileText(side->Record());
    }

private:
    void ExpectPartnerCommands(std::size_t count)
    {
        for (SessionProgram* side : {m_b.get(), m_a.get()})
            ASSERT_TRUE(rdtest::Eventually(
                [&] { return rdtest::RecordLines(side->Record(), kPartnerCommand).size() >= count; },
                rdtest::ProgramProcess::kWaitLimit))
                << rdtest::FileText(side->Record()) << Logs();
    }

    NatTopology& m_nat;
    std::unique_ptr<SessionProgram> m_a;
    std::unique_ptr<SessionProgram> m_b;
};

void SucceedsBehindTwoMasquerades(rdtest::NetworkNamespace& space)
{
    NatTopology nat(space);
    if (!nat.BuildOrEnd())
        return;
    WanServers wan;
    Partners partners(nat, wan.master.Port());
    ASSERT_NO_FATAL_FAILURE(partners.Connect());
    ASSERT_NO_FATAL_FAILURE(partners.ExpectAttemptsEnded(kSucceeded));

    SessionProgram& a = partners.A();
    SessionProgram& b = partners.B();
    const uint16_t portA = wan.SeenPort(0, a.Program().ComputerId());
    const uint16_t portB = wan.SeenPort(0, b.Program().ComputerId());
    ASSERT_NE(portA, 0) << partners.Logs();
    ASSERT_NE(portB, 0) << partners.Logs();
    // A plain masquerade keeps the port, whichever server looks.
    EXPECT_EQ(wan.SeenPort(1, a.Program().ComputerId()), portA);
    EXPECT_EQ(wan.SeenPort(1, b.Program().ComputerId()), portB);
    const std::string publicA = std::string(NatTopology::kNatA) + ":" + std::to_string(portA);
    const std::string publicB = std::string(NatTopology::kNatB) + ":" + std::to_string(portB);

    // Each side took the public address its ping servers saw, punched, was punched from the
    // partner's public address, and answered both path tests of the partner.
    for (auto [side, own, partner] : {std::tuple{&a, publicA, publicB}, std::tuple{&b, publicB, publicA}}) {
        const std::string log = side->Log();
        const std::string address = own.substr(0, own.find(':'));
        const std::string port = own.substr(own.find(':') + 1);
        EXPECT_NE(log.find("connectivity: a=" + address + " p=" + port + ": ("), std::string::npos) << partners.Logs();
        EXPECT_NE(log.find("SendUDPPunches"), std::string::npos) << partners.Logs();
        EXPECT_NE(log.find("punch received a=" + partner + ": ("), std::string::npos) << partners.Logs();
        EXPECT_NE(log.find("send UDPFLOW_PUNCHRECEIVED"), std::string::npos) << partners.Logs();
        for (const char* size : {"448", "1008"})
            EXPECT_NE(log.find("send UDPFLOW_MTUTESTRECEIVED (size = " + std::string(size) + ")"), std::string::npos)
                << size << "\n"
                << partners.Logs();
    }
    // The side that opened the session knows both directions work and announces the switch; each
    // side makes the path its UDP carrier, the announced side asks for the switch and the other
    // agrees.
    EXPECT_NE(a.Log().find("send/receive possible"), std::string::npos) << partners.Logs();
    for (auto [side, activator, sent, processed] :
         {std::tuple{&a, "Default", "SendCarrierSwitch: state=2, carrier=2",
                     "ProcessCarrierSwitch: state=1, carrier=2"},
          std::tuple{&b, "RequestSwitch", "SendCarrierSwitch: state=1, carrier=2",
                     "ProcessCarrierSwitch: state=2, carrier=2"}}) {
        ASSERT_TRUE(side->Program().WaitForLog(kUdpActive)) << partners.Logs();
        const std::string log = side->Log();
        EXPECT_EQ(Count(log, kCarrierMade + std::string(activator)), 1u) << activator << "\n" << partners.Logs();
        EXPECT_EQ(Count(log, kCarrierMade), 1u) << partners.Logs();
        EXPECT_NE(log.find(sent), std::string::npos) << partners.Logs();
        EXPECT_NE(log.find(processed), std::string::npos) << partners.Logs();
    }

    // The partner command and its echo now pass the router by: it relays no further session data.
    const std::size_t routed = Count(rdtest::FileText(wan.router.Log()), kRoutedData);
    ASSERT_NO_FATAL_FAILURE(partners.ExpectSessionCarries());
    EXPECT_EQ(Count(rdtest::FileText(wan.router.Log()), kRoutedData), routed) << rdtest::FileText(wan.router.Log());
    for (SessionProgram* side : {&a, &b})
        EXPECT_EQ(side->Log().find("Lost UDP heartbeat"), std::string::npos) << partners.Logs();
}

TEST(HolePunchNatEndToEndTest, TwoProgramsBehindPlainMasqueradesPunchThroughAndMoveTheSessionOntoUdp)
{
    rdtest::RunInOwnNetworkNamespace(SucceedsBehindTwoMasquerades);
}

void FailsBehindAnEndpointDependentNat(rdtest::NetworkNamespace& space)
{
    NatTopology nat(space, NatTopology::Mapping::EndpointDependent);
    if (!nat.BuildOrEnd())
        return;
    WanServers wan;
    Partners partners(nat, wan.master.Port());
    ASSERT_NO_FATAL_FAILURE(partners.Connect());
    ASSERT_NO_FATAL_FAILURE(partners.ExpectAttemptsEnded(kFailed));
    // natB gave B's socket another port for each ping server; both sides punched, and no punch got
    // through.
    const uint32_t idB = partners.B().Program().ComputerId();
    EXPECT_NE(wan.SeenPort(0, idB), wan.SeenPort(1, idB));
    for (SessionProgram* side : {&partners.A(), &partners.B()}) {
        EXPECT_NE(side->Log().find("SendUDPPunches"), std::string::npos) << partners.Logs();
        EXPECT_EQ(side->Log().find("punch received"), std::string::npos) << partners.Logs();
    }
    ASSERT_NO_FATAL_FAILURE(partners.ExpectQuietAfterwards());
    ASSERT_NO_FATAL_FAILURE(partners.ExpectSessionCarries());
}

TEST(HolePunchNatEndToEndTest, BehindAnEndpointDependentNatTheAttemptFailsOnceAndTheRoutedSessionGoesOn)
{
    rdtest::RunInOwnNetworkNamespace(FailsBehindAnEndpointDependentNat);
}

// What the stranger aims at A's public mapping: a connectivity answer, a punch and a punch report,
// each naming the decoy.
std::vector<rdhelper::CCommand> StrangersDatagrams()
{
    const uint16_t decoyPort[] = {kDecoyPort};
    UdpPingPacket answer(UdpPingPacket::kConnectivityAnswer);
    answer.SetAddressText(kDecoy);
    answer.SetPorts(decoyPort);
    UdpPingPacket punch(UdpPingPacket::kPunch);
    punch.SetAddressText(kDecoy);
    punch.SetFirstPort(kDecoyPort);
    UdpFlowMessage report(UdpFlowMessage::UDPFLOW_PUNCHRECEIVED);
    report.SetAddressText(kDecoy);
    report.SetFirstPort(kDecoyPort);
    return {answer.ToCommand(), punch.ToCommand(), report.ToCommand()};
}

void IgnoresAStrangerInTheWan(rdtest::NetworkNamespace& space)
{
    NatTopology nat(space);
    if (!nat.BuildOrEnd())
        return;
    ASSERT_TRUE(space.Ip("addr add " + std::string(kStranger) + "/24 dev br0"));
    ASSERT_TRUE(space.Ip("addr add " + std::string(kDecoy) + "/24 dev br0"));
    ASSERT_TRUE(NatTopology::OpenTo(nat.NatA(), NatTopology::kHostA, kStranger));
    const WanSocket stranger(kStranger, kStrangerPort);
    const WanSocket decoy(kDecoy, kDecoyPort);
    ASSERT_TRUE(stranger.Bound() && decoy.Bound());

    // With the ping servers silent, each side waits for an answer before it asks the master: the
    // stranger's answer comes within that wait. A logs what it drops.
    WanServers wan;
    wan.Silence();
    Partners partners(nat, wan.master.Port(), {"-Log_Level", "70"});
    ASSERT_NO_FATAL_FAILURE(partners.Connect());
    SessionProgram& a = partners.A();
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(rdtest::Eventually([&] { return wan.SeenPort(0, idA) != 0; }, rdtest::ProgramProcess::kWaitLimit))
        << partners.Logs();
    const uint16_t portA = wan.SeenPort(0, idA);
    for (const rdhelper::CCommand& datagram : StrangersDatagrams())
        stranger.Send(NatTopology::kNatA, portA, datagram);

    ASSERT_NO_FATAL_FAILURE(partners.ExpectAttemptsEnded(kSucceeded));
    // A waited out the ping servers and took the master's answer, which is what they saw.
    EXPECT_NE(a.Log().find("timeout waiting for ping response"), std::string::npos) << partners.Logs();
    EXPECT_NE(a.Log().find("connectivity: a=" + std::string(NatTopology::kNatA) + " p=" + std::to_string(portA) + ": ("),
              std::string::npos)
        << partners.Logs();
    for (SessionProgram* side : {&a, &partners.B()})
        EXPECT_EQ(side->Log().find("connectivity: a=" + std::string(kDecoy)), std::string::npos) << partners.Logs();
    // Each of the stranger's datagrams was dropped as such.
    const std::string from = std::string(kStranger) + ":" + std::to_string(kStrangerPort);
    const std::string decoyAt = std::string(kDecoy) + ":" + std::to_string(kDecoyPort);
    for (const std::string& dropped :
         {"UHP.HandlePing: connectivity answer from " + from + " dropped",
          "UHP.HandlePunch: punch from " + from + " at " + decoyAt + " dropped",
          "UHP.DispatchCmd: ccmd type 97 from " + from + " dropped"})
        EXPECT_EQ(Count(a.Log(), dropped), 1u) << dropped << "\n" << partners.Logs();

    // The punched path is a carrier now and stays busy: the decoy is looked at after the wait for
    // quiet would have ended.
    std::this_thread::sleep_for(kQuietWait);
    // Nothing went to the decoy: neither side published it, punched it, or sent its path tests there.
    EXPECT_EQ(decoy.Received(), 0) << partners.Logs();
    ASSERT_NO_FATAL_FAILURE(partners.ExpectSessionCarries());
}

TEST(HolePunchNatEndToEndTest, AStrangerInTheWanMovesNeitherSideToTheAddressItNames)
{
    rdtest::RunInOwnNetworkNamespace(IgnoresAStrangerInTheWan);
}

} // namespace
} // namespace holepunchnatendtoendtest

#endif
