#include "settings/StoragePlistImport.h"

#include <cstdio>
#include <ctime>

namespace rdhelper {

using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceStore;
using rdplatform::PreferenceValue;

namespace {

const char* const kAlwaysOnline = "Always_Online";
const char* const kStoredPassword = "SecurityPasswordAES";
const char* const kExportedPassword = "Temp\\SecurityPasswordExported";
const char* const kDate = "Date";
constexpr std::chrono::seconds kExportedPasswordLifetime{7200};
// 2001-01-01 00:00:00 UTC, the reference of plist dates.
constexpr std::chrono::seconds kPlistEpoch{978307200};

PreferenceStore StoreOf(const std::string& applicationID, PreferenceUser user)
{
    return PreferenceStore(applicationID, StoragePlistBase::ScopeOf(user));
}

bool ValidCalendar(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 1970 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

} // namespace

bool StoragePlistImport::hasKey(const std::string& key, const std::string& applicationID, PreferenceUser userName,
                                PreferenceHost)
{
    return StoreOf(applicationID, userName).CopyValue(key).has_value();
}

bool StoragePlistImport::storagePlistExists(const std::string& applicationID, PreferenceUser userName, PreferenceHost)
{
    return StoreOf(applicationID, userName).CopyKeyList().size() > 1;
}

bool StoragePlistImport::storagePlistImport(const std::string& applicationID, PreferenceUser userName,
                                            PreferenceHost, const std::string& leagcyName, bool force)
{
    PreferenceStore target = StoreOf(applicationID, userName);
    if (target.CopyKeyList().size() > 1)
        return false;
    const PreferenceDictionary legacy = StoreOf(leagcyName, userName).CopyAll();
    if (!force && legacy.count(kAlwaysOnline) != 0)
        return false;
    // Update may run the change twice (without and then with the file lock); what counts is the
    // last run, and only when its result reached the disk.
    bool copied = false;
    const bool written = target.Update([&](PreferenceDictionary& domain) {
        copied = false;
        if (domain.size() > 1)
            return false;  // filled by someone else since the first look
        for (const auto& [key, value] : legacy)
            domain.insert_or_assign(key == kStoredPassword ? std::string(kExportedPassword) : key, value);
        copied = !legacy.empty();
        return copied;
    });
    target.Synchronize();
    return written && copied;
}

void StoragePlistImport::storagePlistMoveOldPWD(const std::string& applicationID, PreferenceUser userName,
                                                PreferenceHost, std::chrono::system_clock::time_point now)
{
    PreferenceStore store = StoreOf(applicationID, userName);
    if (store.CopyKeyList().empty())
        return;
    store.Update([&](PreferenceDictionary& domain) {
        bool changed = false;
        auto date = domain.find(kDate);
        if (date != domain.end()) {
            const std::optional<std::chrono::system_clock::time_point> stamp = ParseDate(date->second);
            domain.erase(date);
            changed = true;
            auto password = domain.find(kStoredPassword);
            if (stamp && *stamp > now - kExportedPasswordLifetime && password != domain.end())
                domain.insert_or_assign(kExportedPassword, password->second);
        }
        changed |= domain.erase(kStoredPassword) != 0;
        return changed;
    });
    store.Synchronize();
}

std::optional<std::chrono::system_clock::time_point> StoragePlistImport::ParseDate(const PreferenceValue& value)
{
    using namespace std::chrono;
    if (const auto* date = value.Get<rdplatform::PreferenceDate>()) {
        if (!(date->secondsSinceReference > -1e10 && date->secondsSinceReference < 1e10))
            return std::nullopt;
        return system_clock::time_point(kPlistEpoch) +
               duration_cast<system_clock::duration>(duration<double>(date->secondsSinceReference));
    }
    const std::string* text = value.Get<std::string>();
    if (!text || text->size() > 64)
        return std::nullopt;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    char separator = 0;
    const char* s = text->c_str();
    if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3)
        return std::nullopt;
    const char* rest = s + consumed;
    bool hasTime = false;
    if (*rest == ' ' || *rest == 'T') {
        int timeConsumed = 0;
        if (std::sscanf(rest, "%c%2d:%2d:%2d%n", &separator, &hour, &minute, &second, &timeConsumed) != 4)
            return std::nullopt;
        rest += timeConsumed;
        hasTime = true;
    }
    if (!ValidCalendar(year, month, day, hour, minute, second))
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t seconds;
    if (*rest == '\0') {
        tm.tm_isdst = -1;
        seconds = std::mktime(&tm);  // no zone given: local time, as a person would read it
    } else {
        long offsetMinutes = 0;
        if (hasTime && (std::string(rest) == "Z" || std::string(rest) == " GMT" || std::string(rest) == " UTC")) {
            offsetMinutes = 0;
        } else {
            char sign = 0;
            int hh = 0, mm = 0, zoneConsumed = 0;
            if (!hasTime || std::sscanf(rest, " %c%2d%2d%n", &sign, &hh, &mm, &zoneConsumed) != 3 ||
                rest[zoneConsumed] != '\0' || (sign != '+' && sign != '-') || hh > 14 || mm > 59)
                return std::nullopt;
            offsetMinutes = (sign == '-' ? -1 : 1) * (hh * 60L + mm);
        }
        seconds = ::timegm(&tm) - offsetMinutes * 60;
    }
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return system_clock::from_time_t(seconds);
}

} // namespace rdhelper
