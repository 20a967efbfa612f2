// The yardstick of the classic file transfer's benchmarks: a file copied over a TCP connection in
// packages, each sent only once the receiver has answered the one before with 4 bytes, the
// receiver writing what arrives to a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace rdbench {

inline void WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        data += n;
        size -= size_t(n);
    }
}

inline bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The sending end: the first `size` bytes of the file to `fd`, a package at a time.
inline void SendStopAndWait(int fd, const std::filesystem::path& from, uint64_t size, uint32_t package)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(package);
    uint8_t answer[4];
    for (uint64_t done = 0; done < size;) {
        const ssize_t got = ::pread(in, buffer.data(), package, off_t(done));
        if (got <= 0)
            break;
        WriteAll(fd, buffer.data(), size_t(got));
        if (!ReadAll(fd, answer, sizeof answer))
            break;
        done += uint64_t(got);
    }
    ::close(in);
}

// The receiving end: `size` bytes from `fd` into the file, each package answered.
inline void ReceiveStopAndWait(int fd, const std::filesystem::path& to, uint64_t size, uint32_t package)
{
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> buffer(package);
    const uint8_t answer[4] = {1, 0, 0, 0};
    for (uint64_t done = 0; done < size;) {
        const size_t piece = size_t(std::min<uint64_t>(package, size - done));
        if (!ReadAll(fd, buffer.data(), piece))
            break;
        WriteAll(out, buffer.data(), piece);
        WriteAll(fd, answer, sizeof answer);
        done += piece;
    }
    ::close(out);
}

} // namespace rdbench
