#include "session/CFileManager.h"

#include "core/Logging.h"
#include "core/OpenURL.h"
#include "core/PercentEncoding.h"
#include "core/TextConversion.h"
#include "platform/FoundationServices.h"
#include "platform/Paths.h"
#include "session/CFileHandle.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <ctime>
#include <limits>
#include <system_error>

#include <locale.h>
#include <unistd.h>

namespace rdclientbase {

namespace {

namespace fs = std::filesystem;
using rdhelper::LogLevel::Error;

const wchar_t* const kSizeUnits[] = {L"None", L"Bytes", L"kB", L"MB", L"GB", L"TB"};
constexpr int32_t kLargestUnit = 5;

std::wstring Wide(const fs::path& path) { return rdhelper::Utf8ToWString(path.string()); }
fs::path Narrow(const std::wstring& text) { return fs::path(rdhelper::WStringToUtf8(text)); }

bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where the last separator is: "/" first, a backslash only when there is no "/".
std::size_t LastSeparator(const std::string& text)
{
    const std::size_t slash = text.rfind('/');
    return slash != std::string::npos ? slash : text.rfind('\\');
}

void LogFileSystemError(const wchar_t* context, const std::exception& e) { rdhelper::LogException(context, e); }

// "file://" and the absolute path with every byte outside the unreserved set and "/" escaped, so
// the opener sees one plain URL whatever the name holds.
std::string FileURL(const fs::path& path)
{
    std::string url = "file://";
    const std::string text = fs::absolute(path).lexically_normal().string();
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        url += rdhelper::PercentEncode(text.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        url += '/';
        start = slash + 1;
    }
    return url;
}

void SetFileTimeField(FILETIME& field, int64_t fileTime)
{
    field.dwLowDateTime = uint32_t(uint64_t(fileTime));
    field.dwHighDateTime = uint32_t(uint64_t(fileTime) >> 32);
}

int64_t FileTimeField(const FILETIME& field)
{
    return int64_t((uint64_t(field.dwHighDateTime) << 32) | field.dwLowDateTime);
}

// The decimal digits of the value, zero-padded to `width`.
std::wstring Digits(uint64_t value, std::size_t width = 0)
{
    std::wstring text = std::to_wstring(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), L'0');
    return text;
}

} // namespace

CFileManager::PathKind CFileManager::GetPathKind(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && status.type() != fs::file_type::not_found)
        return PathKindError;
    return status.type() == fs::file_type::directory ? PathKindDirectory : PathKindOther;
}

CFileManager::Readable CFileManager::CheckReadable(const fs::path& path)
{
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec)
        return ReadableError;
    if (!exists)
        return ReadableMissing;
    CFileHandle file;
    return file.Open(path.string(), std::ios_base::in) ? ReadableYes : ReadableError;
}

bool CFileManager::CanAccess(const fs::path& path)
{
    if (IsNetworkPath(path))
        return true;
    std::error_code ec;
    static_cast<void>(fs::is_empty(path, ec));
    return !ec;
}

bool CFileManager::IsNetworkPath(const fs::path& path)
{
    const std::wstring wide = Wide(path);
    return wide.rfind(L"//", 0) == 0 || wide.rfind(L"\\\\", 0) == 0;
}

