// The router time as it travels in the router-time command: basic ISO 8601, UTC,
// "YYYYMMDDTHHMMSS" with ",ffffff" when the fraction is not zero. The network side writes it, the
// IPC router clock reads it.
#pragma once

#include <string>

namespace boost::posix_time {
class ptime;
}

namespace rdinterprocessbase {

// Throws std::invalid_argument for a special value.
std::wstring FormatRouterTime(const boost::posix_time::ptime& time);
// Exactly eight date digits, "T", six time digits and optionally a comma and one to six
// fraction digits (fewer are scaled: ",25" is a quarter second). Throws std::invalid_argument
// for any other text and std::out_of_range for a date or time of day that does not exist.
boost::posix_time::ptime ParseRouterTime(const std::string& text);

} // namespace rdinterprocessbase
