#include "core/CLogFile.h"

#include "core/TextConversion.h"

namespace rdhelper {

bool CLogFile::Open(const std::wstring& path)
{
    std::lock_guard lock(m_mutex);
    if (m_file.IsOpen())
        return true;
    if (!m_file.Open(path, CStdioFile::ModeAppend, 0)) {
        m_lastError = m_file.LastError();
        return false;
    }
    m_path = m_file.Path();
    return true;
}

void CLogFile::Close()
{
    std::lock_guard lock(m_mutex);
    m_file.Close();
    m_path.clear();
}

bool CLogFile::WriteLine(const std::wstring& text)
{
    return WriteLine(WStringToUtf8(text));
}

bool CLogFile::WriteLine(const std::string& utf8)
{
    std::lock_guard lock(m_mutex);
    if (!m_file.IsOpen())
        return false;
    // The file is open in append mode, so every block lands at the end without a seek.
    // The block sits in the stream's buffer until the flush, so a failed flush is a failed write.
    const bool written = m_file.Write(utf8);
    const bool flushed = m_file.Flush();
    return written && flushed;
}

int64_t CLogFile::GetSize()
{
    std::lock_guard lock(m_mutex);
    if (!m_file.IsOpen())
        return 0;
    m_file.SeekToEnd();
    return m_file.Tell();
}

bool CLogFile::IsOpen()
{
    std::lock_guard lock(m_mutex);
    return m_file.IsOpen();
}

int32_t CLogFile::LastError()
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

} // namespace rdhelper
