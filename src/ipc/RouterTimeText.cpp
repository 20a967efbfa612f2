#include "ipc/RouterTimeText.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace rdinterprocessbase {
namespace {

constexpr size_t kDateDigits = 8;
constexpr size_t kTimeDigits = 6;
constexpr size_t kMaxFractionDigits = 6;

// The decimal number of `count` digits at `pos`; throws unless all of them are digits.
uint32_t Digits(const std::string& text, size_t pos, size_t count)
{
    if (pos + count > text.size())
        throw std::invalid_argument("router time too short: " + text);
    uint32_t value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw std::invalid_argument("router time has no digit at " + std::to_string(i) + ": " + text);
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return value;
}

} // namespace

std::wstring FormatRouterTime(const boost::posix_time::ptime& time)
{
    if (time.is_special())
        throw std::invalid_argument("router time is no date-time");
    const auto date = time.date();
    const auto day = time.time_of_day();
    char text[32];
    int length = std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", int(date.year()), int(date.month()),
                               int(date.day()), int(day.hours()), int(day.minutes()), int(day.seconds()));
    // Microsecond resolution: the fraction's ticks are microseconds.
    if (const int64_t micros = day.fractional_seconds(); micros != 0)
        length += std::snprintf(text + length, sizeof text - length, ",%06lld", static_cast<long long>(micros));
    return std::wstring(text, text + length);
}

boost::posix_time::ptime ParseRouterTime(const std::string& text)
{
    const size_t t = kDateDigits;
    if (text.size() <= t || text[t] != 'T')
        throw std::invalid_argument("router time has no T after eight date digits: " + text);
    const uint32_t year = Digits(text, 0, 4);
    const uint32_t month = Digits(text, 4, 2);
    const uint32_t dayOfMonth = Digits(text, 6, 2);
    const size_t timeStart = t + 1;
    const uint32_t hours = Digits(text, timeStart, 2);
    const uint32_t minutes = Digits(text, timeStart + 2, 2);
    const uint32_t seconds = Digits(text, timeStart + 4, 2);
    if (hours > 23 || minutes > 59 || seconds > 59)
        throw std::out_of_range("router time of day out of range: " + text);

    int64_t micros = 0;
    size_t end = timeStart + kTimeDigits;
    if (end < text.size()) {
        const size_t fractionDigits = text.size() - end - 1;
        if (text[end] != ',' || fractionDigits == 0 || fractionDigits > kMaxFractionDigits)
            throw std::invalid_argument("router time has a malformed fraction: " + text);
        micros = Digits(text, end + 1, fractionDigits);
        for (size_t i = fractionDigits; i < kMaxFractionDigits; ++i)
            micros *= 10;
    }

    // Throws std::out_of_range (bad_year, bad_month, bad_day_of_month) for a date that does not exist.
    const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(dayOfMonth));
    return boost::posix_time::ptime(date, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                                              boost::posix_time::seconds(seconds) +
                                              boost::posix_time::microseconds(micros));
}

} // namespace rdinterprocessbase
