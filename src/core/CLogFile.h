// The logger's file: one append-mode text file behind a lock of its own, written a whole line at
// a time and flushed after every line.
#pragma once

#include "core/CStdioFile.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace rdhelper {

class CLogFile {
public:
    // True when a file is open afterwards; an open file is kept as it is.
    bool Open(const std::wstring& path);
    void Close();
    // Appends the UTF-8 form of the text as one block and flushes; false when no file is open.
    bool WriteLine(const std::wstring& text);
    bool WriteLine(const std::string& utf8);
    // The size of the open file; 0 when none is open.
    int64_t GetSize();
    bool IsOpen();
    // errno of the last failed opening.
    int32_t LastError();

private:
    std::mutex m_mutex;
    CStdioFile m_file;
    std::string m_path;
    int32_t m_lastError = 0;
};

} // namespace rdhelper
