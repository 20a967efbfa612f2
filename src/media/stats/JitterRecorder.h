// Writes the jitter records of one voice stream into a trace file, binary (".data", marker "B")
// or text (".log", marker "T"), placed by the trace file rule: the log folder, else a private
// per-user folder, owner-only, no links followed. A file stops at its size bound with one line.
// Traces only observe: a file that cannot be made or written costs the trace and nothing else.
#pragma once

#include "media/stats/JitterRecord.h"

#include <cstdint>
#include <string>

namespace rdmultimedia {

class JitterRecorder {
public:
    enum FileType : int { kBinary = 1, kText = 2, kScript = 3 };

    JitterRecorder() = default;
    ~JitterRecorder() { Close(); }
    JitterRecorder(const JitterRecorder&) = delete;
    JitterRecorder& operator=(const JitterRecorder&) = delete;

    // name gets the type's extension; an unknown type is written as binary.
    bool Open(int fileType, const std::wstring& name);
    bool IsOpen() const { return m_fd >= 0; }
    void WriteRecord(const JitterRecord& record);
    // Local date and time, a tab and the text.
    void WriteHeaderLine(const std::wstring& text);
    void Close();

    const std::string& GetPath() const { return m_path; }
    bool IsBad() const { return m_bad; }
    bool IsTruncated() const { return m_truncated; }

private:
    void Put(const void* bytes, size_t size);

    int m_fd = -1;
    int m_fileType = kBinary;
    uint32_t m_recordSize = JitterRecord::kBinarySize;
    uint8_t m_recordBuffer[JitterRecord::kBinarySize] = {};
    std::string m_path;
    uint64_t m_written = 0;
    uint64_t m_bound = 0;
    bool m_truncated = false;
    bool m_bad = false;
};

} // namespace rdmultimedia
