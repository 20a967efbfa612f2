// The two NATs that the hole-punching runs go through: hosts reach the wan through them, a ping
// server sees the NAT's public address, nothing unsolicited from the wan reaches a host, and the
// endpoint-dependent NAT gives each destination a port of its own.
#include "support/Ipv4SocketAddress.h"
#include "support/NatTopology.h"

#include "core/CCommand.h"
#include "support/FakeUdpPing.h"
#include "transport/UdpPingPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace {

using rdasiolib::UdpPingPacket;
using rdtest::FakeUdpPing;
using rdtest::NatTopology;

// A UDP socket of the namespace it was made in, usable from any thread.
class NatSocket {
public:
    explicit NatSocket(const std::string& address = "0.0.0.0", uint16_t port = 0)
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = Address(address, port);
        ::bind(m_Fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_Port = ntohs(at.sin_port);
    }
    ~NatSocket() { ::close(m_Fd); }
    NatSocket(const NatSocket&) = delete;
    NatSocket& operator=(const NatSocket&) = delete;
    uint16_t Port() const { return m_Port; }

    void Send(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes) const
    {
        const sockaddr_in to = Address(address, port);
        ::sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Send(const std::string& address, uint16_t port, const std::string& text) const
    {
        Send(address, port, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void Ping(const std::string& address, uint8_t kind, uint32_t connection) const
    {
        UdpPingPacket ping(kind);
        ping.SetSenderId(4242);
        ping.SetConnectionIdentifier(connection);
        Send(address, FakeUdpPing::kPort, FakeUdpPing::Datagram(ping.ToCommand()));
    }
    // The next datagram as "ADDRESS:PORT TEXT" (the text only for a printable one), within a
    // generous limit against a hang.
    std::string Receive() const
    {
        pollfd watched{m_Fd, POLLIN, 0};
        if (::poll(&watched, 1, 20000) != 1)
            return "nothing";
        char bytes[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_Fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        std::string payload(bytes, std::size_t(std::max<ssize_t>(got, 0)));
        for (const char c : payload)
            if (c < ' ' || c > '~')
                payload = "<binary>";
        return std::string(text) + ":" + std::to_string(ntohs(from.sin_port)) + " " + payload;
    }

private:
    static sockaddr_in Address(const std::string& address, uint16_t port)
    {
        return rdtest::Ipv4SocketAddress(address, port);
    }

    int m_Fd = -1;
    uint16_t m_Port = 0;
};

// A host's socket as the ping servers see it: its public address and port at each server.
struct PublicEndpoints {
    std::string first;
    std::string second;
};

PublicEndpoints PingBoth(rdtest::InnerNamespace& host, FakeUdpPing& first, FakeUdpPing& second,
              uint32_t connection, uint16_t& localPort)
{
    const auto socket = host.Run([] { return std::make_unique<NatSocket>(); });
    localPort = socket->Port();
    const std::size_t before = first.Sightings().size();
    socket->Ping(NatTopology::kPingServer1, UdpPingPacket::kMasterPing1, connection);
    socket->Ping(NatTopology::kPingServer2, UdpPingPacket::kMasterPing2, connection);
    // Both answers come back through the NAT.
    EXPECT_NE(socket->Receive(), "nothing");
    EXPECT_NE(socket->Receive(), "nothing");
    EXPECT_TRUE(first.WaitForSightings(before + 1));
    EXPECT_TRUE(second.WaitForSightings(before + 1));
    const auto text = [](const FakeUdpPing::Sighting& s) { return s.address + ":" + std::to_string(s.port); };
    return {text(first.Sightings().back()), text(second.Sightings().back())};
}

TEST(NatTopology, HostsReachTheWanThroughTheirNatsAndPingServersSeeThePublicAddress)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& space) {
        NatTopology nat(space, NatTopology::Mapping::EndpointDependent);
        if (!nat.BuildOrEnd())
            return;
        FakeUdpPing first(NatTopology::kPingServer1);
        FakeUdpPing second(NatTopology::kPingServer2);

        // natA keeps the host's port, at both servers alike.
        uint16_t port = 0;
        const PublicEndpoints a = PingBoth(nat.HostA(), first, second, 1, port);
        const std::string keptPort = std::string(NatTopology::kNatA) + ":" + std::to_string(port);
        EXPECT_EQ(a.first, keptPort);
        EXPECT_EQ(a.second, keptPort);

        // The endpoint-dependent natB: its public address, a port of its own per destination.
        const PublicEndpoints b = PingBoth(nat.HostB(), first, second, 2, port);
        EXPECT_EQ(b.first.substr(0, b.first.find(':')), NatTopology::kNatB);
        EXPECT_EQ(b.second.substr(0, b.second.find(':')), NatTopology::kNatB);
        EXPECT_NE(b.first, b.second);
    });
}

TEST(NatTopology, NothingUnsolicitedFromTheWanReachesAHost)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& space) {
        NatTopology nat(space);
        if (!nat.BuildOrEnd())
            return;
        // A route to the host's LAN, so that only the NAT's rules stand in the way.
        ASSERT_TRUE(space.Ip("route add 10.1.0.0/24 via " + std::string(NatTopology::kNatA)));
        const NatSocket wan(NatTopology::kWan, 7000);
        const auto host = nat.HostA().Run([] { return std::make_unique<NatSocket>(); });
        const std::string mapped = std::string(NatTopology::kNatA) + ":" + std::to_string(host->Port());

        wan.Send(NatTopology::kHostA, host->Port(), "direct");
        wan.Send(NatTopology::kNatA, host->Port(), "to the nat");
        host->Send(NatTopology::kWan, 7000, "hello");
        EXPECT_EQ(wan.Receive(), mapped + " hello");
        wan.Send(NatTopology::kNatA, host->Port(), "answer");
        // Sent first, the unsolicited two would have come first.
        EXPECT_EQ(host->Receive(), std::string(NatTopology::kWan) + ":7000 answer");
    });
}

} // namespace
