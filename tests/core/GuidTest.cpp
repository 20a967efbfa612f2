#include "core/Guid.h"

#include <boost/uuid/nil_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>

using namespace rdhelper;

namespace {

boost::uuids::uuid Counting()
{
    boost::uuids::uuid guid{};
    for (uint8_t i = 0; i < 16; ++i)
        guid.data[i] = i;
    return guid;
}

std::wstring Upper(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towupper(c)); });
    return text;
}

} // namespace

TEST(Guid, TextModes)
{
    EXPECT_EQ(GuidToString(Counting(), 0), L"{00010203-0405-0607-0809-0a0b0c0d0e0f}");
    EXPECT_EQ(GuidToString(Counting(), 1), L"000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(GuidToString(Counting(), 2), L"00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(GuidToString(Counting(), 7), L"00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(GuidToString(boost::uuids::nil_uuid(), 0), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesEveryTextFormInEitherCase)
{
    for (int mode : {0, 1, 2}) {
        const std::wstring text = GuidToString(Counting(), mode);
        EXPECT_EQ(StringToGuid(text), Counting()) << mode;
        EXPECT_EQ(StringToGuid(Upper(text)), Counting()) << mode;
    }
    EXPECT_EQ(StringToGuid(L"{000102030405060708090a0b0c0d0e0f}"), Counting());
    EXPECT_EQ(GuidToString(StringToGuid(L"{00010203-0405-0607-0809-0A0B0C0D0E0F}"), 0),
              L"{00010203-0405-0607-0809-0a0b0c0d0e0f}");
}

TEST(Guid, MalformedTextGivesTheNilGuid)
{
    const wchar_t* texts[] = {
        L"",
        L"xyz",
        L"00010203-04050607-0809-0a0b0c0d0e0f",    // first dash only
        L"{00010203-0405-0607-0809-0a0b0c0d0e0f",  // unclosed brace
        L"00010203-0405-0607-0809-0a0b0c0d0e0f}",  // closing brace alone
        L"00010203-0405-0607-0809-0a0b0c0d0e",     // short
        L"00010203-0405-0607-0809-0a0b0c0d0e0g",   // not a digit
        L"{00010203-0405-0607-0809-0a0b0c0d0e0f}x", // text after the brace
    };
    for (const wchar_t* text : texts)
        EXPECT_EQ(StringToGuid(text), boost::uuids::nil_uuid()) << testing::PrintToString(std::wstring(text));
}

TEST(Guid, RandomGuidsAreVersion4WithTheStandardVariant)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 64; ++i) {
        const std::wstring text = CreateGuidString(2);
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], L'4') << testing::PrintToString(text);
        EXPECT_NE(std::wstring(L"89ab").find(text[19]), std::wstring::npos) << testing::PrintToString(text);
        EXPECT_EQ(StringToGuid(text), StringToGuid(text));
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CreateGuidStringUtf8(1).size(), 32u);
    EXPECT_NE(CreateGuid(), CreateGuid());
}

TEST(Guid, PlatformText)
{
    const std::wstring text = CreatePlatformGuidString();
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), L'{');
    EXPECT_EQ(text.back(), L'}');
    EXPECT_EQ(text, Upper(text));
    EXPECT_NE(StringToGuid(text), boost::uuids::nil_uuid());
}
