#include "data/LegacyFileInfo.h"

#include "core/FileSystemText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

namespace rddatatransceiver {

namespace {
namespace legacyfileinfo {

namespace fs = std::filesystem;

// Listing threads and the transceiver's threads make records at once: one atomic step keeps every
// identifier unique. 0 means "no identifier" and is skipped when the counter wraps.
std::atomic<uint32_t> g_nextId{1};

uint32_t NextId()
{
    uint32_t id = g_nextId.fetch_add(1);
    while (id == 0)
        id = g_nextId.fetch_add(1);
    return id;
}

void FromCalendar(LegacyFileTime& time, const std::tm& calendar)
{
    time.year = uint16_t(calendar.tm_year + 1900);
    time.month = uint8_t(calendar.tm_mon + 1);
    time.day = uint8_t(calendar.tm_mday);
    time.hour = uint8_t(calendar.tm_hour);
    time.minute = uint8_t(calendar.tm_min);
    time.second = uint8_t(calendar.tm_sec);
}

std::wstring TrimTrailingBackslashes(std::wstring text)
{
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

void LogFileSystemError(const wchar_t* where, const std::string& error)
{
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"%1% (%2%)") % where % rdhelper::Utf8ToWString(error));
}

// 0x10 for a folder (following links); 0 for anything else, a missing path included.
uint8_t FileAttributesOfPath(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return 0;
    if (ec) {
        LogFileSystemError(L"BoostFilesystemPathToFileAttributes", ec.message());
        return 0;
    }
    return status.type() == fs::file_type::directory ? LegacyFileInfo::kDirectoryAttribute : 0;
}

} // namespace legacyfileinfo
} // namespace

void LegacyFileTime::SetNow()
{
    // Every record is stamped with now: the calendar of the current second is kept per thread,
    // so that a listing of many files converts it once.
    thread_local std::time_t cachedSecond = -1;
    thread_local LegacyFileTime cached;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm calendar{};
        if (!localtime_r(&now, &calendar))
            return;
        legacyfileinfo::FromCalendar(cached, calendar);
        cachedSecond = now;
    }
    const uint8_t keep = unused;
    *this = cached;
    unused = keep;
}

void LegacyFileTime::FromUnixTime(int64_t seconds)
{
    const std::time_t time = std::time_t(seconds);
    std::tm calendar{};
    if (gmtime_r(&time, &calendar))
        legacyfileinfo::FromCalendar(*this, calendar);
}

void LegacyFileTime::FromPosixTime(const boost::posix_time::ptime& time)
{
    if (time.is_special())
        return;
    const boost::gregorian::date date = time.date();
    const boost::posix_time::time_duration ofDay = time.time_of_day();
    year = uint16_t(date.year());
    month = uint8_t(date.month().as_number());
    day = uint8_t(date.day());
    hour = uint8_t(ofDay.hours());
    minute = uint8_t(ofDay.minutes() % 60);
    second = uint8_t(ofDay.seconds() % 60);
}

LegacyFileInfo::LegacyFileInfo()
{
    m_creationTime.SetNow();
    m_lastAccessTime = m_creationTime;
    m_lastWriteTime = m_creationTime;
}

LegacyFileInfo::LegacyFileInfo(const std::string& path, uint32_t id) : LegacyFileInfo()
{
    namespace fs = std::filesystem;
    m_id = id != 0 ? id : legacyfileinfo::NextId();
    const fs::path fsPath(path);
    m_directory = fsPath.parent_path().string();
    m_name = fsPath.filename().string();
    m_attributes = legacyfileinfo::FileAttributesOfPath(fsPath);

    std::error_code ec;
    if (!IsDirectory()) {
        const uintmax_t size = fs::file_size(fsPath, ec);
        if (ec) {
            legacyfileinfo::LogFileSystemError(L"LegacyFileInfo", ec.message());
            return;
        }
        m_size = size;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        legacyfileinfo::LogFileSystemError(L"LegacyFileInfo", std::strerror(errno));
        return;
    }
    m_permissions = uint16_t(status.st_mode & 07777);
    m_lastWriteTime.FromUnixTime(int64_t(status.st_mtime));
}

