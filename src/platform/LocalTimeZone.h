// The system time zone as the C library sees it: its abbreviation and daylight-saving state at a
// given moment, and the zone's identifier where the system names one. Time texts and the log
// header use it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace rdplatform {

struct LocalTimeZoneState {
    std::string abbreviation;
    bool daylightSaving = false;
};

// The zone in effect at `seconds` since 1970 (UTC), after re-reading TZ.
LocalTimeZoneState TimeZoneAt(std::time_t seconds);

// The zone's identifier, such as "Europe/Berlin": TZ when it names a zone file, else the target
// of /etc/localtime below the zone folder. Empty when the zone is a rule ("CET-1CEST") or unnamed.
std::string TimeZoneIdentifier();

} // namespace rdplatform
