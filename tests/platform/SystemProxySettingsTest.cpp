#include "platform/SystemProxySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using rdplatform::IsProxyBypassed;
using rdplatform::ListSystemProxies;
using rdplatform::ProxyAddressFromUrl;

namespace {

TEST(SystemProxySettingsTest, ProxyUrlsGiveHostAndPort)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://proxy.corp:3128/", "proxy.corp:3128"},
        {"http://user:p@ss@proxy.corp:8080", "proxy.corp:8080"},
        {"HTTPS://proxy.corp", "proxy.corp:443"},
        {"proxy.corp", "proxy.corp:80"},
        {"10.0.0.1:3128", "10.0.0.1:3128"},
        {"http://[::1]:3128", "[::1]:3128"},
        {"http://[::1]", "[::1]:80"},
        {"socks5://proxy.corp:1080", ""},
        {"http://:3128", ""},
        {"http://proxy.corp:0", ""},
        {"http://proxy.corp:65536", ""},
        {"http://proxy.corp:http", ""},
        {"", ""},
    };
    for (const auto& [url, address] : cases)
        EXPECT_EQ(ProxyAddressFromUrl(url), address) << url;
}

TEST(SystemProxySettingsTest, NoProxyListsSendMatchingDestinationsDirect)
{
    struct Case {
        std::string noProxy, destination;
        bool bypassed;
    };
    const Case cases[] = {
        {"*", "", true},
        {"localhost,.corp", "master.corp", true},
        {"corp", "master.corp", true},
        {"corp", "notcorp", false},
        {"Master.Corp", "master.corp", true},
        {"a.example b.example", "b.example", true},
        {".corp", "", false},
        {"", "master.corp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsProxyBypassed(c.noProxy, c.destination), c.bypassed) << c.noProxy << " / " << c.destination;
}

TEST(SystemProxySettingsTest, TheEnvironmentGivesDistinctProxiesInOrderOfPreference)
{
    std::map<std::string, std::string> variables = {{"HTTPS_PROXY", "http://a:1"},
                                                    {"http_proxy", "http://b:2"},
                                                    {"HTTP_PROXY", "http://ignored:3"},
                                                    {"all_proxy", "http://a:1"},
                                                    {"no_proxy", ".corp"}};
    const auto environment = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(ListSystemProxies("", environment), (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_TRUE(ListSystemProxies("master.corp", environment).empty());
    variables.insert_or_assign("no_proxy", std::string("*"));
    EXPECT_TRUE(ListSystemProxies("", environment).empty());
}

} // namespace
