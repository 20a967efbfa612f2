// Plain loopback TCP sockets for tests that must see or write the exact bytes of a protocol:
// a client that connects to 127.0.0.1, a listener on a port the system picks, and a port on
// which nobody listens. Every wait has a limit, so a broken peer fails the test instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rdtest {

class RawSocket {
public:
    static constexpr int kWaitMilliseconds = 20000;

    explicit RawSocket(int fd = -1) : m_fd(fd) {}
    ~RawSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    static RawSocket Connect(uint16_t port)
    {
        RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = Loopback(port);
        if (connect(socket.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        return socket;
    }

    int Get() const { return m_fd; }

    void Send(const std::string& bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            sent += size_t(n);
        }
    }
    // Exactly `count` bytes, or fewer when the peer closes first.
    std::string Receive(size_t count) const
    {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < count && Readable()) {
            const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }
    // True when the peer closes (or resets) before another byte comes.
    bool WaitForEnd() const
    {
        char byte;
        return Readable() && recv(m_fd, &byte, 1, 0) <= 0;
    }
    // Closes with a reset instead of an orderly end.
    void Reset()
    {
        const linger abort{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(m_fd);
        m_fd = -1;
    }

    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

protected:
    bool Readable() const
    {
        pollfd wait{m_fd, POLLIN, 0};
        return poll(&wait, 1, kWaitMilliseconds) == 1;
    }

    int m_fd;
};

// Bound to 127.0.0.1 on a port of the system's choice; listens unless told not to, and a bound
// socket that does not listen makes a port where every connect is refused.
class RawListener : public RawSocket {
public:
    explicit RawListener(bool listening = true) : RawSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && listen(m_fd, 16) != 0) ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listener set-up failed");
        m_port = ntohs(address.sin_port);
    }
    uint16_t Port() const { return m_port; }
    RawSocket Accept() const
    {
        if (!Readable())
            throw std::runtime_error("nobody connected");
        return RawSocket(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    uint16_t m_port = 0;
};

} // namespace rdtest