bool CFileManager::IsReadWritable(const fs::path& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

uint64_t CFileManager::GetFileSize(const fs::path& path)
{
    try {
        return fs::file_size(path);
    } catch (const fs::filesystem_error& e) {
        LogFileSystemError(L"CFileManager::GetFileSize", e);
        return 0;
    }
}

int64_t CFileManager::GetFileTime(const fs::path& path)
{
    try {
        const auto written = fs::last_write_time(path);
        const auto system = std::chrono::file_clock::to_sys(written);
        return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    } catch (const fs::filesystem_error& e) {
        LogFileSystemError(L"CFileManager::GetFileTime", e);
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
}

void CFileManager::SetFileTime(const fs::path& path, int64_t unixSeconds)
{
    try {
        const std::chrono::sys_seconds system{std::chrono::seconds(unixSeconds)};
        fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
    } catch (const fs::filesystem_error& e) {
        LogFileSystemError(L"CFileManager::SetFileTime", e);
    }
}

// In 128 bits: a partner's record may hold any 64 bits, a local file any 64-bit time.
int64_t CFileManager::FileTimeToUnixTime(int64_t fileTime)
{
    return int64_t((__int128(fileTime) - kFileTimeOfUnixEpoch) / kFileTimeUnitsPerSecond);
}

int64_t CFileManager::UnixTimeToFileTime(int64_t unixSeconds)
{
    const __int128 fileTime = __int128(unixSeconds) * kFileTimeUnitsPerSecond + kFileTimeOfUnixEpoch;
    return int64_t(std::clamp<__int128>(fileTime, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max()));
}

WIN32_FIND_DATAW CFileManager::MakeFindData(const std::wstring& name, bool isDirectory, bool isVolume, bool isHome,
                                            uint64_t size, int64_t modificationTime)
{
    WIN32_FIND_DATAW data;
    std::u16string units = rdhelper::WStringToUtf16(name);
    if (units.size() >= WIN32_FIND_DATAW::kNameUnits) {
        std::size_t keep = WIN32_FIND_DATAW::kNameUnits - 1;
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF)
            --keep;
        units.resize(keep);
    }
    units.copy(data.cFileName, units.size());
    data.dwFileAttributes = isVolume ? kAttributeVolume : isDirectory ? kAttributeDirectory : kAttributeNormal;
    if (isHome)
        data.dwReserved0 = 1;
    if (size != 0) {
        data.nFileSizeHigh = uint32_t(size >> 32);
        data.nFileSizeLow = uint32_t(size);
    }
    if (modificationTime != 0)
        SetFileTimeField(data.ftLastWriteTime, UnixTimeToFileTime(modificationTime));
    return data;
}

WIN32_FIND_DATAW CFileManager::Get_WIN32_FIND_DATA(const fs::path& path, bool precompose)
{
    bool isDirectory = false;
    uint64_t size = 0;
    int64_t time = 0;
    bool statusKnown = false;
    try {
        isDirectory = fs::is_directory(path);
        statusKnown = true;
        size = isDirectory ? 0 : fs::file_size(path);
        const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(path));
        time = std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
    } catch (const fs::filesystem_error& e) {
        RD_LOG(Error, boost::wformat(L"FileManager.Get_WIN32_FIND_DATA: Get_WIN32_FIND_DATA failed with error %1%") %
                          rdhelper::Utf8ToWString(e.what()));
        time = 0;
        if (!statusKnown) {
            isDirectory = false;
            size = 0;
        }
    }
    const std::wstring name = Wide(path.filename());
    return MakeFindData(precompose ? rdplatform::PrecomposedWString(name) : name, isDirectory, false, false, size, time);
}

std::vector<WIN32_FIND_DATAW> CFileManager::GetRootItems(bool includeHome)
{
    std::vector<WIN32_FIND_DATAW> items;
    items.push_back(MakeFindData(L"/", false, true, false, 0, 0));
    if (includeHome) {
        std::wstring home = Wide(rdplatform::Paths::HomeFolder());
        if (!EndsWith(home, L"/"))
            home += L'/';
        items.push_back(MakeFindData(home, true, false, true, 0, 0));
    }
    return items;
}

std::wstring CFileManager::GetFindDataName(const WIN32_FIND_DATAW& data)
{
    std::u16string units;
    for (std::size_t i = 0; i < WIN32_FIND_DATAW::kNameUnits && data.cFileName[i] != 0; ++i)
        units += data.cFileName[i];
    return rdhelper::Utf16ToWString(units);
}

uint64_t CFileManager::GetFindDataSize(const WIN32_FIND_DATAW& data)
{
    return (uint64_t(data.nFileSizeHigh) << 32) + data.nFileSizeLow;
}

std::wstring CFileManager::FormatFileTime(const WIN32_FIND_DATAW& data, int32_t which)
{
    const FILETIME* field = nullptr;
    switch (which) {
    case CreationTime: field = &data.ftCreationTime; break;
    case LastAccessTime: field = &data.ftLastAccessTime; break;
    case LastWriteTime: field = &data.ftLastWriteTime; break;
    default: return {};
    }
    const std::time_t seconds = std::time_t(FileTimeToUnixTime(FileTimeField(*field)));
    std::tm local {};
    if (!::localtime_r(&seconds, &local))
        return {};
    // The user's own date order; hours and minutes for the short time.
    const locale_t userLocale = ::newlocale(LC_TIME_MASK, "", locale_t(0));
    char text[128] = {};
    const std::size_t length = userLocale ? ::strftime_l(text, sizeof text, "%x %R", &local, userLocale)
                                          : std::strftime(text, sizeof text, "%x %R", &local);
    if (userLocale)
        ::freelocale(userLocale);
    return rdhelper::Utf8ToWString(std::string(text, length));
}

fs::path CFileManager::GetFileName(const fs::path& path)
{
    const std::string text = path.string();
    const std::size_t separator = LastSeparator(text);
    return separator == std::string::npos ? path : fs::path(text.substr(separator + 1));
}

fs::path CFileManager::GetFolder(const fs::path& path)
{
    const std::string text = path.string();
    const std::size_t separator = LastSeparator(text);
    return separator == std::string::npos ? path : fs::path(text.substr(0, separator + 1));
}

