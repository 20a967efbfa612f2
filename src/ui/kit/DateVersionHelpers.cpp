#include "ui/kit/DateVersionHelpers.h"

#include "ui/kit/URLQuery.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include <utmpx.h>

namespace rdgui {

namespace pt = boost::posix_time;

namespace {

const pt::ptime& Epoch()
{
    static const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

// Seconds since 1970, floored, so that a moment before 1970 falls in the minute it lies in.
int64_t FlooredSeconds(InterfaceDate date)
{
    return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
}

uint32_t VersionPart(std::string_view text, std::size_t index)
{
    if (text.empty())
        return 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos)
            return 0;
        start = dot + 1;
    }
    const std::string_view part = text.substr(start, text.find('.', start) - start);
    const int64_t value = IntegerValueOfText(part);
    if (value < 0)
        return 0;
    if (value > int64_t(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(value);
}

} // namespace

pt::ptime PTimeOfDate(InterfaceDate date)
{
    const std::time_t seconds = std::time_t(FlooredSeconds(date));
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return pt::not_a_date_time;
    const int64_t year = int64_t(local.tm_year) + 1900;
    // The back end's calendar's bounds; checked here, so its range errors never arise.
    if (year < 1400 || year > 9999)
        return pt::not_a_date_time;
    try {
        return pt::ptime(boost::gregorian::date(uint16_t(year), uint16_t(local.tm_mon + 1), uint16_t(local.tm_mday)),
                         pt::hours(local.tm_hour) + pt::minutes(local.tm_min));
    } catch (const std::out_of_range&) {
        return pt::not_a_date_time;
    }
}

pt::ptime PTimeOfDateInTimeZone(InterfaceDate date, int32_t secondsFromGMT)
{
    return PTimeOfDate(date - std::chrono::seconds(secondsFromGMT));
}

std::optional<InterfaceDate> DateFromPTime(const pt::ptime& time)
{
    if (time.is_special())
        return std::nullopt;
    const int64_t seconds = (time - Epoch()).total_microseconds() / 1000000;
    return InterfaceDate(std::chrono::seconds(seconds));
}

pt::ptime PosixTimeWithDate(const std::optional<InterfaceDate>& date)
{
    return date ? PTimeOfDate(*date) : pt::ptime(pt::not_a_date_time);
}

int64_t SecondsSince1970(InterfaceDate date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

InterfaceDate DateForNextFullHour(InterfaceDate now)
{
    const int64_t inAnHour = FlooredSeconds(now) + 3600;
    const int64_t hour = inAnHour >= 0 ? inAnHour / 3600 : (inAnHour - 3599) / 3600;
    return InterfaceDate(std::chrono::seconds(hour * 3600));
}

InterfaceDate DateForNextFullHour()
{
    return DateForNextFullHour(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

uint32_t MajorVersionOfText(std::string_view text) { return VersionPart(text, 0); }
uint32_t MinorVersionOfText(std::string_view text) { return VersionPart(text, 1); }
uint32_t BuildNumberOfText(std::string_view text) { return VersionPart(text, 2); }

uint32_t LoggedInUserCount(const char* recordsFile)
{
    // The C library keeps one read position for the process.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (recordsFile && utmpxname(recordsFile) != 0)
        return 0;
    std::set<std::string> names;
    setutxent();
    while (const utmpx* entry = getutxent()) {
        if (entry->ut_type != USER_PROCESS)
            continue;
        const std::string name(entry->ut_user, strnlen(entry->ut_user, sizeof(entry->ut_user)));
        if (!name.empty())
            names.insert(name);
    }
    endutxent();
    if (recordsFile)
        utmpxname(_PATH_UTMPX);
    return uint32_t(names.size());
}

} // namespace rdgui
