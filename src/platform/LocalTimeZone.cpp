#include "platform/LocalTimeZone.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace rdplatform {

namespace {

constexpr const char* kZoneFolderMark = "zoneinfo/";

std::string BelowZoneFolder(const std::string& path)
{
    const size_t mark = path.rfind(kZoneFolderMark);
    return mark == std::string::npos ? std::string() : path.substr(mark + std::char_traits<char>::length(kZoneFolderMark));
}

std::filesystem::path ZoneFolder()
{
    const char* folder = std::getenv("TZDIR");
    return folder && *folder ? folder : "/usr/share/zoneinfo";
}

} // namespace

LocalTimeZoneState TimeZoneAt(std::time_t seconds)
{
    ::tzset();
    std::tm local{};
    LocalTimeZoneState state;
    if (!::localtime_r(&seconds, &local))
        return state;
    state.abbreviation = local.tm_zone ? local.tm_zone : "";
    state.daylightSaving = local.tm_isdst > 0;
    return state;
}

std::string TimeZoneIdentifier()
{
    std::error_code ec;
    if (const char* tz = std::getenv("TZ")) {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        if (name.empty())
            return "UTC";
        if (name[0] == '/')
            return BelowZoneFolder(name);
        return std::filesystem::is_regular_file(ZoneFolder() / name, ec) ? name : std::string();
    }
    const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
    return ec ? std::string() : BelowZoneFolder(target.string());
}

} // namespace rdplatform
