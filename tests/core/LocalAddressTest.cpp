#include "core/LocalAddress.h"

#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace rdhelper;

namespace {

size_t CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

} // namespace

TEST(LocalAddressTest, HostPartIsCutAtTheLastColon)
{
    EXPECT_EQ(GetHostPart(L"proxy.local:8080"), L"proxy.local");
    EXPECT_EQ(GetHostPart(L"proxy.local"), L"proxy.local");
    EXPECT_EQ(GetHostPart(L":80"), L"");
    EXPECT_EQ(GetHostPart(L"fe80::1:443"), L"fe80::1");
}

TEST(LocalAddressTest, PortFromAddressText)
{
    rdtest::LogCapture log;
    struct Case {
        const wchar_t* text;
        std::optional<uint16_t> port;
        size_t logged;
    };
    const Case cases[] = {
        {L"proxy.local:8080", 8080, 0}, {L"proxy.local", std::nullopt, 0}, {L"host:", std::nullopt, 1},
        {L"host:80a", std::nullopt, 1}, {L"host:65536", std::nullopt, 1}, {L"host: 80", std::nullopt, 1},
        {L"host:+80", 80, 0},           {L"host:-1", 65535, 0},           {L"a:b:65535", 65535, 0},
        {L"host:,50580", std::nullopt, 1},
    };
    size_t logged = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(GetPortFromIP(c.text), c.port) << c.text;
        logged += c.logged;
        EXPECT_EQ(CountLines(log.Lines(), "GetPortFromIP() exception: "), logged) << c.text;
    }
}

TEST(LocalAddressTest, DottedTextsAndNumbers)
{
    const std::pair<const wchar_t*, uint32_t> valid[] = {
        {L"1.2.3.4", 0x01020304u},         {L" 1 . 2 .\t3 . 4 ", 0x01020304u}, {L"192.168.0.1", 0xC0A80001u},
        {L"255.255.255.255", 0xFFFFFFFFu}, {L"1 0.0.0.1", 0x0A000001u},        {L"001.002.003.004", 0x01020304u},
    };
    for (const auto& [text, number] : valid)
        EXPECT_EQ(ParseIPv4(text), number) << text;

    for (const wchar_t* text : {L"1.2.3", L"1.2.3.4.5", L"256.1.1.1", L"1.1.1.256", L"1..2.3", L"0001.1.1.1",
                                L"1.2.3.4a", L"", L"...", L"1.2.3.", L".1.2.3", L"-1.2.3.4", L"1.2.3.4:80"})
        EXPECT_EQ(ParseIPv4(text), 0u) << text;

    EXPECT_EQ(IPv4ToString(0), L"0.0.0.0");
    EXPECT_EQ(IPv4ToString(0xFFFFFFFFu), L"255.255.255.255");
    EXPECT_EQ(IPv4ToString(0xC0A80001u), L"192.168.0.1");
    EXPECT_EQ(IPv4ToString(0x0A00FF07u), L"10.0.255.7");
}

TEST(LocalAddressTest, PrivateAddressesByNumberAndByText)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"192.168.1.1", true},   {L"192.169.0.1", false}, {L"172.16.0.0", true},   {L"172.20.1.1", true},
        {L"172.31.255.255", true}, {L"172.32.0.0", false},  {L"172.15.255.255", false}, {L"10.0.0.1", true},
        {L"11.0.0.1", false},     {L"127.0.0.1", true},    {L"169.254.1.1", true},  {L"169.253.1.1", false},
        {L"100.64.0.1", false},   {L"100.0.0.1", false},   {L"8.8.8.8", false},
    };
    for (const auto& [text, isPrivate] : cases) {
        EXPECT_EQ(IsPrivateAddress(ParseIPv4(text)), isPrivate) << text;
        EXPECT_EQ(IsPrivateAddressText(text), isPrivate) << text;
    }
    // The text test reads prefixes only.
    EXPECT_FALSE(IsPrivateAddressText(L" 10.0.0.1"));
    EXPECT_FALSE(IsPrivateAddressText(L"::ffff:10.0.0.1"));
    EXPECT_TRUE(IsPrivateAddressText(L"10.not an address"));
    EXPECT_FALSE(IsPrivateAddressText(L"172.3.0.1"));
}

// The machine's own interfaces are never looked at: everything below runs in a namespace that
// the test makes, with interfaces it adds itself.
TEST(LocalAddressTest, LocalAddressesOfAFreshNetworkNamespace)
{
    struct Seen {
        std::vector<std::wstring> addresses;
        std::wstring text;
        uint32_t first = 1;
    };
    auto look = [] { return Seen{LocalIPVector(), GetLocalIPListText(0), GetLocalIPv4()}; };
    Seen down, loopbackUp, onlySeven, both, limited;
    std::wstring limitOne, limitThree;
    bool setUp = false;

    const std::string reason = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) {
        down = look();
        ASSERT_TRUE(ns.Ip("link set lo up"));
        loopbackUp = look();

        // Addresses in 7.0.0.0/8 are passed over unless there is nothing else.
        if (!ns.AddInterface("rd0"))
            return ns.Skip("the kernel makes neither dummy nor veth interfaces");
        ASSERT_TRUE(ns.Ip("addr add 7.1.2.3/8 dev rd0"));
        ASSERT_TRUE(ns.Ip("addr add 7.9.9.9/8 dev rd0"));
        ASSERT_TRUE(ns.Ip("link set rd0 up"));
        onlySeven = look();

        ASSERT_TRUE(ns.AddInterface("rd1"));
        ASSERT_TRUE(ns.Ip("addr add 192.168.1.5/24 dev rd1"));
        ASSERT_TRUE(ns.Ip("link set rd1 up"));
        // IPv6 addresses are never listed; a kernel without IPv6 simply has none to show.
        ns.Ip("-6 addr add fd00::5/64 dev rd1 nodad");
        // Nor are the addresses of an interface that is down.
        ASSERT_TRUE(ns.AddInterface("rd2"));
        ASSERT_TRUE(ns.Ip("addr add 10.2.2.2/24 dev rd2"));
        both = look();
        limitOne = GetLocalIPListText(1);
        limitThree = GetLocalIPListText(3);
        setUp = true;
    });
    if (!reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_TRUE(setUp);

    for (const Seen* seen : {&down, &loopbackUp}) {
        EXPECT_TRUE(seen->addresses.empty());
        EXPECT_EQ(seen->text, L"");
        EXPECT_EQ(seen->first, 0u);
    }
    EXPECT_EQ(onlySeven.addresses, (std::vector<std::wstring>{L"7.1.2.3", L"7.9.9.9"}));
    EXPECT_EQ(onlySeven.first, 0x07090909u);

    EXPECT_EQ(both.addresses, (std::vector<std::wstring>{L"7.1.2.3", L"7.9.9.9", L"192.168.1.5"}));
    EXPECT_EQ(both.text, L"7.1.2.3,7.9.9.9,192.168.1.5");
    EXPECT_EQ(both.first, 0xC0A80105u);
    EXPECT_EQ(limitOne, L"7.1.2.3");
    EXPECT_EQ(limitThree, L"7.1.2.3,7.9.9.9,192.168.1.5");
}

TEST(LocalAddressTest, HostNameOfThisComputer)
{
    std::wstring name;
    const std::string reason = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace&) {
        const std::string set = "rd-host.example";
        ASSERT_EQ(::sethostname(set.data(), set.size()), 0);
        name = GetHostName();
    });
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(name, L"rd-host.example");
}
