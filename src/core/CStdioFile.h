// One C stdio stream opened by wide path, for the append-only text files of the program (the log
// file above all). Opening never follows a symbolic link at the last step and refuses anything
// but a regular file of our own with a single link, so a planted link cannot redirect a write.
// No lock of its own: the owner serialises access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace rdhelper {

// The stdio mode text: 0 "r", 1 "r+", 2 "w", 3 "w+", 4 "a", 5 "a+", then "b" when bit 0 of the
// flags is set; a mode above 5 gives no letter.
std::string MakeFileModeText(uint32_t mode, uint16_t flags);

class CStdioFile {
public:
    enum OpenMode : uint32_t { ModeRead = 0, ModeReadUpdate, ModeWrite, ModeWriteUpdate, ModeAppend, ModeAppendUpdate };

    CStdioFile() = default;
    ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // False at once when a file is open already; otherwise whether the file is open afterwards.
    bool Open(const std::wstring& path, uint32_t mode, uint16_t flags);
    // True when nothing was open; false only when closing failed.
    bool Close();
    bool IsOpen() const { return m_file != nullptr; }
    bool SeekToEnd();
    // Current position; 0 when closed. 64-bit: a log file may pass 2 GiB.
    int64_t Tell() const;
    bool Flush();
    // The whole block or false; an empty block is false.
    bool Write(const std::string& bytes);

    const std::string& Path() const { return m_path; }
    int32_t LastError() const { return m_lastError; }

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    int32_t m_lastError = 0;
};

} // namespace rdhelper
