// A file over a buffered byte stream that keeps its path and its own 64-bit position, and
// computes the CRC-32 of a stretch of the file. File transfer uses it to compare a resumed file
// with the partner's, the account-picture storage to read pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ios>
#include <string>

namespace rdclientbase {

class CFileHandle {
public:
    static constexpr std::size_t kCrcChunkSize = 64 * 1024;

    enum SeekOrigin : int32_t { Begin = 0, Current = 1, End = 2 };

    CFileHandle() = default;
    ~CFileHandle();
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // Closes any open file first; true when the file opened with the mode. Only a plain file, or
    // a path with nothing there yet, is opened.
    bool Open(const std::string& path, std::ios_base::openmode mode);
    void Close();
    bool IsOpen() const { return m_buffer.is_open(); }

    // The count read (may be short); the position moves by it.
    int64_t Read(void* buffer, int64_t count);
    // The count written, flushed; -1 when the flush fails.
    int64_t Write(const void* buffer, int64_t count);

    int64_t GetPosition() const { return m_position; }
    // The stream's new position, which is also stored; -1 when the stream cannot move there.
    int64_t Seek(int64_t offset, SeekOrigin origin);
    int64_t SeekToBegin() { return Seek(0, Begin); }
    int64_t SeekToEnd() { return Seek(0, End); }
    // The file's length; the position is where it was.
    int64_t GetLength();
    std::string GetPath() const { return m_path; }

    // The CRC-32 (ISO-HDLC) of `length` bytes from the current position, or of the rest of the
    // file when `length` is 0. A short read is logged and the CRC covers the bytes that were read.
    // The position is where it was. The CRC of the whole file is kept until the file is written
    // to, closed or changes its length: a sender sums a file for its offer and again when the
    // partner resumes it from the start, and reading a large file twice costs as much as sending it.
    uint32_t CRC32(uint64_t length);
    // zlib's crc32 of `size` more bytes after the CRC `crc` (0 to start), by carry-less
    // multiplication where the processor has it.
    static uint32_t UpdateCrc32(uint32_t crc, const void* data, std::size_t size);

private:
    int64_t StreamPosition();
    // The CRC of up to `length` bytes read from the position on, which moves past them.
    uint32_t SumFromPosition(uint64_t length);

    std::filebuf m_buffer;
    std::string m_path;
    int64_t m_position = 0;
    // The CRC of the whole file and the length it covered; a negative length when none is kept.
    uint32_t m_wholeCrc = 0;
    int64_t m_wholeCrcLength = -1;
};

} // namespace rdclientbase
