/*
 * Carries out the V4L2Io calls with the real system calls and turns their results into the
 * interface's terms: errno values, null pointers and WaitResult. It keeps no state, so one shared
 * object serves all callers.
 */
#include "platform/camera/V4L2Io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace rdplatform {

namespace {

class SystemV4L2Io : public V4L2Io {
public:
    int Open(const std::string& path) override
    {
        // Nonblocking, so that dequeuing with no picture ready fails at once with EAGAIN; the
        // waiting is done in Wait.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        int result;
        do
            result = ::ioctl(fd, request, argument);
        while (result < 0 && errno == EINTR);
        return result < 0 ? errno : 0;
    }
    void* Map(int fd, std::size_t length, int64_t offset) override
    {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
        return address == MAP_FAILED ? nullptr : address;
    }
    void Unmap(void* address, std::size_t length) override { ::munmap(address, length); }
    WaitResult Wait(int fd, int wakeFd, int timeoutMilliseconds) override
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeoutMilliseconds);
        // A signal that interrupts the poll is reported as a timeout, not as a failure of the
        // device.
        if (n < 0)
            return errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed;
        if (n == 0)
            return WaitResult::TimedOut;
        // Looked at first, so a wake wins over a picture or a device error that arrives with it.
        if (fds[1].revents)
            return WaitResult::Woken;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return WaitResult::Failed;
        return WaitResult::Ready;
    }
};

} // namespace

std::shared_ptr<V4L2Io> V4L2Io::System()
{
    static const std::shared_ptr<V4L2Io> io = std::make_shared<SystemV4L2Io>();
    return io;
}

} // namespace rdplatform
