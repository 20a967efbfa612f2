// Sets the process's time zone (TZ, and TZDIR where given) for one test and restores it after.
// Rule strings such as "XST-3" need no zone files, so tests do not depend on the machine's.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace rdtest {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::optional<std::string>& tz, const std::optional<std::string>& tzdir = std::nullopt)
        : m_tz(Get("TZ")), m_tzdir(Get("TZDIR"))
    {
        Set("TZ", tz);
        Set("TZDIR", tzdir);
    }
    ~ScopedTimeZone()
    {
        Set("TZ", m_tz);
        Set("TZDIR", m_tzdir);
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static std::optional<std::string> Get(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Set(const char* name, const std::optional<std::string>& value)
    {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        ::tzset();
    }

    std::optional<std::string> m_tz;
    std::optional<std::string> m_tzdir;
};

} // namespace rdtest
