#include "core/TimeTexts.h"

#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace rdhelper;
namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

pt::ptime At(const char* text)
{
    return pt::time_from_string(text);
}

// Far from any daylight-saving change: three hours east of UTC all year.
constexpr const char* kPlusThree = "XST-3";

} // namespace

TEST(TimeTextsTest, SecondsSinceTheReferenceDateTruncateTowardZero)
{
    EXPECT_EQ(PTimeToCFDate(At("2001-01-01 00:00:00")), 0);
    EXPECT_EQ(PTimeToCFDate(At("2001-01-01 00:00:01.999999")), 1);
    EXPECT_EQ(PTimeToCFDate(At("2000-12-31 23:59:59.5")), 0);
    EXPECT_EQ(PTimeToCFDate(At("2000-12-31 23:59:58.5")), -1);
    EXPECT_EQ(PTimeToCFDate(At("2000-01-01 00:00:00")), -31622400);
    EXPECT_EQ(PTimeToCFDate(At("2024-03-05 07:08:09")), 731315289);
}

TEST(TimeTextsTest, RoundUpToWholeSteps)
{
    const std::tuple<const char*, int32_t, const char*> cases[] = {
        {"2024-03-05 10:07:30", 15, "2024-03-05 10:15:00"},
        {"2024-03-05 10:00:59", 15, "2024-03-05 10:00:00"},
        {"2024-03-05 10:15:00", 15, "2024-03-05 10:15:00"},
        {"2024-03-05 10:16:00", 15, "2024-03-05 10:30:00"},
        {"2024-03-05 23:50:00", 15, "2024-03-06 00:00:00"},
        {"2024-12-31 23:59:59", 30, "2025-01-01 00:00:00"},
        {"2024-03-05 10:01:00", 60, "2024-03-05 11:00:00"},
        {"2024-03-05 10:00:30", 60, "2024-03-05 10:00:00"},
        {"2024-03-05 10:07:00", 1, "2024-03-05 10:07:00"},
        {"2024-03-05 10:07:00", 0, "2024-03-05 10:07:00"},
    };
    for (const auto& [time, step, rounded] : cases)
        EXPECT_EQ(TimeUtils::RoundUpToMinutes(At(time), step), At(rounded)) << time << " step " << step;
    EXPECT_TRUE(TimeUtils::RoundUpToMinutes(pt::ptime(pt::not_a_date_time), 15).is_not_a_date_time());
    EXPECT_TRUE(TimeUtils::RoundUpToMinutes(pt::ptime(pt::pos_infin), 15).is_pos_infinity());
}

// No step rounds down, and a step past the last representable day gives +infinity, not a throw.
TEST(TimeTextsTest, RoundUpAtTheExtremes)
{
    const pt::ptime t = At("2024-03-05 10:07:00");
    for (const int32_t step : {-15, -1, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(TimeUtils::RoundUpToMinutes(t, step), t) << step;
    EXPECT_EQ(TimeUtils::RoundUpToMinutes(t, std::numeric_limits<int32_t>::max()),
              pt::ptime(t.date(), pt::hours(10) + pt::minutes(std::numeric_limits<int32_t>::max())));
    EXPECT_TRUE(TimeUtils::RoundUpToMinutes(At("9999-12-31 23:59:00"), 5).is_pos_infinity());
    EXPECT_TRUE(TimeUtils::RoundUpToMinutes(At("9000-01-01 00:01:00"), std::numeric_limits<int32_t>::max())
                    .is_pos_infinity());
    EXPECT_EQ(TimeUtils::RoundUpToMinutes(At("9999-12-31 23:50:00"), 5), At("9999-12-31 23:50:00"));
}

TEST(TimeTextsTest, FacetFormattingWithAndWithoutConversion)
{
    rdtest::ScopedTimeZone zone(kPlusThree);
    rdtest::LogCapture log;
    const pt::ptime t = At("2024-03-05 07:08:09");
    EXPECT_EQ(TimeUtils::Time2String(t, L"%Y-%m-%d %H:%M", true), L"2024-03-05 07:08");
    EXPECT_EQ(TimeUtils::Time2String(t, L"%Y-%m-%d %H:%M", false), L"2024-03-05 10:08");
    EXPECT_EQ(TimeUtils::Time2String(At("2024-03-05 22:30:00"), L"%H:%M", false), L"01:30");
    EXPECT_EQ(TimeUtils::Time2String(pt::ptime(pt::not_a_date_time), L"%H:%M", true), L"not-a-date-time");
    EXPECT_EQ(log.Text().find("TimeUtils::Time2String"), std::string::npos);

    // Before 1970 the C library's conversion cannot be used.
    EXPECT_EQ(TimeUtils::Time2String(At("1969-12-31 23:00:00"), L"%H:%M", false), L"");
    EXPECT_NE(log.Text().find("TimeUtils::Time2String: cannot convert time exception: "), std::string::npos);
}

TEST(TimeTextsTest, ConversionFailureIsLoggedOnlyAtErrorLevel)
{
    rdtest::LogCapture log(400);
    EXPECT_EQ(TimeUtils::Time2String(At("1960-01-01 00:00:00"), L"%H:%M", false), L"");
    EXPECT_EQ(log.Text().find("cannot convert time"), std::string::npos);
}

TEST(TimeTextsTest, PatternsOfTheDateFormatter)
{
    rdtest::ScopedTimeZone zone(kPlusThree);
    const pt::ptime t = At("2024-03-05 07:08:09.750");
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"HH:mm", L"10:08"},
        {L"yyyy/MM/dd HH:mm:ss.SSS", L"2024/03/05 10:08:09.000"},
        {L"y-M-d H:m:s", L"2024-3-5 10:8:9"},
        {L"yy MMM MMMM MMMMM", L"24 Mar March M"},
        {L"EEE EEEE, d. h:mm a", L"Tue Tuesday, 5. 10:08 AM"},
        {L"z Z ZZZZ", L"XST +0300 GMT+03:00"},
        {L"'at' HH 'o''clock' ''", L"at 10 o'clock '"},
        {L"k K D", L"10 10 65"},
        {L"", L""},
    };
    for (const auto& [pattern, text] : cases)
        EXPECT_EQ(FormatPTime(t, std::wstring(pattern), true, DateFormatterNoStyle, DateFormatterNoStyle), text) << pattern;

    EXPECT_EQ(FormatPTimeAsTime(t, std::wstring(L"HH:mm"), true), L"10:08");
    EXPECT_EQ(FormatPTimeAsDate(t, std::wstring(L"dd.MM."), false), L"05.03.");
    // Midnight and noon on the 12-hour clock.
    EXPECT_EQ(FormatPTimeAsTime(At("2024-03-05 21:00:00"), std::wstring(L"h a"), true), L"12 AM");
    EXPECT_EQ(FormatPTimeAsTime(At("2024-03-05 09:00:00"), std::wstring(L"h a k"), true), L"12 PM 12");
}

