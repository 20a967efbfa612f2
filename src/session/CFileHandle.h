// A file over a buffered byte stream that keeps its path and its own 64-bit position, and
// computes the CRC-32 of a stretch of the file. File transfer uses it to compare a resumed file
// with the partner's, the account-picture storage to read pictures.
#pragma once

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
    // The position is where it was.
    uint32_t CRC32(uint64_t length);

private:
    int64_t StreamPosition();

    std::filebuf m_buffer;
    std::string m_path;
    int64_t m_position = 0;
};

} // namespace rdclientbase
