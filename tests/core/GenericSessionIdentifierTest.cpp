#include "core/GenericSessionIdentifier.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

struct ParsedIdentifier {
    int32_t number;
    bool special;
    std::wstring text;
    bool operator==(const ParsedIdentifier&) const = default;
};

ParsedIdentifier Of(const GenericSessionIdentifier& id)
{
    return {id.GetNumber(), id.IsSpecial(), id.ToString()};
}

void PrintTo(const ParsedIdentifier& p, std::ostream* out)
{
    *out << "{" << p.number << ", " << p.special << ", " << testing::PrintToString(p.text) << "}";
}

} // namespace

TEST(GenericSessionIdentifier, MeetingCodes)
{
    EXPECT_EQ(Of(MeetingIdentifier(L" M12-345-678 ")), (ParsedIdentifier{12345678, false, L"m12-345-678"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"\tm12345678\n")), (ParsedIdentifier{12345678, false, L"m12-345-678"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"m 12")), (ParsedIdentifier{0, false, L"m00-000-000"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"s12")), (ParsedIdentifier{0, false, L"m00-000-000"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"m-1-2")), (ParsedIdentifier{12, false, L"m00-000-012"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"m99999999999")), (ParsedIdentifier{0, false, L"m00-000-000"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"m123456789")), (ParsedIdentifier{123456789, false, L"m123-456-789"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"")), (ParsedIdentifier{0, false, L"m00-000-000"}));
    EXPECT_EQ(Of(MeetingIdentifier(L" SPECIAL_ID_NEW_MEETING")), (ParsedIdentifier{0, true, L"SPECIAL_ID_NEW_MEETING"}));
    EXPECT_EQ(Of(MeetingIdentifier(L"special_id_new_meeting")), (ParsedIdentifier{0, false, L"m00-000-000"}));
}

TEST(GenericSessionIdentifier, SupportSessionCodes)
{
    EXPECT_EQ(Of(SupportSessionIdentifier(L"")), (ParsedIdentifier{0, true, L""}));
    EXPECT_EQ(Of(SupportSessionIdentifier(L"  ")), (ParsedIdentifier{0, true, L""}));
    EXPECT_EQ(Of(SupportSessionIdentifier(L"S01-234-567")), (ParsedIdentifier{1234567, false, L"s01-234-567"}));
    EXPECT_EQ(Of(SupportSessionIdentifier()), (ParsedIdentifier{0, false, L"s00-000-000"}));
    EXPECT_EQ(Of(SupportSessionIdentifier(42)), (ParsedIdentifier{42, false, L"s00-000-042"}));
}

TEST(GenericSessionIdentifier, CompactForm)
{
    EXPECT_EQ(MeetingIdentifier(L"m1234").ToCompactString(), L"m00001234");
    EXPECT_EQ(SupportSessionIdentifier(123456789).ToCompactString(), L"s123456789");
}
