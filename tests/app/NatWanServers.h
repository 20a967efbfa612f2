// The servers of the NAT topology's wan for programs in its hosts: the two ping servers (in the
// test's process, each writing its sightings to a file for the master), the router on the
// keep-alive port and the master that names both; and the settings that take a program online
// through them.
#pragma once

#include "app/RoutedPrograms.h"
#include "support/FakeUdpPing.h"
#include "support/NatTopology.h"
#include "support/ScratchFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace rdtest {

class NatWanServers {
public:
    static constexpr const char* kRouter = "198.18.0.1:5938";

    NatWanServers()
        : m_first(NatTopology::kPingServer1), m_second(NatTopology::kPingServer2),
          router(RD_FAKE_ROUTER_PATH, {"--host", NatTopology::kWan, "--port", "5938"}),
          master(RD_FAKE_MASTER_PATH,
                 {"--host", NatTopology::kWan, "--router", kRouter, "--uploaded-key-checksum", "--udp-ping-servers",
                  std::string(NatTopology::kPingServer1) + "," + NatTopology::kPingServer2, "--udp-seen",
                  Seen(0).string(), "--udp-seen", Seen(1).string()})
    {
        for (int server : {0, 1})
            Server(server).Observe([path = Seen(server)](const FakeUdpPing::Sighting& sighting) {
                std::ofstream(path, std::ios::app) << FakeUdpPing::ToLine(sighting) << std::endl;
            });
    }

    FakeUdpPing& Server(int server) { return server == 0 ? m_first : m_second; }
    void Silence()
    {
        m_first.SetMode(FakeUdpPing::Mode::Silent);
        m_second.SetMode(FakeUdpPing::Mode::Silent);
    }
    // The port from which a ping server saw a master ping of that computer; 0 while it saw none.
    uint16_t SeenPort(int server, uint32_t computer) const
    {
        for (const FakeUdpPing::Sighting& seen : (server == 0 ? m_first : m_second).Sightings())
            if (seen.senderId == computer)
                return seen.port;
        return 0;
    }

    // The master of the wan counts as the usual one, not a custom server: sessions to it move onto
    // UDP.
    static std::vector<std::string> OnlineArguments(uint16_t masterPort)
    {
        return {"-Gatewayname", NatTopology::kWan, "-Uses_CustomServer", "NO", "-MasterPort",
                std::to_string(masterPort), "-UseTestMasterKeys", "YES", "-AllowedConnectionProtocols", "8",
                "-ConnectionProtocol", "8", "-LanAcceptServerPort", "5940"};
    }

private:
    std::filesystem::path Seen(int server) const { return m_folder.Path() / ("seen" + std::to_string(server)); }

    ScratchFolder m_folder;
    FakeUdpPing m_first;
    FakeUdpPing m_second;

public:
    FakeRouterProcess router;
    FakeMasterProcess master;
};

} // namespace rdtest

#endif
