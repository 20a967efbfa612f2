// The time a program's log line was written ("YYYY/MM/DD HH:MM:SS.mmm ..."), in local time.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

namespace rdtest {

inline std::optional<std::chrono::system_clock::time_point> TimeOfLogLine(const std::string& line)
{
    std::tm when{};
    int millis = 0;
    char slash1 = 0, slash2 = 0, colon1 = 0, colon2 = 0, dot = 0;
    std::istringstream in(line);
    in >> when.tm_year >> slash1 >> when.tm_mon >> slash2 >> when.tm_mday >> when.tm_hour >> colon1 >> when.tm_min >>
        colon2 >> when.tm_sec >> dot >> millis;
    if (!in || slash1 != '/' || colon1 != ':' || dot != '.')
        return std::nullopt;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    when.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&when)) + std::chrono::milliseconds(millis);
}

} // namespace rdtest
