// What the benchmarks of a transfer between the built programs through the fake router share: the
// yardstick's relay (one thread forwarding bytes between two loopback sockets as the router does),
// the loopback sockets around it, the value of a peer's record line, and a log's tail for a
// failure's message.
#pragma once

#include "app/SessionPrograms.h"
#include "support/StopAndWaitCopy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rdbench::routed {

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double MiBPerSecond(uint64_t bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / double(1 << 20) / seconds : 0;
}

// The lines of a text after its last `lines` ones, for a failure's message.
inline std::string Tail(const std::string& text, std::size_t lines)
{
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines; ++n) {
        if (at == 0 || (at = text.rfind('\n', at - 1)) == std::string::npos)
            return text;
    }
    return text.substr(at + 1);
}

// The record's value after `key` on its first line that holds it.
inline std::optional<std::string> RecordValue(const std::filesystem::path& record, const std::string& key)
{
    const std::vector<std::string> lines = rdtest::RecordLines(record, key);
    if (lines.empty())
        return std::nullopt;
    const std::string& line = lines.front();
    const std::size_t at = line.find(key) + key.size();
    return line.substr(at, line.find(' ', at) - at);
}

inline int Listener(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("listener");
    port = ntohs(address.sin_port);
    return fd;
}

inline int Connected(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    return fd;
}

// The router's part in the yardstick: one thread that takes a connection on each of its two
// ports and forwards whatever either side sends to the other, until both have closed.
class LoopbackRelay {
public:
    // The relay's reads and writes, as large as the router's.
    static constexpr std::size_t kPiece = 128 << 10;

    LoopbackRelay() : m_senderListener(Listener(m_senderPort)), m_receiverListener(Listener(m_receiverPort))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackRelay()
    {
        m_thread.join();
        ::close(m_senderListener);
        ::close(m_receiverListener);
    }
    uint16_t SenderPort() const { return m_senderPort; }
    uint16_t ReceiverPort() const { return m_receiverPort; }

private:
    void Run()
    {
        int fds[2] = {::accept4(m_senderListener, nullptr, nullptr, SOCK_CLOEXEC),
                      ::accept4(m_receiverListener, nullptr, nullptr, SOCK_CLOEXEC)};
        const int one = 1;
        for (int fd : fds)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool open[2] = {true, true};
        std::vector<uint8_t> buffer(kPiece);
        while (open[0] || open[1]) {
            pollfd wait[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0)
                break;
            for (int side = 0; side < 2; ++side) {
                if (!open[side] || !(wait[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(fds[side], buffer.data(), buffer.size());
                if (n <= 0) {
                    open[side] = false;
                    ::shutdown(fds[1 - side], SHUT_WR);
                    continue;
                }
                try {
                    WriteAll(fds[1 - side], buffer.data(), size_t(n));
                } catch (const std::exception&) {
                    open[0] = open[1] = false;
                }
            }
        }
        for (int fd : fds)
            ::close(fd);
    }

    uint16_t m_senderPort = 0, m_receiverPort = 0;
    const int m_senderListener, m_receiverListener;
    std::thread m_thread;
};

} // namespace rdbench::routed
