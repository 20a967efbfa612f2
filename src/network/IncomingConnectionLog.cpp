#include "network/IncomingConnectionLog.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdnetwork {

namespace {

namespace fs = std::filesystem;
using rdhelper::LogLevel::Error;

std::mutex& LogFileLock()
{
    static std::mutex lock;
    return lock;
}

// Every control character and Unicode line break: readers that split lines by Unicode's rules
// also break at VT, FF, 0x1C to 0x1E, NEL and U+2028/U+2029, and an escape reaches a terminal.
bool IsBreakOrControl(wchar_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

std::wstring Field(const std::wstring& text)
{
    std::wstring field = text.substr(0, kMaxIncomingConnectionFieldLength);
    for (wchar_t& c : field)
        if (IsBreakOrControl(c))
            c = L' ';
    return field;
}

bool LoggingEnabled()
{
    const auto settings = MachineSettingsInstance.Get();
    if (!settings)
        return false;
    const wchar_t* key = rdclientbase::ClientSettingsKeys::kLogIncomingConnections;
    return !settings->HasProperty(key) || settings->GetBool(key);
}

void LogFailure(const std::wstring& text)
{
    RD_LOG(Error, boost::wformat(L"HelperFuncs::WriteToFile()%1%") % text);
}

// The whole of `bytes` appended to the log file; false after logging why not.
bool AppendToFile(const fs::path& path, const std::string& bytes)
{
    // Never through a link, never a file someone else made for us to write into; a FIFO planted
    // there fails at once instead of holding the writer (and the lock) until something reads it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        LogFailure(L" : Could not open file " + path.wstring() + L" (" + rdhelper::Utf8ToWString(std::strerror(error)) + L")");
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1) {
        ::close(fd);
        LogFailure(L" : Could not open file " + path.wstring() + L" (not a plain file of this user)");
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0)
        written = false;
    if (!written)
        LogFailure(L" : Could not write file " + path.wstring());
    return written;
}

} // namespace

std::wstring IncomingConnectionModeName(uint32_t connectionMode)
{
    switch (connectionMode) {
    case 1:
    case 10:
        return L"RemoteControl";
    case 5:
        return L"Filetransfer";
    case 6:
        return L"VPN";
    case 7:
        return {};
    case 9:
        return L"Meeting";
    default:
        return L"Unknown";
    }
}

std::wstring IncomingConnectionTimeText(const boost::posix_time::ptime& time)
{
    if (time.is_special())
        return {};
    const auto date = time.date();
    const auto clock = time.time_of_day();
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], L"%02u-%02u-%04u %02ld:%02ld:%02ld", unsigned(date.day()),
                  unsigned(date.month()), unsigned(date.year()), long(clock.hours()), long(clock.minutes()),
                  long(clock.seconds()));
    return text;
}

std::wstring IncomingConnectionEntry(const std::wstring& partnerId, const std::wstring& partnerName,
                                     const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                     const std::wstring& localUser, uint32_t connectionMode,
                                     const std::wstring& partnerText1, const std::wstring& partnerText2)
{
    const std::wstring fields[] = {partnerId,
                                   partnerName,
                                   IncomingConnectionTimeText(start),
                                   IncomingConnectionTimeText(end),
                                   localUser,
                                   IncomingConnectionModeName(connectionMode),
                                   partnerText1,
                                   partnerText2};
    std::wstring entry = L"\n";
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i != 0)
            entry += L'\t';
        entry += Field(fields[i]);
    }
    return entry;
}

void WriteIncomingConnectionEntry(const std::wstring& directory, const std::wstring& partnerId,
                                  const std::wstring& partnerName, const boost::posix_time::ptime& start,
                                  const boost::posix_time::ptime& end, const std::wstring& localUser,
                                  uint32_t connectionMode, const std::wstring& partnerText1,
                                  const std::wstring& partnerText2)
{
    try {
        if (!LoggingEnabled())
            return;
        const std::string bytes = rdhelper::WStringToUtf8(
            IncomingConnectionEntry(partnerId, partnerName, start, end, localUser, connectionMode, partnerText1,
                                    partnerText2));
        const fs::path folder(directory);
        std::lock_guard lock(LogFileLock());
        std::error_code ec;
        if (directory.empty()) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        } else if (!fs::exists(folder, ec) && !ec) {
            fs::create_directories(folder, ec);
        }
        if (ec) {
            LogFailure(L" " + folder.wstring() + L": " + rdhelper::Utf8ToWString(ec.message()));
            return;
        }
        AppendToFile(folder / kIncomingConnectionLogName, bytes);
    } catch (const std::exception& e) {
        LogFailure(L" " + rdhelper::Utf8ToWString(e.what()));
    }
}

} // namespace rdnetwork
