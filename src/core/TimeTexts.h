// Time points as text: the time-zone text of the log header and the interface, time points in a
// pattern or a date or time style, boost.date_time facet formatting, and rounding up to whole
// steps of minutes. Time points are boost.date_time ptime values (UTC unless said otherwise).
// Styles and patterns use fixed English names and 24-hour times, whatever the user's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace boost::posix_time {
class ptime;
}

namespace rdhelper {

enum DateFormatterStyle : int32_t {
    DateFormatterNoStyle = 0,
    DateFormatterShortStyle = 1,
    DateFormatterMediumStyle = 2,
    DateFormatterLongStyle = 3,
    DateFormatterFullStyle = 4,
};

// Short: " (CEST)", the log header's form after its start time. Long: the zone's name, a blank and
// the abbreviation in parentheses, "Europe/Berlin (CEST)"; the abbreviation stands in for the
// name where the system names no zone.
std::wstring TimeZoneText(bool longForm);

// Whole seconds from 2001-01-01 00:00:00 to the time point, truncated toward zero, as a signed
// 32-bit number: what a date value of the date formatter holds.
int32_t PTimeToCFDate(const boost::posix_time::ptime& time);

// The time point, in local time, formatted with the pattern (date-formatter letters: yyyy MM dd
// HH mm ss a EEE MMM z ..., text in single quotes) or, without one, in the two styles joined by a
// blank. The process has no default zone of its own, so both values of systemTimeZone give the
// system zone. Empty for a special value.
std::wstring FormatPTime(const boost::posix_time::ptime& time, const std::optional<std::wstring>& pattern,
                         bool systemTimeZone, DateFormatterStyle dateStyle, DateFormatterStyle timeStyle);
// Medium time style without a pattern; with one, the pattern alone ("HH:mm").
std::wstring FormatPTimeAsTime(const boost::posix_time::ptime& time, const std::optional<std::wstring>& pattern,
                               bool systemTimeZone);
// Medium date style without a pattern; with one, the pattern alone.
std::wstring FormatPTimeAsDate(const boost::posix_time::ptime& time, const std::optional<std::wstring>& pattern,
                               bool systemTimeZone);

// Nanoseconds on the monotonic clock (the manual clock's reading while a test installs one).
uint64_t GetMonotonicNanoseconds();

} // namespace rdhelper

namespace TimeUtils {

// The time point written through a boost.date_time facet with the pattern ("%Y-%m-%d %H:%M").
// With local false it is converted from UTC to local time first; a time that cannot be converted
// (before 1970, for one) is logged and gives an empty text. Never throws.
std::wstring Time2String(const boost::posix_time::ptime& time, const std::wstring& pattern, bool local);

// The next whole step of minutes at or after the time's minute (seconds dropped); carries into
// the hours and the next day. Special values, and a step of 0 or less, give the time unchanged;
// a result past the last day of the calendar is +infinity.
boost::posix_time::ptime RoundUpToMinutes(const boost::posix_time::ptime& time, int32_t stepMinutes);

} // namespace TimeUtils
