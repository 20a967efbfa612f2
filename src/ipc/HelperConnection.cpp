#include "ipc/HelperConnection.h"

#include "platform/MonotonicClock.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace rdhelper {

namespace {

// Milliseconds between looks at a manual clock while waiting.
constexpr int64_t kManualClockGlance = 10;

} // namespace

HelperConnection::~HelperConnection()
{
    if (m_fd >= 0)
        close(m_fd);
}

HelperConnection& HelperConnection::operator=(HelperConnection&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.m_fd;
        m_deadline = other.m_deadline;
        other.m_fd = -1;
    }
    return *this;
}

std::optional<HelperConnection> HelperConnection::Connect(const std::filesystem::path& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    HelperConnection connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.m_fd < 0)
        return std::nullopt;
    int rc;
    do {
        rc = connect(connection.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::nullopt;
    return connection;
}

bool HelperConnection::SetTimeout(std::chrono::seconds limit)
{
    timeval value{};
    value.tv_sec = limit.count();
    return setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0 &&
           setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

void HelperConnection::LimitFromNow(std::chrono::milliseconds limit)
{
    m_deadline = int64_t(rdplatform::MonotonicClock::NowMilliseconds()) + limit.count();
}

bool HelperConnection::WaitFor(short events) const
{
    if (m_deadline < 0)
        return true;
    for (;;) {
        const int64_t left = m_deadline - int64_t(rdplatform::MonotonicClock::NowMilliseconds());
        if (left <= 0)
            return false;
        // A manual clock moves only when a test advances it: look at it again now and then.
        const int64_t wait = rdplatform::MonotonicClock::IsManual() ? std::min<int64_t>(left, kManualClockGlance) : left;
        pollfd ready{m_fd, events, 0};
        const int n = poll(&ready, 1, int(std::min<int64_t>(wait, INT_MAX)));
        if (n > 0 || (n < 0 && errno != EINTR))
            return true; // the read or write itself tells what happened
    }
}

HelperConnection::ReadResult HelperConnection::ReadExactly(uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (!WaitFor(POLLIN))
            return ReadResult::Failed;
        const ssize_t n = recv(m_fd, data + done, size - done, m_deadline < 0 ? 0 : MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || (m_deadline >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        if (n == 0 && done == 0)
            return ReadResult::Closed;
        if (n <= 0)
            return ReadResult::Failed; // the end inside a frame, an error or the time limit
        done += size_t(n);
    }
    return ReadResult::Complete;
}

bool HelperConnection::WriteAll(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        if (!WaitFor(POLLOUT))
            return false;
        const ssize_t n =
            send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | (m_deadline < 0 ? 0 : MSG_DONTWAIT));
        if (n < 0 && (errno == EINTR || (m_deadline >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void HelperConnection::ShutdownWrite()
{
    shutdown(m_fd, SHUT_WR);
}

} // namespace rdhelper
