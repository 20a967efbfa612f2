#include "media/stats/MatlabTraceFile.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "media/stats/TraceFileLocation.h"

#include <boost/format.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rdmultimedia {

namespace {

constexpr char kTraceClosing[] = "];";

bool IsNameCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' ||
           c == L'-';
}

bool WriteAllToTrace(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= std::size_t(done);
    }
    return true;
}

} // namespace

TraceFileWriter::TraceFileWriter(std::wstring variableName, bool enabled)
    : m_variableName(std::move(variableName)), m_enabled(enabled)
{
}

TraceFileWriter::~TraceFileWriter()
{
    if (m_fd < 0)
        return;
    WriteAllToTrace(m_fd, kTraceClosing, sizeof(kTraceClosing) - 1);
    ::close(m_fd);
}

std::optional<std::wstring> TraceFileWriter::CleanTraceName(const std::wstring& traceName)
{
    if (traceName.find_first_of(L"/\\") != std::wstring::npos || traceName.find(L"..") != std::wstring::npos)
        return std::nullopt;
    std::wstring name;
    for (const wchar_t c : traceName) {
        if (IsNameCharacter(c))
            name += c;
    }
    // Dropping characters must not join dots into "..".
    if (name.find(L"..") != std::wstring::npos)
        return std::nullopt;
    return name.empty() ? std::wstring(L"std") : name;
}

std::optional<std::filesystem::path> TraceFileWriter::TracePath(const std::wstring& traceName, const std::wstring& suffix)
{
    const auto name = CleanTraceName(traceName);
    const auto cleanSuffix = CleanTraceName(suffix);
    if (!name || !cleanSuffix || *cleanSuffix != suffix)
        return std::nullopt;
    const std::wstring folder = rdhelper::CLogging::Instance().GetLogDirectory();
    if (folder.empty())
        return std::nullopt;
    return std::filesystem::path(rdhelper::WStringToUtf8(folder)) / rdhelper::WStringToUtf8(L"JBB_" + *name + suffix);
}

bool TraceFileWriter::Open(const std::filesystem::path& path)
{
    if (!m_enabled)
        return false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_written = 0;
    m_truncated = false;
    m_bound = TraceFileLocation::SizeBound();
    // A new file replaces an old one; where the log folder cannot take it, the private folder.
    m_fd = TraceFileLocation::OpenIn(path.parent_path().string(), path.filename().string(), true);
    if (m_fd < 0) {
        std::string fallback;
        m_fd = TraceFileLocation::Create(rdhelper::Utf82WString(path.filename().string()), true, fallback);
    }
    return m_fd >= 0;
}

void TraceFileWriter::Put(const std::string& text, bool isRow)
{
    if (m_fd < 0)
        return;
    if (m_written + text.size() + sizeof(kTraceClosing) > m_bound) {
        if (!m_truncated)
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"JitterRecorder: trace %1% reached %2% bytes, further %3% dropped") % m_variableName %
                       m_bound % (isRow ? L"rows" : L"lines"));
        m_truncated = true;
        return;
    }
    if (WriteAllToTrace(m_fd, text.data(), text.size()))
        m_written += text.size();
}

void TraceFileWriter::WriteText(const std::wstring& text) { Put(rdhelper::WStringToUtf8(text), false); }

void TraceFileWriter::WriteHeader() { Put(rdhelper::WStringToUtf8(m_variableName) + " = [\n", false); }

void TraceFileWriter::WriteColumnName(const std::wstring& name) { Put("%" + rdhelper::WStringToUtf8(name) + "\n", false); }

void TraceFileWriter::WriteRow(const int32_t* values, std::size_t count)
{
    std::string row;
    for (std::size_t i = 0; i < count; ++i)
        row += std::to_string(values[i]) + ", ";
    row += ";\n";
    Put(row, true);
}

} // namespace rdmultimedia
