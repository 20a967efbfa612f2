// Values carried between the interface and the back end: the interface's dates and the back end's
// times (microseconds, no time zone), the next full hour, the parts of a dotted version text and
// the number of users logged in to this computer.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rdgui {

// A moment as the interface holds it, in microseconds: hundreds of thousands of years either way.
using InterfaceDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The date's wall-clock time in the local time zone, to the minute (seconds and fractions 0);
// not_a_date_time when its year lies outside the back end's calendar (1400 to 9999).
boost::posix_time::ptime PTimeOfDate(InterfaceDate date);
// The same after moving the date back by the zone's offset from GMT at that date.
boost::posix_time::ptime PTimeOfDateInTimeZone(InterfaceDate date, int32_t secondsFromGMT);
// Reads the time as GMT: whole seconds since 1970, cut toward zero, in 64 bits so that times past
// 2038 hold. Nothing for not_a_date_time and the infinities.
std::optional<InterfaceDate> DateFromPTime(const boost::posix_time::ptime& time);
// not_a_date_time for no date.
boost::posix_time::ptime PosixTimeWithDate(const std::optional<InterfaceDate>& date);
// Seconds since 1970 of a date, cut toward zero.
int64_t SecondsSince1970(InterfaceDate date);

// The start of the full hour after the moment an hour from now: at 10:20 and at 10:00 GMT it is
// 11:00 GMT. Hours count from 1970 in GMT.
InterfaceDate DateForNextFullHour(InterfaceDate now);
InterfaceDate DateForNextFullHour();

// The parts of "10.0.1234": each part's leading digits (0 without any), split at every "."; a part
// that is missing is 0, and values beyond 32 bits are held at its bounds.
uint32_t MajorVersionOfText(std::string_view text);
uint32_t MinorVersionOfText(std::string_view text);
uint32_t BuildNumberOfText(std::string_view text);

// The number of distinct user names with a login session in the login records (the system's
// file, or the one given); 0 when there are none or the records cannot be read.
uint32_t LoggedInUserCount(const char* recordsFile = nullptr);

} // namespace rdgui
