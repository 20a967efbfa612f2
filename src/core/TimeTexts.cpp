/*
 * Turns points in time into display text, and supplies zone texts, a monotonic reading and
 * rounding to minute steps. FormatPTime breaks a UTC time down into local fields, takes the given
 * pattern or builds one from two styles, and hands both to FormatPattern, which passes each run of
 * a letter to AppendField. The names and style patterns are fixed English ones, whatever the
 * locale. Time2String goes another way, through a Boost facet with its own pattern language, so
 * patterns can't be exchanged between the two.
 */
#include "core/TimeTexts.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/LocalTimeZone.h"
#include "platform/MonotonicClock.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <ctime>
#include <iostream>
#include <locale>
#include <sstream>

namespace rdhelper {

namespace {

namespace pt = boost::posix_time;

// 2001-01-01 00:00:00 UTC, the reference date of the date formatter's values, since 1970.
constexpr int64_t kReferenceDateUnixSeconds = 978307200;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;

// Indexed by tm_mon, which counts from 0 for January.
const wchar_t* const kMonthNames[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                      L"July",    L"August",   L"September", L"October", L"November", L"December"};
// Indexed by tm_wday, where 0 is Sunday.
const wchar_t* const kWeekdayNames[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                        L"Thursday", L"Friday", L"Saturday"};

// The zone's name where the system names one, else its abbreviation.
std::wstring ZoneName(const std::string& abbreviation)
{
    const std::string identifier = rdplatform::TimeZoneIdentifier();
    return Utf8ToWString(identifier.empty() ? abbreviation : identifier);
}

// The width is a minimum for the digits alone: 7 at width 2 gives "07", -7 gives "-07", and 2024
// at width 1 stays whole.
void AppendNumber(std::wstring& out, int64_t value, size_t width)
{
    std::wstring digits = std::to_wstring(value < 0 ? -value : value);
    if (value < 0)
        out += L'-';
    if (digits.size() < width)
        out.append(width - digits.size(), L'0');
    out += digits;
}

// Up to three letters give the short name, four the full one and five or more the initial: "Mar",
// "March", "M".
void AppendName(std::wstring& out, const wchar_t* name, size_t count)
{
    const std::wstring full(name);
    if (count <= 3)
        out += full.substr(0, 3);
    else if (count == 4)
        out += full;
    else
        out += full.substr(0, 1);
}

// The sign is taken off before dividing, so that hours and minutes both come out positive. For
// 19800 seconds, 330 minutes split into 5 and 30: one to three letters give "+0530", four
// "GMT+05:30" and more "+05:30".
void AppendOffset(std::wstring& out, long offsetSeconds, size_t count)
{
    const long minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    if (count == 4)
        out += L"GMT";
    out += offsetSeconds < 0 ? L'-' : L'+';
    AppendNumber(out, minutes / 60, 2);
    if (count >= 4)
        out += L':';
    AppendNumber(out, minutes % 60, 2);
}

// One run of a pattern letter, as the date formatter's patterns define it.
void AppendField(std::wstring& out, wchar_t letter, size_t count, const std::tm& local)
{
    const int year = local.tm_year + 1900;
    switch (letter) {
    case L'G': out += year > 0 ? L"AD" : L"BC"; break;
    case L'y':
    case L'Y':
        // Exactly two letters mean the last two digits, 2024 as "24"; any other count gives the
        // whole year, padded to at least that many digits.
        if (count == 2)
            AppendNumber(out, year % 100, 2);
        else
            AppendNumber(out, year, count);
        break;
    case L'M':
    case L'L':
        // March is "3", "03", "Mar" and "March" for one to four letters.
        if (count <= 2)
            AppendNumber(out, local.tm_mon + 1, count);
        else
            AppendName(out, kMonthNames[local.tm_mon], count);
        break;
    case L'd': AppendNumber(out, local.tm_mday, count); break;
    case L'D': AppendNumber(out, local.tm_yday + 1, count); break;
    case L'e':
    case L'c':
        // One or two letters give a number with Sunday as 1; longer runs go on to the name below.
        if (count <= 2) {
            AppendNumber(out, local.tm_wday + 1, count);
            break;
        }
        [[fallthrough]];
    case L'E': AppendName(out, kWeekdayNames[local.tm_wday], count); break;
    case L'a': out += local.tm_hour < 12 ? L"AM" : L"PM"; break;
    // The four hour letters differ at the edges. Midnight is 0 for H, 24 for k, 0 for K and 12 for
    // h; 13:00 is 13, 13, 1 and 1.
    case L'H': AppendNumber(out, local.tm_hour, count); break;
    case L'k': AppendNumber(out, local.tm_hour == 0 ? 24 : local.tm_hour, count); break;
    case L'K': AppendNumber(out, local.tm_hour % 12, count); break;
    case L'h': AppendNumber(out, local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, count); break;
    case L'm': AppendNumber(out, local.tm_min, count); break;
    case L's': AppendNumber(out, local.tm_sec, count); break;
    // The values hold whole seconds.
    case L'S': out.append(count, L'0'); break;
    case L'z': {
        // tm_zone may be null, and a std::string must not be built from a null pointer.
        const std::string abbreviation = local.tm_zone ? local.tm_zone : "";
        out += count >= 4 ? ZoneName(abbreviation) : Utf8ToWString(abbreviation);
        break;
    }
    case L'Z': AppendOffset(out, local.tm_gmtoff, count); break;
    // A letter without a meaning here is copied as it stands, as often as it occurred.
    default: out.append(count, letter); break;
    }
}

bool IsPatternLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Letters are instructions, so literal words need quotes: at three o'clock, h 'o''clock' gives "3
// o'clock". An opening quote that is never closed makes the rest of the pattern literal.
std::wstring FormatPattern(const std::wstring& pattern, const std::tm& local)
{
    std::wstring out;
    for (size_t i = 0; i < pattern.size();) {
        const wchar_t c = pattern[i];
        if (IsPatternLetter(c)) {
            size_t count = 1;
            // The whole run is measured first, since its length decides the form of the field.
            while (i + count < pattern.size() && pattern[i + count] == c)
                ++count;
            AppendField(out, c, count, local);
            i += count;
        } else if (c == L'\'') {
            // '' is a quote; otherwise text up to the closing quote, where '' again is a quote.
            if (i + 1 < pattern.size() && pattern[i + 1] == L'\'') {
                out += L'\'';
                i += 2;
                continue;
            }
            for (++i; i < pattern.size(); ++i) {
                if (pattern[i] != L'\'') {
                    out += pattern[i];
                } else if (i + 1 < pattern.size() && pattern[i + 1] == L'\'') {
                    out += L'\'';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

const wchar_t* DatePattern(DateFormatterStyle style)
{
    switch (style) {
    case DateFormatterShortStyle: return L"M/d/yy";
    case DateFormatterMediumStyle: return L"MMM d, y";
    case DateFormatterLongStyle: return L"MMMM d, y";
    case DateFormatterFullStyle: return L"EEEE, MMMM d, y";
    default: return L"";
    }
}

const wchar_t* TimePattern(DateFormatterStyle style)
{
    switch (style) {
    case DateFormatterShortStyle: return L"HH:mm";
    case DateFormatterMediumStyle: return L"HH:mm:ss";
    case DateFormatterLongStyle: return L"HH:mm:ss z";
    case DateFormatterFullStyle: return L"HH:mm:ss zzzz";
    default: return L"";
    }
}

// The blank goes in only when both halves exist, so a date or a time alone has no stray space.
// Medium for both gives "MMM d, y HH:mm:ss"; no style for both gives an empty pattern and so an
// empty text.
std::wstring StylePattern(DateFormatterStyle dateStyle, DateFormatterStyle timeStyle)
{
    std::wstring pattern = DatePattern(dateStyle);
    const std::wstring time = TimePattern(timeStyle);
    if (!pattern.empty() && !time.empty())
        pattern += L' ';
    return pattern + time;
}

} // namespace

// The zone is the one in force now, so the abbreviation can change with summer time. The short
// form keeps its leading blank, as in " (CET)", ready to be appended to a time; the long form puts
// the zone's name in front, as in "Europe/Berlin (CET)".
std::wstring TimeZoneText(bool longForm)
{
    const rdplatform::LocalTimeZoneState zone = rdplatform::TimeZoneAt(std::time(nullptr));
    const std::wstring abbreviation = L"(" + Utf8ToWString(zone.abbreviation) + L")";
    return longForm ? ZoneName(zone.abbreviation) + L" " + abbreviation : L" " + abbreviation;
}

int32_t PTimeToCFDate(const pt::ptime& time)
{
    static const pt::ptime reference(boost::gregorian::date(2001, 1, 1));
    // The division drops fractions towards zero: 1.9 seconds after the reference gives 1, and 0.5
    // before it gives 0.
    const int64_t seconds = (time - reference).total_microseconds() / 1000000;
    return static_cast<int32_t>(seconds);
}

std::wstring FormatPTime(const pt::ptime& time, const std::optional<std::wstring>& pattern, bool /*systemTimeZone*/,
                         DateFormatterStyle dateStyle, DateFormatterStyle timeStyle)
{
    // Special values name no time. The seconds are those of PTimeToCFDate counted in 64 bits: its
    // 32 bits would turn every time after January 2069 or before December 1932 into another.
    if (time.is_special())
        return {};
    static const pt::ptime reference(boost::gregorian::date(2001, 1, 1));
    // The reference date links the two counts: one minute past midnight on 2001-01-01 is 978307200
    // + 60.
    const auto seconds = static_cast<std::time_t>(kReferenceDateUnixSeconds + (time - reference).total_seconds());
    ::tzset();
    // localtime_r need not look at the zone setting again by itself, which is why tzset runs
    // before it.
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return {};
    // A pattern that is present but empty still wins over the styles and gives an empty text.
    return FormatPattern(pattern ? *pattern : StylePattern(dateStyle, timeStyle), local);
}

// With a pattern the styles have no effect, so it may ask for date fields too; without one the
// result has the form "14:05:09".
std::wstring FormatPTimeAsTime(const pt::ptime& time, const std::optional<std::wstring>& pattern, bool systemTimeZone)
{
    return pattern ? FormatPTime(time, pattern, systemTimeZone, DateFormatterNoStyle, DateFormatterNoStyle)
                   : FormatPTime(time, pattern, systemTimeZone, DateFormatterNoStyle, DateFormatterMediumStyle);
}

// The counterpart for dates: without a pattern the result has the form "Mar 5, 2024".
std::wstring FormatPTimeAsDate(const pt::ptime& time, const std::optional<std::wstring>& pattern, bool systemTimeZone)
{
    return pattern ? FormatPTime(time, pattern, systemTimeZone, DateFormatterNoStyle, DateFormatterNoStyle)
                   : FormatPTime(time, pattern, systemTimeZone, DateFormatterMediumStyle, DateFormatterNoStyle);
}

uint64_t GetMonotonicNanoseconds()
{
    // A manually driven clock takes precedence, so that these readings move with it. Its
    // milliseconds are scaled up: 1500 become 1500000000.
    if (rdplatform::MonotonicClock::IsManual())
        return rdplatform::MonotonicClock::NowMilliseconds() * kNanosecondsPerMillisecond;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace rdhelper

namespace TimeUtils {

namespace pt = boost::posix_time;

// With local set the time is taken as local already and printed unchanged; otherwise it is
// converted from UTC first.
std::wstring Time2String(const pt::ptime& time, const std::wstring& pattern, bool local)
{
    // The locale owns the facet.
    auto* facet = new pt::wtime_facet(pattern.c_str());
    std::wostringstream out;
    out.imbue(std::locale(std::cout.getloc(), facet));
    if (local) {
        out << time;
        return out.str();
    }
    // The adjustor throws for times it can't convert, such as those before 1970; the caller then
    // gets an empty text.
    try {
        out << boost::date_time::c_local_adjustor<pt::ptime>::utc_to_local(time);
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"TimeUtils::Time2String: cannot convert time", e);
        return {};
    }
    return out.str();
}

pt::ptime RoundUpToMinutes(const pt::ptime& time, int32_t stepMinutes)
{
    // A negative step would round down.
    if (time.is_special() || stepMinutes <= 0)
        return time;
    const pt::time_duration ofDay = time.time_of_day();
    // Steps are counted from the start of the hour, and a minute already on a step stays. At 10:50
    // with a step of 15, 50 / 15 rounds up to 4 steps, so 60 minutes are added to 10:00 and give
    // 11:00.
    const int64_t steps = static_cast<int64_t>(std::ceil(static_cast<double>(ofDay.minutes()) / stepMinutes));
    const pt::time_duration rounded = pt::hours(ofDay.hours()) + pt::minutes(steps * stepMinutes);
    // Past the last day of the calendar a ptime holds a date that throws when read.
    static const pt::ptime last(pt::max_date_time);
    // Comparing the distance to move with the distance left avoids forming the date that would be
    // out of range.
    if (rounded - ofDay > last - time)
        return pt::ptime(pt::pos_infin);
    // The rounded duration may reach 24 hours or more, which carries into the next day: 23:50 with
    // a step of 15 becomes 00:00 of the following date.
    return pt::ptime(time.date(), rounded);
}

} // namespace TimeUtils
