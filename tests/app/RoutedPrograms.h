// Programs online through the fake master and a fake router that listens on the keep-alive port,
// inside a network namespace of the test's own.
#pragma once

#include "app/SessionPrograms.h"
#include "support/Eventually.h"
#include "support/FakeMasterProcess.h"
#include "support/FakeRouterProcess.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace rdtest {

constexpr const char* kRoutedRouter = "127.0.0.1:5938";
constexpr uint16_t kRoutedRouterPort = 5938;

// The settings that take a program online through the fake master on loopback. The LAN listener's
// default port is the router's; each program takes another one.
inline std::vector<std::string> RoutedOnlineArguments(uint16_t masterPort, const char* lanPort)
{
    return {"-Gatewayname", "127.0.0.1", "-MasterPort", std::to_string(masterPort), "-UseTestMasterKeys", "YES",
            "-AllowedConnectionProtocols", "8", "-ConnectionProtocol", "8", "-LanAcceptServerPort", lanPort};
}

// True once the program holds its keep-alive link and its ID.
inline bool RoutedOnline(SessionProgram& machine)
{
    return machine.Program().WaitForLog("KeepAlive-Connection initialized with ID") &&
           machine.Program().ComputerId() != 0;
}

// The router's session link that joined the meeting as a participant of that client ID; empty
// when none did.
inline std::string MeetingLinkOf(const std::string& routerLog, uint32_t clientId)
{
    std::smatch found;
    const std::regex joined("meeting: link ([0-9]+) joined as " + std::to_string(clientId) + ":");
    return std::regex_search(routerLog, found, joined) ? found[1].str() : std::string();
}

// The router's link of the client's session: the link the client identified on that then asked
// for a session or answered one; empty when there is none.
inline std::string SessionLinkOf(const std::string& routerLog, uint32_t clientId)
{
    const std::regex identified("client " + std::to_string(clientId) + " identified on link ([0-9]+)");
    for (auto it = std::sregex_iterator(routerLog.begin(), routerLog.end(), identified); it != std::sregex_iterator();
         ++it) {
        const std::string link = (*it)[1].str();
        for (const char* opener : {" received CMD_REQUESTCONNECT", " received CMD_CONNECTTOWAITINGTHREAD"})
            if (routerLog.find("link " + link + opener) != std::string::npos)
                return link;
    }
    return {};
}

inline bool RouterLogShows(const FakeRouterProcess& router, const std::string& text)
{
    return Eventually([&] { return FileText(router.Log()).find(text) != std::string::npos; },
                      ProgramProcess::kWaitLimit);
}

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)
// The fake router on the keep-alive port and the fake master that sends sessions to it; the extra
// arguments follow what every such test gives them.
struct RoutedPeers {
    explicit RoutedPeers(const std::vector<std::string>& routerExtra = {},
                         const std::vector<std::string>& masterExtra = {})
        : router(RD_FAKE_ROUTER_PATH, Joined({"--port", std::to_string(kRoutedRouterPort)}, routerExtra)),
          master(RD_FAKE_MASTER_PATH, Joined({"--router", kRoutedRouter, "--uploaded-key-checksum"}, masterExtra))
    {
    }

    // A program that goes online through them, its LAN listener on the port given, with the extra
    // settings.
    SessionProgram Machine(const char* lanPort, const std::vector<std::string>& extra = {}) const
    {
        return SessionProgram(Joined(RoutedOnlineArguments(master.Port(), lanPort), extra));
    }

    FakeRouterProcess router;
    FakeMasterProcess master;

private:
    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }
};
#endif

} // namespace rdtest
