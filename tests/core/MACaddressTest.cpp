#include "core/MACaddress.h"

#include "core/CException.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using MacBytes = MACaddress::Bytes;

// The parsed bytes, or the exception's text.
std::variant<MacBytes, std::string> Parse(const std::wstring& text)
{
    try {
        return MACaddress(text).GetBytes();
    } catch (const rdhelper::CException& e) {
        return std::string(e.what());
    }
}

const std::string kParseError = "MACaddress: parse error";

} // namespace

TEST(MACaddressTest, AcceptedNotations)
{
    const MacBytes sample{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const std::pair<const wchar_t*, MacBytes> cases[] = {
        {L"00:1a:2B:3c:4D:5e", sample},
        {L"00-1A-2B-3C-4D-5E", sample},
        {L"001A2B3C4D5E", sample},
        {L"001a2b3c4d5e", sample},
        {L"00:1A-2B:3C-4D:5E", sample},
        // Twelve characters with separators: six short tokens.
        {L"A:B:C:D:E:FF", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xFF}},
        // A run of separators counts as one.
        {L"1::2:3:4:5:6", {1, 2, 3, 4, 5, 6}},
        // Reading stops at the first character that is no hexadecimal digit.
        {L"1G:2:3:4:5:6", {1, 2, 3, 4, 5, 6}},
        {L"1G2H3I4J5K6L", {1, 2, 3, 4, 5, 6}},
        // Leading white space of a token is skipped.
        {L" 1:2:3:4:5:6", {1, 2, 3, 4, 5, 6}},
        {L"", {}},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Parse(text), (std::variant<MacBytes, std::string>(bytes))) << text;
}

TEST(MACaddressTest, RejectedTexts)
{
    for (const wchar_t* text : {
             L"00:1A:2B:3C:4D",           // 14 characters
             L"00:1A:2B:3C:4D:5E:",       // 18 characters
             L"001A2B3C4D5E00112",        // 17 characters, one token
             L"100:1:2B:3C:4D:5E",        // a token of 256 or more
             L"XY:1A:2B:3C:4D:5E",        // no digit to read
             L"0:1:2B:3C:4D:5E:F",        // seven tokens
             L":1:2:3:4:0FF",             // a separator at the start leaves an empty token
             L"001A2B3C4DZZ",             // a pair without a digit
             L"00 1A 2B 3C 4D 5E",        // blanks are no separators
             L"0:1:2:3:4",                // too short
         })
        EXPECT_EQ(Parse(text), (std::variant<MacBytes, std::string>(kParseError))) << text;
}

TEST(MACaddressTest, FormatsWithEachSeparatorAndCase)
{
    const MACaddress address(L"00:1a:2B:3c:4D:5e");
    EXPECT_EQ(address.Format(MACaddress::Colon, true), L"00:1A:2B:3C:4D:5E");
    EXPECT_EQ(address.Format(MACaddress::Dash, false), L"00-1a-2b-3c-4d-5e");
    EXPECT_EQ(address.Format(MACaddress::NoSeparator, true), L"001A2B3C4D5E");
    EXPECT_EQ(address.Format(7, false), L"001a2b3c4d5e");
    EXPECT_EQ(MACaddress().Format(MACaddress::Colon, true), L"00:00:00:00:00:00");
    EXPECT_TRUE(MACaddress(L"").IsZero());
    EXPECT_FALSE(address.IsZero());
}

TEST(MACaddressTest, VendorIsTheFirstThreeBytes)
{
    const MACaddress a(L"00:1A:2B:00:00:01");
    EXPECT_TRUE(a.SameVendor(MACaddress(L"00:1A:2B:FF:EE:DD")));
    EXPECT_FALSE(a.SameVendor(MACaddress(L"00:1A:2C:00:00:01")));
    EXPECT_FALSE(a.SameVendor(MACaddress(L"01:1A:2B:00:00:01")));
    const MACaddress copy = a;
    EXPECT_EQ(copy, a);
}
