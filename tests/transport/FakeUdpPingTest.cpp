// The ping servers and the master's connectivity answer that the hole-punching tests run against:
// what a client's master ping gets back, what the servers record, and what the master answers
// from it, in this process and as programs of their own.
#include "support/FakeUdpPing.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/TextConversion.h"
#include "support/FakeMaster.h"
#include "support/FakeMasterProcess.h"
#include "support/MasterTestSetup.h"
#include "support/NetworkNamespace.h"
#include "support/PortFileProcess.h"
#include "support/ScratchFolder.h"
#include "transport/CMasterConnectorAsio.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/UdpPingPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::UdpPingPacket;
using rdtest::FakeUdpPing;
using Rondelmark_ClientFunctions::CMasterConnector;
using Connectivity = rdhelper::rdudp::UdpConnectivity;

// What came back to a client: the sender and the record.
struct PingReply {
    std::string from;
    uint16_t fromPort = 0;
    UdpPingPacket record;
};

// A client's UDP socket on 127.0.0.1.
class PingClient {
public:
    PingClient()
    {
        m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Socket, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&at), &length);
        m_Port = ntohs(at.sin_port);
    }
    ~PingClient() { ::close(m_Socket); }
    uint16_t Port() const { return m_Port; }

    void Send(const std::string& address, uint16_t port, const std::vector<uint8_t>& datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        ::sendto(m_Socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Ping(const std::string& address, uint16_t port, uint8_t kind, uint32_t senderId, uint32_t connection) const
    {
        UdpPingPacket ping(kind);
        ping.SetConnectivityFlags(UdpPingPacket::kMasterPingFlags);
        ping.SetSenderId(senderId);
        ping.SetConnectionIdentifier(connection);
        Send(address, port, FakeUdpPing::Datagram(ping.ToCommand()));
    }
    // The next answer, within a generous limit against a hang.
    std::optional<PingReply> Receive() const
    {
        pollfd watched{m_Socket, POLLIN, 0};
        if (::poll(&watched, 1, 20000) != 1)
            return std::nullopt;
        uint8_t bytes[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_Socket, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
        const auto command = got > 0 ? FakeUdpPing::CommandOf(bytes, std::size_t(got)) : std::nullopt;
        const auto record = command ? UdpPingPacket::FromCommand(*command) : std::nullopt;
        if (!record)
            return std::nullopt;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return PingReply{text, ntohs(from.sin_port), *record};
    }

private:
    int m_Socket = -1;
    uint16_t m_Port = 0;
};

// Sender, address and ports of an answer, and its fields.
std::string ReplySummary(const std::optional<PingReply>& reply)
{
    if (!reply)
        return "none";
    const UdpPingPacket& r = reply->record;
    std::string text = reply->from + ":" + std::to_string(reply->fromPort) + " kind " + std::to_string(r.GetKind()) +
                       " a=" + r.GetAddressText();
    for (const uint16_t port : r.GetPorts())
        if (port != 0)
            text += " p=" + std::to_string(port);
    return text + " flags " + std::to_string(r.GetConnectivityFlags()) + " bytes " +
           std::to_string(r.GetConnectivityByte1()) + "/" + std::to_string(r.GetConnectivityByte2()) + " value " +
           std::to_string(r.GetConnectivityValue());
}

std::string AnsweredTo(const PingClient& client, uint16_t fields = 0)
{
    return "kind 3 a=127.0.0.1 p=" + std::to_string(client.Port()) + " flags " + std::to_string(fields);
}

// Both servers at the fixed port on their own loopback addresses, in a namespace of the test's own
// (the port is the same for every test): each master ping is answered with the sender's address
// and port, recorded whatever the mode, and only master pings count.
TEST(FakeUdpPing, AnswersMasterPingsWithWhatItSawAndRecordsEveryOne)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& space) {
        if (!space.Ip("link set lo up"))
            return space.Skip("no loopback in the namespace");
        FakeUdpPing first("127.0.0.2");
        FakeUdpPing second("127.0.0.3", FakeUdpPing::kPort, "127.0.0.4");
        second.SetAnswerFields({0x8001, 7, 9, 513});
        const PingClient client;

        client.Ping("127.0.0.2", FakeUdpPing::kPort, UdpPingPacket::kMasterPing1, 4242, 17);
        EXPECT_EQ(ReplySummary(client.Receive()), "127.0.0.2:5938 " + AnsweredTo(client) + " bytes 0/0 value 0");
        client.Ping("127.0.0.3", FakeUdpPing::kPort, UdpPingPacket::kMasterPing2, 4242, 17);
        EXPECT_EQ(ReplySummary(client.Receive()), "127.0.0.3:5938 " + AnsweredTo(client, 0x8001) + " bytes 7/9 value 513");

        // Silent: recorded, not answered; the next answer is the one to the ping after it.
        second.SetMode(FakeUdpPing::Mode::Silent);
        client.Ping("127.0.0.3", FakeUdpPing::kPort, UdpPingPacket::kMasterPing2, 4242, 18);
        ASSERT_TRUE(second.WaitForSightings(2));
        second.SetMode(FakeUdpPing::Mode::AnswerFromOther);
        client.Ping("127.0.0.3", FakeUdpPing::kPort, UdpPingPacket::kMasterPing2, 4242, 19);
        EXPECT_EQ(ReplySummary(client.Receive()), "127.0.0.4:5938 " + AnsweredTo(client, 0x8001) + " bytes 7/9 value 513");

        // A punch, a short record and bytes that hold no command are no master pings.
        client.Ping("127.0.0.2", FakeUdpPing::kPort, UdpPingPacket::kPunch, 4242, 20);
        rdhelper::CCommand shortPing(rdhelper::CMD_UDPPING, std::vector<uint8_t>(79).data(), 79);
        client.Send("127.0.0.2", FakeUdpPing::kPort, FakeUdpPing::Datagram(shortPing));
        client.Send("127.0.0.2", FakeUdpPing::kPort, {0, 0, 0, 1, 2, 3});
        EXPECT_TRUE(rdtest::Eventually([&] { return first.Ignored() == 3; }));

        const uint16_t port = client.Port();
        EXPECT_EQ(first.Sightings(), (std::vector<FakeUdpPing::Sighting>{{1, 4242, 17, "127.0.0.1", port}}));
        EXPECT_EQ(second.Sightings(), (std::vector<FakeUdpPing::Sighting>{{2, 4242, 17, "127.0.0.1", port},
                                                                           {2, 4242, 18, "127.0.0.1", port},
                                                                           {2, 4242, 19, "127.0.0.1", port}}));
    });
}

