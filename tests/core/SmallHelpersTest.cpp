#include "core/MeetingVersion.h"
#include "core/PropertyValueEquality.h"
#include "core/ProxyOptions.h"
#include "core/WallClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/time.h>

using namespace rdhelper;

namespace {

ByteArrayTuple Bytes(std::initializer_list<uint8_t> bytes)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

} // namespace

TEST(ProxyOptions, EqualityKeepsPresenceApart)
{
    const ProxyOptions proxy(L"proxy.example", 3128, L"user", std::nullopt);
    EXPECT_EQ(proxy, ProxyOptions(L"proxy.example", 3128, L"user", std::nullopt));
    EXPECT_NE(proxy, ProxyOptions(L"proxy.example", 3129, L"user", std::nullopt));
    EXPECT_NE(proxy, ProxyOptions(L"Proxy.example", 3128, L"user", std::nullopt));
    EXPECT_NE(proxy, ProxyOptions(L"proxy.example", 3128, L"user", L""));
    EXPECT_NE(ProxyOptions(L"h", 1, L"", std::nullopt), ProxyOptions(L"h", 1, std::nullopt, std::nullopt));

    const std::optional<ProxyOptions> copied = proxy;
    EXPECT_EQ(copied, proxy);
    EXPECT_FALSE(copied->password.has_value());
}

TEST(PropertyValueEquality, ByAlternative)
{
    struct Case {
        PropertyValue a, b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case table[] = {
        {1.0, 1.0 + 1e-17, true},
        {1.0, 1.0 + 1e-15, false},
        {0.0, -0.0, true},
        {nan, nan, false},
        {PropertyValue(VariantUndefined), false, false},
        {PropertyValue(VariantUndefined), PropertyValue(VariantUndefined), true},
        {int32_t(5), int64_t(5), false},
        {int32_t(5), int32_t(5), true},
        {int64_t(1) << 40, (int64_t(1) << 40) + 1, false},
        {std::wstring(L"ab"), std::wstring(L"ab"), true},
        {std::wstring(L"ab"), std::wstring(L"ab\0", 3), false},
        {true, true, true},
        {true, false, false},
        {Bytes({1, 2}), Bytes({1, 2}), true},
        {Bytes({1, 2}), Bytes({1, 3}), false},
        {Bytes({1, 2}), Bytes({1, 2, 0}), false},
        {std::vector<int32_t>{}, std::vector<int32_t>{}, true},
        {std::vector<int32_t>{1, 2}, std::vector<int32_t>{2, 1}, false},
        {std::vector<std::wstring>{L"a"}, std::vector<std::wstring>{L"a"}, true},
        {std::vector<std::wstring>{L"a"}, std::vector<std::wstring>{L"a", L""}, false},
        {std::vector<bool>{true, false}, std::vector<bool>{true, false}, true},
        {std::vector<bool>{true, false}, std::vector<bool>{true, true}, false},
        {std::vector<ByteArrayTuple>{Bytes({7})}, std::vector<ByteArrayTuple>{Bytes({7})}, true},
        {std::vector<ByteArrayTuple>{Bytes({7})}, std::vector<ByteArrayTuple>{Bytes({8})}, false},
        {std::vector<int64_t>{}, std::vector<int64_t>{}, true},
        {std::vector<int64_t>{}, std::vector<int32_t>{}, false},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(PropertyValuesEqual(table[i].a, table[i].b), table[i].equal) << "case " << i;
        EXPECT_EQ(PropertyValuesDiffer(table[i].a, table[i].b), !table[i].equal) << "case " << i;
    }
}

TEST(MeetingVersion, Compatibility)
{
    struct Case {
        uint32_t a, b;
        bool compatible;
    };
    const Case table[] = {
        {9, 25, false}, {16, 25, true}, {25, 9, true}, {0, 0, true}, {0, 2, true}, {0, 1, false},
        // Bit 0x08 on a: b with 0x01 or 0x08 or b = 0, unless b has 0x10.
        {8, 1, true}, {8, 8, true}, {8, 0, true}, {8, 0x20, false},
        // Bit 0x01 on a: b with 0x01 or b = 0, unless b has 0x08 or 0x10.
        {1, 1, true}, {1, 0, true}, {1, 9, false}, {1, 0x20, false},
        // Otherwise b's bits 0x02 or 0x04 decide.
        {1, 4, true}, {2, 0, false}, {2, 2, true}, {0, 0x14, true},
    };
    for (const auto& [a, b, compatible] : table)
        EXPECT_EQ(AreMeetingVersionsCompatible(a, b), compatible) << a << "," << b;

    // The own word as a accepts every partner; as b only partners with bit 0x10.
    for (uint32_t partner = 0; partner < 64; ++partner) {
        EXPECT_TRUE(AreMeetingVersionsCompatible(kOwnMeetingVersionFlags, partner)) << partner;
        EXPECT_EQ(AreMeetingVersionsCompatible(partner, kOwnMeetingVersionFlags), (partner & 0x10) != 0) << partner;
    }
}

TEST(MeetingVersion, Match)
{
    EXPECT_TRUE(MeetingVersionsMatch(3, 3));
    EXPECT_TRUE(MeetingVersionsMatch(1, 4));
    EXPECT_TRUE(MeetingVersionsMatch(1, 2));
    EXPECT_FALSE(MeetingVersionsMatch(1, 8));
    EXPECT_FALSE(MeetingVersionsMatch(4, 1));
}

TEST(WallClock, MicrosecondsSince1970)
{
    timeval before{};
    gettimeofday(&before, nullptr);
    const int64_t now = GetTimeOfDayMicroseconds();
    timeval after{};
    gettimeofday(&after, nullptr);
    EXPECT_GE(now, int64_t(before.tv_sec) * 1000000 + before.tv_usec);
    EXPECT_LE(now, int64_t(after.tv_sec) * 1000000 + after.tv_usec);
}
