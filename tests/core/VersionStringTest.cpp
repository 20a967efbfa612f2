#include "core/VersionString.h"

#include "core/ModuleType.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace rdhelper;

namespace {

using Read = std::tuple<uint32_t, uint32_t, uint32_t, std::wstring, int32_t>;

Read ReadOf(const std::wstring& text)
{
    const VersionNumber v(text);
    return {v.majorNumber, v.minorNumber, v.buildNumber, v.text, v.securityLevel};
}

} // namespace

TEST(VersionStringTest, ModuleCodeByModuleType)
{
    const wchar_t* expected[] = {
        /* 0 */ L"Unknown", /* 1 */ L"", /* 2 */ L"OV", /* 3 */ L"OVC", /* 4 */ L"H", /* 5 */ L"P",
        /* 6 */ L"NI", /* 7 */ L"", /* 8 */ L"", /* 9 */ L"R", /* 10 */ L"PQ", /* 11 */ L"PQC",
        /* 12 */ L"HC", /* 13 */ L"M", /* 14 */ L"", /* 15 */ L"", /* 16 */ L"", /* 17 */ L"CL",
        /* 18 */ L"", /* 19 */ L"", /* 20 */ L"PQ", /* 21 */ L"OV", /* 22 */ L"P", /* 23 */ L"CL",
        /* 24 */ L"C", /* 25 */ L"OV", /* 26 */ L"",
    };
    for (uint32_t m = 0; m <= 26; ++m)
        EXPECT_EQ(GetModuleCode(m), expected[m]) << "module type " << m;
    EXPECT_EQ(GetModuleCode(27), L"");
    EXPECT_EQ(GetModuleCode(4294967295u), L"");
}

TEST(VersionStringTest, VersionStringEndsInTheHeldModuleCode)
{
    SetModuleType(2);
    EXPECT_EQ(GetModuleCode(), L"OV");
    EXPECT_EQ(GetVersionString(), L"10.0.43320 OV");
    SetModuleType(23);
    EXPECT_EQ(GetVersionString(), L"10.0.43320 CL");
    SetModuleType(26);
    EXPECT_EQ(GetVersionString(), L"10.0.43320 ");
    SetModuleType(1);
    EXPECT_EQ(GetVersionString(), L"10.0.43320 ");
}

TEST(VersionStringTest, ReadingAVersionText)
{
    EXPECT_EQ(ReadOf(L"10.0.43320"), (Read{10, 0, 43320, L"10.0.43320", 1}));
    EXPECT_EQ(ReadOf(L"10.0.43320/SecCritical"), (Read{10, 0, 43320, L"10.0.43320", 3}));
    EXPECT_EQ(ReadOf(L"10.0.43320 /SecHigh"), (Read{10, 0, 43320, L"10.0.43320", 2}));
    EXPECT_EQ(ReadOf(L"10.0.43320/SecHighest"), (Read{10, 0, 43320, L"10.0.43320", 2}));
    EXPECT_EQ(ReadOf(L"10.0.43320/SecExtreme"), (Read{10, 0, 43320, L"10.0.43320", 4}));
    EXPECT_EQ(ReadOf(L"10.0.43320/Other"), (Read{10, 0, 43320, L"10.0.43320", 1}));
    // The first marker in table order wins, wherever it stands after the first '/'.
    EXPECT_EQ(ReadOf(L"1/SecExtreme/SecHigh"), (Read{1, 0, 0, L"1", 2}));
    // Without a '/' the text keeps its trailing white space.
    EXPECT_EQ(ReadOf(L"V 10..5 Beta"), (Read{10, 0, 5, L"V 10..5 Beta", 1}));
    EXPECT_EQ(ReadOf(L"10.0.1 "), (Read{10, 0, 1, L"10.0.1 ", 1}));
    EXPECT_EQ(ReadOf(L"letters"), (Read{0, 0, 0, L"letters", 1}));
    EXPECT_EQ(ReadOf(L""), (Read{0, 0, 0, L"", 1}));
    // A piece that is no number leaves only its own field 0; pieces past the third are ignored.
    EXPECT_EQ(ReadOf(L"10.x.5"), (Read{10, 0, 5, L"10.x.5", 1}));
    EXPECT_EQ(ReadOf(L"1.2.3.4.5"), (Read{1, 2, 3, L"1.2.3.4.5", 1}));
    EXPECT_EQ(ReadOf(L"1.2.3x4"), (Read{1, 2, 0, L"1.2.3x4", 1}));
    // Signs inside the text; '-' wraps modulo 2^32, and an overflow is no number.
    EXPECT_EQ(ReadOf(L"1.-1.+7"), (Read{1, 4294967295u, 7, L"1.-1.+7", 1}));
    EXPECT_EQ(ReadOf(L"4294967295.4294967296.2"), (Read{4294967295u, 0, 2, L"4294967295.4294967296.2", 1}));
}

TEST(VersionStringTest, LessThanComparesTheThreeNumbersOnly)
{
    EXPECT_TRUE(VersionNumber(L"10.0.43320") < VersionNumber(L"10.1.0"));
    EXPECT_FALSE(VersionNumber(L"10.1.0") < VersionNumber(L"10.0.43320"));
    EXPECT_FALSE(VersionNumber(L"10.0.43320") < VersionNumber(L"10.0.43320"));
    EXPECT_FALSE(VersionNumber(L"10.0.43320") < VersionNumber(L"10.0.43320/SecHigh"));
    EXPECT_TRUE(VersionNumber(L"9.99.99") < VersionNumber(L"10"));
    // Unsigned: a wrapped negative number is large.
    EXPECT_TRUE(VersionNumber(L"10.0.1") < VersionNumber(L"10.-1"));
}