TEST(FakeUdpPing, SightingLinesRoundTripAndBadLinesAreRefused)
{
    const FakeUdpPing::Sighting seen{2, 300000001, 4000000000u, "198.18.0.10", 40001};
    EXPECT_EQ(FakeUdpPing::ToLine(seen), "2 300000001 4000000000 198.18.0.10 40001");
    EXPECT_EQ(FakeUdpPing::FromLine(FakeUdpPing::ToLine(seen)), seen);
    for (const char* bad : {"", "2 1 2 1.2.3.4", "256 1 2 1.2.3.4 5", "2 1 2 1.2.3.4 65536", "x 1 2 a 5"})
        EXPECT_EQ(FakeUdpPing::FromLine(bad), std::nullopt) << bad;
}

class MasterConnectivity : public ::testing::Test {
protected:
    MasterConnectivity() { world.SetClientID(4242); }

    Connectivity Ask(uint32_t thread)
    {
        rdtest::Answers<Connectivity> answers;
        CMasterConnector::GetUDPConnectivity(4242, thread, answers.Callback(), rdasiolib::ConnectionTables::Tcp,
                                             std::nullopt);
        EXPECT_TRUE(answers.WaitForFirst());
        EXPECT_TRUE(world.LinkEnded(m_Links++));
        return answers.Count() ? answers.First() : Connectivity{};
    }
    // Result, address, the ports up to the first 0, and the further values.
    static std::string ConnectivityView(const Connectivity& c)
    {
        std::string text = std::to_string(c.notAvailable) + " a=" + c.address;
        for (const uint16_t port : c.ports) {
            if (port == 0)
                break;
            text += " p=" + std::to_string(port);
        }
        return text + " " + std::to_string(c.segment1Value1) + "/" + std::to_string(c.segment1Value2) + "/" +
               std::to_string(c.segment1Value3) + "/" + std::to_string(c.segment2Value);
    }

    rdtest::MasterTestSetup world;
    std::size_t m_Links = 0;
};

// The product's own request and reader against the fake: the ports each server saw for that
// connection, once each, and UNKNOWN for a connection no server saw; a test's answer overrides.
TEST_F(MasterConnectivity, AnswersWithWhatThePingServersSawOrTheTestsAnswer)
{
    FakeUdpPing first("127.0.0.1", 0);
    FakeUdpPing second("127.0.0.1", 0);
    world.master.AnswerUdpConnectivityFrom([&] {
        std::vector<FakeUdpPing::Sighting> all = first.Sightings();
        for (const auto& seen : second.Sightings())
            all.push_back(seen);
        return all;
    });
    const PingClient near;
    const PingClient far;
    first.SetMode(FakeUdpPing::Mode::Silent);
    second.SetMode(FakeUdpPing::Mode::Silent);
    near.Ping("127.0.0.1", first.Port(), UdpPingPacket::kMasterPing1, 4242, 17);
    far.Ping("127.0.0.1", second.Port(), UdpPingPacket::kMasterPing2, 4242, 17);
    near.Ping("127.0.0.1", second.Port(), UdpPingPacket::kMasterPing2, 4242, 17);
    far.Ping("127.0.0.1", first.Port(), UdpPingPacket::kMasterPing1, 9999, 17);
    ASSERT_TRUE(first.WaitForSightings(2));
    ASSERT_TRUE(second.WaitForSightings(2));

    const std::string ports = " p=" + std::to_string(near.Port()) + " p=" + std::to_string(far.Port());
    EXPECT_EQ(ConnectivityView(Ask(17)), "0 a=127.0.0.1" + ports + " 0/0/0/0");
    EXPECT_EQ(ConnectivityView(Ask(18)), "1 a= 0/0/0/0");

    world.master.SetFunctionAnswer(
        "GetUDPConnectivity", "0@" + rdtest::FakeMaster::UdpConnectivityText("198.18.0.10", {40001, 40002}, {3, 1, 2, 77}));
    EXPECT_EQ(ConnectivityView(Ask(17)), "0 a=198.18.0.10 p=40001 p=40002 1/2/77/3");
    const auto requests = world.master.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Param("f") + " " + requests[0].Param("clientid") + "/" + requests[0].Param("threadid"),
              "GetUDPConnectivity 4242/17");
}

