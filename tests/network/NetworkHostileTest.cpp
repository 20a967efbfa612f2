// Hostile cases of the network side's settings, identification and proxy code: values that the
// master, another process or the environment hands over in odd shapes and sizes.
#include "core/LocalAddress.h"
#include "core/MasterResponse.h"
#include "network/CProxyConfiguration.h"
#include "platform/SystemProxySettings.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "transport/CMasterConnectorAsio.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Rondelmark_ClientFunctions::CMasterConnectorAsio;

rdhelper::MasterResponse Response(const std::wstring& text)
{
    rdhelper::MasterResponse response;
    response.code = 0;
    response.text = text;
    return response;
}

// Numbers the master controls: out of range or malformed ones read as "none".
TEST(NetworkHostile, MasterAnswerNumbers)
{
    auto port = [](const std::wstring& server) {
        return CMasterConnectorAsio::HandleMasterResponseLogin(Response(L"1_x_x_2_m_" + server)).keepAliveServerPort;
    };
    EXPECT_EQ(port(L"r:5938"), 5938);
    EXPECT_EQ(port(L"r:70000"), 0);
    EXPECT_EQ(port(L"r:"), 0);
    EXPECT_EQ(port(L"r:1:2:"), 0);

    auto registered = [](const std::wstring& text) {
        const auto answer = CMasterConnectorAsio::HandleMasterResponseRegister(Response(text), 7);
        return std::tuple(answer.code, answer.clientID, answer.clientIC, answer.midVersion);
    };
    EXPECT_EQ(registered(L"4294967296:1+2"), std::tuple(0, 0u, 1u, 2));
    EXPECT_EQ(registered(L"-5:1"), std::tuple(0, 0u, 1u, 0));
    EXPECT_EQ(registered(L"5:99999999999+-99999999999"), std::tuple(1, 5u, 0u, 0));
    EXPECT_EQ(registered(std::wstring(L"5\0:1", 4)), std::tuple(0, 0u, 1u, 0));

    // Far more ports than the record holds.
    std::wstring many = L"1.2.3.4";
    for (int i = 0; i < 5000; ++i)
        many += L":" + std::to_wstring(i % 70000);
    const auto udp = Rondelmark_ClientFunctions::CMasterConnector::HandleUDPConnectivityResponse(
        Response(many + L"+1:2:3+4"));
    EXPECT_EQ(udp.ports.size(), rdhelper::rdudp::UdpConnectivity::kPortCount);
    EXPECT_EQ(udp.ports[18], 18);
    EXPECT_EQ(udp.segment2Value, 4);
}

// Values of any size and shape: no crash, and only usable addresses come out.
TEST(NetworkHostile, EnvironmentProxies)
{
    const std::string huge(1 << 20, 'h');
    const std::map<std::string, std::string> env = {
        {"https_proxy", "http://" + huge + ":8080"},
        {"http_proxy", "http://u:p@@:80"},
        {"all_proxy", "http://[::1"},
        {"no_proxy", std::string(1 << 16, ',')},
    };
    const auto list = rdplatform::ListSystemProxies("dest", [&](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].size(), huge.size() + 5);
    EXPECT_LE(list.size(), 2u);
}

} // namespace