LegacyFileInfo LegacyFileInfo::FromEntry(const std::string& directory, const std::string& name,
                                         const struct stat& own)
{
    if (!S_ISREG(own.st_mode) && !S_ISDIR(own.st_mode))
        return LegacyFileInfo(directory.empty() || directory.back() == '/' ? directory + name : directory + '/' + name);
    LegacyFileInfo record;
    record.m_id = legacyfileinfo::NextId();
    record.m_directory = directory;
    record.m_name = name;
    record.m_attributes = S_ISDIR(own.st_mode) ? kDirectoryAttribute : 0;
    record.m_size = S_ISDIR(own.st_mode) ? 0 : uint64_t(own.st_size);
    record.m_permissions = uint16_t(own.st_mode & 07777);
    record.m_lastWriteTime.FromUnixTime(int64_t(own.st_mtime));
    return record;
}

LegacyFileInfo::LegacyFileInfo(uint32_t id, std::string name, const std::string& directory, uint64_t size,
                               uint8_t attributes, const LegacyFileTime& creationTime,
                               const LegacyFileTime& lastWriteTime)
    : LegacyFileInfo()
{
    m_id = id;
    m_name = std::move(name);
    m_directory = directory;
    while (!m_directory.empty() && m_directory.back() == '\\')
        m_directory.pop_back();
    m_size = size;
    m_attributes = attributes;
    m_permissions = kReceivedPermissions;
    m_creationTime = creationTime;
    m_lastWriteTime = lastWriteTime;
}

LegacyFileInfo::LegacyFileInfo(const ShortFileInfoRecord& record, int32_t splitPosition) : LegacyFileInfo()
{
    m_size = record.size;
    m_attributes = record.attributes;
    m_permissions = kReceivedPermissions;
    m_creationTime = record.creationTime;
    m_lastWriteTime = record.lastWriteTime;
    if (splitPosition < 0 || size_t(splitPosition) > record.name.size()) {
        m_name = rdhelper::NarrowFromWString(record.name);
        return;
    }
    SetPath(record.name.substr(0, size_t(splitPosition)));
    // From the character before the split on, so that a split at 0 keeps the whole name.
    std::wstring name = record.name.substr(splitPosition > 0 ? size_t(splitPosition) - 1 : 0);
    const size_t first = name.find_first_not_of(L'\\');
    m_name = rdhelper::NarrowFromWString(first == std::wstring::npos ? std::wstring() : name.substr(first));
}

std::wstring LegacyFileInfo::GetName() const
{
    return rdhelper::Utf8ToWString(m_name);
}

std::wstring LegacyFileInfo::GetFileName() const
{
    const size_t slash = m_name.rfind('/');
    return rdhelper::Utf8ToWString(slash == std::string::npos ? m_name : m_name.substr(slash + 1));
}

std::wstring LegacyFileInfo::GetPath() const
{
    return rdhelper::Utf8ToWString(m_directory);
}

std::wstring LegacyFileInfo::GetFullPath() const
{
    if (m_directory.empty())
        return {};
    if (m_name.empty())
        return GetPath();
    std::string full = m_directory;
    if (full.back() != '/')
        full += '/';
    full += m_name;
    return rdhelper::Utf8ToWString(full);
}

void LegacyFileInfo::SetPath(const std::wstring& directory)
{
    m_directory = rdhelper::NarrowFromWString(legacyfileinfo::TrimTrailingBackslashes(directory));
}

void LegacyFileLoad::Add(uint32_t count)
{
    m_done = m_total - m_done < count ? m_total : m_done + count;
}

uint32_t LegacyFileLoad::GetPercent() const
{
    if (m_total == 0)
        return 0;
    if (m_done >= m_total)
        return 100;
    // done < total, so done * 100 only overflows for totals beyond 2^57 bytes.
    if (m_done > UINT64_MAX / 100)
        return uint32_t(std::min<uint64_t>(m_done / (m_total / 100), 99));
    return uint32_t(m_done * 100 / m_total);
}

} // namespace rddatatransceiver