TEST_F(MasterConnectivity, LoginsNameThePingServers)
{
    using Rondelmark_ClientFunctions::CMasterConnectorAsio;
    world.master.AddMachine(4242, rdtest::MasterTestSetup::kClientIC);
    world.master.SetRouter("127.0.0.1:5938");
    const auto login = [&] {
        rdtest::Answers<CMasterConnectorAsio::LoginUserResponse> answers;
        CMasterConnectorAsio::LoginUser(answers.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt);
        EXPECT_TRUE(answers.WaitForFirst());
        EXPECT_TRUE(world.LinkEnded(m_Links++));
        const auto answer = answers.First();
        return rdhelper::WStringToUtf8(answer.udpPingDestination1 + L"," + answer.udpPingDestination2);
    };
    EXPECT_EQ(login(), "127.0.0.2,127.0.0.3");
    world.master.SetUdpPingServers("198.18.0.2", "198.18.0.3");
    EXPECT_EQ(login(), "198.18.0.2,198.18.0.3");
}

// Both as programs: the ping server hands what it saw to the master through its file, and the
// product's request to the master's process gets it back.
TEST_F(MasterConnectivity, ProgramsHandSightingsOn)
{
    rdtest::ScratchFolder folder;
    const std::string seen = (folder.Path() / "seen").string();
    class PingProcess : public rdtest::PortFileProcess {
    public:
        explicit PingProcess(std::vector<std::string> arguments)
        {
            Start(RD_FAKE_UDP_PING_PATH, std::move(arguments), "UDP ping server");
        }
    };
    const PingProcess ping({"--address", "127.0.0.1", "--port", "0", "--seen", seen, "--fields", "0:5:6:7"});
    const rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH, {"--udp-seen", seen});
    world.settings->SetProperty(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort, int32_t(master.Port()),
                                false, rdhelper::ChangedByLogic);

    const PingClient client;
    client.Ping("127.0.0.1", ping.Port(), UdpPingPacket::kMasterPing1, 4242, 21);
    const std::optional<PingReply> reply = client.Receive();
    EXPECT_EQ(ReplySummary(reply), "127.0.0.1:" + std::to_string(ping.Port()) + " " + AnsweredTo(client) + " bytes 5/6 value 7");

    rdtest::Answers<Connectivity> answers;
    CMasterConnector::GetUDPConnectivity(4242, 21, answers.Callback(), rdasiolib::ConnectionTables::Tcp, std::nullopt);
    ASSERT_TRUE(answers.WaitForFirst());
    EXPECT_EQ(ConnectivityView(answers.First()), "0 a=127.0.0.1 p=" + std::to_string(client.Port()) + " 0/0/0/0");
}

// The program's signals: SIGHUP answers from the other address, SIGUSR2 from its own again.
// Each ping is answered, so the test pings until the change shows.
TEST(FakeUdpPing, ProgramAnswersFromTheOtherAddressWhenTold)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& space) {
        if (!space.Ip("link set lo up"))
            return space.Skip("no loopback in the namespace");
        class PingProcess : public rdtest::PortFileProcess {
        public:
            PingProcess()
            {
                Start(RD_FAKE_UDP_PING_PATH, {"--address", "127.0.0.2", "--other", "127.0.0.4"}, "UDP ping server");
            }
        };
        const PingProcess ping;
        const PingClient client;
        const auto answeredFrom = [&](const std::string& address) {
            for (uint32_t connection = 1; connection < 1000; ++connection) {
                client.Ping("127.0.0.2", FakeUdpPing::kPort, UdpPingPacket::kMasterPing1, 4242, connection);
                const std::optional<PingReply> reply = client.Receive();
                if (!reply)
                    return false;
                if (reply->from == address)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(answeredFrom("127.0.0.2"));
        ASSERT_TRUE(ping.Signal(SIGHUP));
        EXPECT_TRUE(answeredFrom("127.0.0.4"));
        ASSERT_TRUE(ping.Signal(SIGUSR2));
        EXPECT_TRUE(answeredFrom("127.0.0.2"));
    });
}

} // namespace
