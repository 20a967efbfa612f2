#include "core/UsageStatisticsKeys.h"

#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <map>

using namespace rdhelper;

namespace {

uint32_t Key(UsageStatisticsKey key)
{
    return static_cast<uint32_t>(key);
}

} // namespace

TEST(UsageStatisticsKeys, TableNamesAndTypes)
{
    const std::pair<UsageStatisticsKey, const wchar_t*> names[] = {
        {UsageStatisticsKey::ActionID, L"ActionID"},
        {UsageStatisticsKey::WindowsCountry, L"WindowsCountry"},
        {UsageStatisticsKey::RemoteAccessWizardAddedComputerToAccount, L"RemoteAccessWizardAddedComputerToAccount"},
        {UsageStatisticsKey::UdpToRouterActiveDuration, L"UdpToRouterActiveDuration"},
    };
    for (const auto& [key, name] : names)
        EXPECT_STREQ(FindUsageStatisticsKey(Key(key))->name, name);
    EXPECT_EQ(Key(UsageStatisticsKey::UdpToRouterActiveDuration), 128u);
    EXPECT_EQ(FindUsageStatisticsKey(129), nullptr);

    std::map<UsageValueType, int> counts;
    for (uint32_t key = 0; key < kUsageStatisticsKeyCount; ++key)
        ++counts[FindUsageStatisticsKey(key)->type];
    // Key 6 is the one 32-bit key besides the twelve named ones.
    EXPECT_EQ(counts, (std::map<UsageValueType, int>{{UsageValueType::Boolean, 75},
                                                       {UsageValueType::Byte, 27},
                                                       {UsageValueType::Int16, 5},
                                                       {UsageValueType::Int32, 13},
                                                       {UsageValueType::Text2, 1},
                                                       {UsageValueType::Text1000, 5},
                                                       {UsageValueType::Text10, 3}}));
    EXPECT_EQ(FindUsageStatisticsKey(6)->type, UsageValueType::Int32);
    EXPECT_EQ(FindUsageStatisticsKey(Key(UsageStatisticsKey::Latency))->type, UsageValueType::Int16);
    EXPECT_EQ(FindUsageStatisticsKey(Key(UsageStatisticsKey::Platform))->type, UsageValueType::Text10);
}

TEST(UsageStatisticsKeys, NumbersWithinTheirTypesRange)
{
    struct Case {
        uint32_t key;
        int64_t value;
        bool accepted;
    };
    const Case table[] = {
        {11, 1, true}, {11, 0, true}, {11, 2, false}, {11, -1, false},
        {12, 255, true}, {12, 256, false}, {12, -1, false},
        {75, -32768, true}, {75, 32767, true}, {75, 32768, false}, {75, -32769, false},
        {0, -1, true}, {0, 2147483647, true}, {0, 2147483648, false}, {6, -2147483648LL, true},
        // Text keys and keys outside the table take no number.
        {9, 0, false}, {104, 1, false}, {129, 0, false}, {0xFFFFFFFF, 0, false},
    };
    for (const auto& [key, value, accepted] : table)
        EXPECT_EQ(IsUsageNumberAccepted(key, value), accepted) << key << " " << value;
}

TEST(UsageStatisticsKeys, TextsWithinTheirTypesLimit)
{
    struct Case {
        uint32_t key;
        size_t length;
        bool accepted;
    };
    const Case table[] = {
        {9, 2, true}, {9, 3, false}, {7, 10, true}, {7, 11, false}, {104, 1000, true}, {104, 1001, false},
        // A number key takes only the empty text.
        {11, 0, true}, {11, 1, false}, {129, 0, false},
    };
    for (const auto& [key, length, accepted] : table)
        EXPECT_EQ(IsUsageTextAccepted(key, std::wstring(length, L'x')), accepted) << key << " " << length;
}

TEST(UsageStatisticsKeys, NumbersAreWrittenLittleEndianInTheirWidth)
{
    EXPECT_EQ(EncodeUsageNumber(UsageValueType::Int32, -1), rdtest::TupleFromHex("ffffffff"));
    EXPECT_EQ(EncodeUsageNumber(UsageValueType::Boolean, 1), rdtest::TupleFromHex("01"));
    EXPECT_EQ(EncodeUsageNumber(UsageValueType::Byte, 200), rdtest::TupleFromHex("c8"));
    EXPECT_EQ(EncodeUsageNumber(UsageValueType::Int16, -32768), rdtest::TupleFromHex("0080"));
    EXPECT_EQ(EncodeUsageNumber(UsageValueType::Int64, 0x0102030405060708), rdtest::TupleFromHex("0807060504030201"));
    EXPECT_EQ(EncodeUsageNumber(UsageValueType::Text10, 5).length, 0u);
}