fs::path CFileManager::GetRelativePath(const fs::path& base, const fs::path& full)
{
    const std::wstring baseText = Wide(base);
    const std::wstring fullText = Wide(full);
    if (fullText.rfind(baseText, 0) != 0)
        return {};
    // A text prefix alone would make "/a/b" the base of "/a/bc/d".
    const bool atBoundary = baseText.empty() || baseText.back() == L'/' || fullText.size() == baseText.size() ||
                            fullText[baseText.size()] == L'/';
    if (!atBoundary)
        return {};
    return Narrow(fullText.substr(baseText.size()));
}

bool CFileManager::ContainsSlash(const fs::path& path) { return Wide(path).find(L'/') != std::wstring::npos; }

void CFileManager::ToForwardSlashes(fs::path& path)
{
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'\\')
            c = L'/';
    path = Narrow(wide);
}

std::size_t CFileManager::CountPathElements(const fs::path& path)
{
    return std::size_t(std::distance(path.begin(), path.end()));
}

uint64_t CFileManager::GetDirectorySize(const fs::path& path)
{
    if (path.empty())
        return 0;
    std::wstring wide = Wide(path);
    if (EndsWith(wide, L"/./") || EndsWith(wide, L"/../"))
        return 0;
    if (wide.size() + 1 > kMaxPathLength)
        return 0;
    uint64_t sum = 0;
    try {
        std::error_code ec;
        if (fs::is_directory(path, ec) && !EndsWith(wide, L"/"))
            wide += L'/';
        const fs::path folder = Narrow(wide);
        if (GetPathKind(folder) == PathKindDirectory && CanAccess(folder)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                // A link to a folder is not walked: links back up make the walk branch without end.
                if (entry.is_symlink() && entry.is_directory())
                    continue;
                if (entry.is_directory())
                    sum += GetDirectorySize(entry.path());
                else
                    sum += entry.file_size();
            }
        } else {
            sum = fs::file_size(folder);
        }
    } catch (const fs::filesystem_error&) {
        // The sum reached so far.
    }
    return sum;
}

bool CFileManager::DeleteFiles(std::list<fs::path>& paths)
{
    bool allDeleted = true;
    for (auto it = paths.begin(); it != paths.end();) {
        try {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(*it, ec)) || ec) {
                it = paths.erase(it);
                allDeleted = false;
                continue;
            }
            if (fs::remove_all(*it) > 0) {
                ++it;
            } else {
                it = paths.erase(it);
                allDeleted = false;
            }
        } catch (const fs::filesystem_error&) {
            it = paths.erase(it);
            allDeleted = false;
        }
    }
    return allDeleted;
}

std::wstring CFileManager::FormatSize(uint64_t size, int32_t minimumUnit, int32_t significantDigits,
                                      uint64_t divisor, bool oneDecimal)
{
    if (divisor == 0)
        return {};
    uint64_t value = size;
    uint64_t remainder = 0;
    int32_t unit = 1;
    while (unit < kLargestUnit && (value >= divisor || unit < minimumUnit)) {
        remainder = value % divisor;
        value /= divisor;
        ++unit;
    }
    // Whole 64-bit numbers throughout: a printf "%u" would take only half of them.
    std::wstring number = Digits(value);
    if (unit != 1) {
        // remainder < divisor, so the product fits unless the divisor is beyond 2^60.
        const unsigned __int128 scaled = (unsigned __int128)remainder * (oneDecimal ? 10u : 100u);
        number += L'.' + Digits(uint64_t(scaled / divisor), oneDecimal ? 1 : 2);
    }
    if (significantDigits != kAllDigits) {
        int32_t kept = 0;
        bool leading = true;
        for (wchar_t& c : number) {
            if (c < L'0' || c > L'9')
                continue;
            if (leading && c == L'0')
                continue;
            leading = false;
            if (kept < significantDigits)
                ++kept;
            else
                c = L'0';
        }
    }
    return number + L' ' + kSizeUnits[unit];
}

std::wstring CFileManager::GetDownloadFolder() { return Wide(rdplatform::Paths::DownloadsFolder()); }

void CFileManager::ReencodePath(std::wstring& path) { path = Wide(Narrow(path)); }

bool CFileManager::OpenWithDefaultApplication(const fs::path& path)
{
    // Absolute, so that no name can read as an option of the opener.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || absolute.empty())
        return false;
    return rdhelper::StartDesktopOpener(absolute.string());
}

bool CFileManager::OpenFileURL(const std::wstring& path) { return rdhelper::StartDesktopOpener(FileURL(Narrow(path))); }

bool CFileManager::OpenContainingFolder(const std::wstring& path)
{
    fs::path folder = fs::absolute(Narrow(path)).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    return rdhelper::StartDesktopOpener(FileURL(folder.parent_path()));
}

} // namespace rdclientbase
