// The few kernel calls the V4L2 camera makes, behind one small interface so that tests replay a
// recorded device (its answers to the ioctls, its buffers, its going away) where no device exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rdplatform {

class V4L2Io {
public:
    enum class WaitResult { Ready, Woken, TimedOut, Failed };

    virtual ~V4L2Io() = default;
    // A descriptor, or minus the errno.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // 0, or the errno (EINTR is retried inside).
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // Null when the buffer cannot be mapped.
    virtual void* Map(int fd, std::size_t length, int64_t offset) = 0;
    virtual void Unmap(void* address, std::size_t length) = 0;
    // Waits for a picture on fd or for wakeFd to become readable.
    virtual WaitResult Wait(int fd, int wakeFd, int timeoutMilliseconds) = 0;

    // The kernel's.
    static std::shared_ptr<V4L2Io> System();
};

} // namespace rdplatform