TEST(TimeTextsTest, DateAndTimeStyles)
{
    rdtest::ScopedTimeZone zone(kPlusThree);
    const pt::ptime t = At("2024-03-05 07:08:09");
    EXPECT_EQ(FormatPTimeAsTime(t, std::nullopt, true), L"10:08:09");
    EXPECT_EQ(FormatPTimeAsDate(t, std::nullopt, true), L"Mar 5, 2024");
    EXPECT_EQ(FormatPTime(t, std::nullopt, true, DateFormatterShortStyle, DateFormatterShortStyle), L"3/5/24 10:08");
    EXPECT_EQ(FormatPTime(t, std::nullopt, false, DateFormatterLongStyle, DateFormatterLongStyle),
              L"March 5, 2024 10:08:09 XST");
    EXPECT_EQ(FormatPTime(t, std::nullopt, true, DateFormatterFullStyle, DateFormatterNoStyle), L"Tuesday, March 5, 2024");
    EXPECT_EQ(FormatPTime(t, std::nullopt, true, DateFormatterNoStyle, DateFormatterNoStyle), L"");
}

// The date formatter's 32-bit seconds end in 2038 after its reference date; the text does not.
TEST(TimeTextsTest, FormattingBeyondTheReferenceRangeAndSpecialValues)
{
    rdtest::ScopedTimeZone zone(kPlusThree);
    const std::wstring pattern = L"yyyy-MM-dd HH:mm";
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"2069-01-19 03:14:08", L"2069-01-19 06:14"},
        {"2100-01-01 00:00:00", L"2100-01-01 03:00"},
        {"9999-12-31 12:00:00", L"9999-12-31 15:00"},
        {"1901-12-13 20:45:51", L"1901-12-13 23:45"},
    };
    for (const auto& [time, text] : cases)
        EXPECT_EQ(FormatPTime(At(time), pattern, true, DateFormatterNoStyle, DateFormatterNoStyle), text) << time;
    for (const pt::special_values special : {pt::not_a_date_time, pt::pos_infin, pt::neg_infin}) {
        EXPECT_EQ(FormatPTime(pt::ptime(special), pattern, true, DateFormatterNoStyle, DateFormatterNoStyle), L"");
        EXPECT_EQ(FormatPTimeAsDate(pt::ptime(special), std::nullopt, true), L"");
    }
}

TEST(TimeTextsTest, ZoneTexts)
{
    {
        rdtest::ScopedTimeZone zone(kPlusThree);
        EXPECT_EQ(TimeZoneText(false), L" (XST)");
        // A zone given by a rule has no name; its abbreviation stands in.
        EXPECT_EQ(TimeZoneText(true), L"XST (XST)");
    }
    rdtest::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::wstring shortText = TimeZoneText(false);
    EXPECT_TRUE(shortText == L" (CET)" || shortText == L" (CEST)") << shortText;
    const std::wstring longText = TimeZoneText(true);
    EXPECT_EQ(longText, shortText.substr(2, shortText.size() - 3) + shortText);
}

TEST(TimeTextsTest, MonotonicNanosecondsFollowTheManualClock)
{
    {
        rdplatform::ScopedManualClock clock(5000);
        EXPECT_EQ(GetMonotonicNanoseconds(), 5000000000u);
        clock.Advance(3);
        EXPECT_EQ(GetMonotonicNanoseconds(), 5003000000u);
    }
    const uint64_t first = GetMonotonicNanoseconds();
    EXPECT_GE(GetMonotonicNanoseconds(), first);
}
