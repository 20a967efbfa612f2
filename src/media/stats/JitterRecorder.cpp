#include "media/stats/JitterRecorder.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "media/stats/TraceFileLocation.h"

#include <boost/format.hpp>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace rdmultimedia {

namespace {

const wchar_t* ExtensionOf(int fileType)
{
    switch (fileType) {
    case JitterRecorder::kText: return L".log";
    case JitterRecorder::kScript: return L".m";
    default: return L".data";
    }
}

void AppendU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char(uint8_t(value >> (8 * i)));
}

} // namespace

bool JitterRecorder::Open(int fileType, const std::wstring& name)
{
    Close();
    m_fileType = fileType == kText || fileType == kScript ? fileType : kBinary;
    m_recordSize = JitterRecord::kBinarySize;
    m_written = 0;
    m_truncated = false;
    m_bad = false;
    m_bound = TraceFileLocation::SizeBound();
    m_fd = TraceFileLocation::Create(name + ExtensionOf(m_fileType), false, m_path);
    if (m_fd < 0)
        return false;
    // The file is appended to: what earlier traces left counts against the bound.
    if (struct stat st {}; ::fstat(m_fd, &st) == 0 && st.st_size > 0)
        m_written = uint64_t(st.st_size);
    if (m_fileType != kScript)
        Put(m_fileType == kBinary ? "B" : "T", 1);
    return true;
}

void JitterRecorder::WriteRecord(const JitterRecord& record)
{
    if (m_fd < 0)
        return;
    if (m_fileType == kText) {
        const std::string text = record.ToText();
        Put(text.data(), text.size());
        return;
    }
    record.WriteBinary(m_recordBuffer, m_recordSize);
    Put(m_recordBuffer, m_recordSize);
}

void JitterRecorder::WriteHeaderLine(const std::wstring& text)
{
    if (m_fd < 0)
        return;
    const std::string line = rdhelper::WStringToUtf8OrEmpty(rdhelper::CurrentTimeString(false) + L"\t" + text);
    if (m_fileType != kBinary) {
        Put(line.data(), line.size());
        return;
    }
    std::string packed;
    AppendU32(packed, uint32_t(line.size()));
    packed += line;
    AppendU32(packed, m_recordSize);
    Put(packed.data(), packed.size());
}

void JitterRecorder::Put(const void* bytes, size_t size)
{
    if (m_fd < 0 || m_truncated)
        return;
    if (m_written + size > m_bound) {
        m_truncated = true;
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"JitterRecorder: %1% reached its bound of %2% bytes, no more records") %
                                                rdhelper::Utf82WString(m_path) % m_bound);
        return;
    }
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t done = ::write(m_fd, at, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            m_bad = true;
            return;
        }
        at += done;
        size -= size_t(done);
        m_written += uint64_t(done);
    }
}

void JitterRecorder::Close()
{
    if (m_fd < 0)
        return;
    if (::close(m_fd) != 0)
        m_bad = true;
    m_fd = -1;
}

} // namespace rdmultimedia
