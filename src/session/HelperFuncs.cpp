/*
 * Appends text to files for logging and cleans text for use in a log line. The public write
 * methods go through WriteToFolder, which converts the text to UTF-8 and makes the folder, and
 * then AppendToFile, which opens, checks and writes. Failures are logged and not returned to the
 * caller. The overloads with a mutex hold it for the whole operation.
 */
#include "session/HelperFuncs.h"

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdclientbase {

namespace {

namespace fs = std::filesystem;
using rdhelper::LogLevel::Error;

constexpr const wchar_t* kContext = L"HelperFuncs::WriteToFile()";

void LogFailure(const std::wstring& text)
{
    RD_LOG(Error, boost::wformat(L"%1%%2%") % kContext % text);
}

// The whole of `bytes` appended to the file, after `separator` when the file is not empty; false
// after logging why not.
bool AppendToFile(const fs::path& path, std::string bytes, const std::string& separator)
{
    // Never through a link, never a file someone else made for us to write into; a FIFO planted
    // there fails at once instead of holding the writer (and the lock) until something reads it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        LogFailure(L" : Could not open file " + path.wstring() + L" (" +
                   rdhelper::Utf8ToWString(std::strerror(error)) + L")");
        return false;
    }
    struct stat status {};
    // Checks the opened descriptor, not the path, so the answer concerns the very file that is
    // written. A link count other than 1 means the file also has another name, or none any more.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1) {
        ::close(fd);
        LogFailure(L" : Could not open file " + path.wstring() + L" (not a plain file of this user)");
        return false;
    }
    // The separator goes before the new text: "a" followed by "b" gives "a\nb", and the file ends
    // without a newline.
    if (status.st_size > 0)
        bytes.insert(0, separator);
    bool written = true;
    // write may take only part of the bytes, so the loop continues from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
    // running forever. Bytes already written stay in the file.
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
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0)
        written = false;
    if (!written)
        LogFailure(L" : Could not write file " + path.wstring());
    return written;
}

// Makes the folder when missing, then appends.
void WriteToFolder(const std::wstring& folder, const std::wstring& fileName, const std::wstring& content,
                   const std::string& separator)
{
    // Text conversion, path handling and allocation can throw; such exceptions end here in the
    // log.
    try {
        const std::string bytes = rdhelper::WStringToUtf8(content);
        const fs::path directory(folder);
        std::error_code ec;
        if (folder.empty())
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        else if (!fs::exists(directory, ec) || ec)
            fs::create_directories(directory, ec);
        if (ec) {
            LogFailure(L" " + directory.wstring() + L": " + rdhelper::Utf8ToWString(ec.message()));
            return;
        }
        AppendToFile(directory / fileName, bytes, separator);
    } catch (const std::exception& e) {
        rdhelper::LogException(kContext, e);
    }
}

} // namespace

// Despite its name it appends, with nothing between the old content and the new. It takes no lock,
// so callers that share a file must order their writes themselves.
void HelperFuncs::WriteToFile(const std::wstring& folder, const std::wstring& fileName, const std::wstring& content)
{
    WriteToFolder(folder, fileName, content, std::string());
}

void HelperFuncs::WriteToFile(std::mutex& lock, const std::wstring& folder, const std::wstring& fileName,
                              const std::wstring& content)
{
    std::lock_guard guard(lock);
    WriteToFolder(folder, fileName, content, std::string());
}

void HelperFuncs::AppendLine(std::mutex& lock, const std::wstring& folder, const std::wstring& fileName,
                             const std::wstring& line)
{
    // The lock also covers the size check: two first lines written at once could otherwise both
    // find the file empty and run together.
    std::lock_guard guard(lock);
    WriteToFolder(folder, fileName, line, "\n");
}

// Cuts the text to maxLength wchar_t units, then replaces control characters and the Unicode line
// and paragraph separators with spaces, so one field cannot spread over several log lines: "a\nb"
// becomes "a b".
std::wstring HelperFuncs::LogField(const std::wstring& text, std::size_t maxLength)
{
    std::wstring field = text.substr(0, maxLength);
    for (wchar_t& c : field)
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            c = L' ';
    return field;
}

} // namespace rdclientbase
