// A listening socket on a loopback address of its own (127.x.y.z, picked at random) with a given
// port, for peers that must sit on a fixed port such as 443 without meeting other tests' peers.
// Binding a port below 1024 needs the right to; Open says why it could not listen.
#pragma once

#include "support/RawLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace rdtest {

class LoopbackListener : public RawSocket {
public:
    // Empty on success; otherwise the reason.
    std::string Open(uint16_t port)
    {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<uint32_t> host(1, 0xfffffe);
        int lastError = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            RawSocket candidate(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(0x7f000000u | host(pick));
            if (::bind(candidate.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(candidate.Get(), 16) == 0) {
                char text[INET_ADDRSTRLEN];
                m_host = inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
                m_address = ntohl(address.sin_addr.s_addr);
                RawSocket::operator=(std::move(candidate));
                return {};
            }
            lastError = errno;
            if (lastError != EADDRINUSE)
                break;
        }
        return "cannot listen on a loopback address at port " + std::to_string(port) + ": " + std::strerror(lastError);
    }

    // Dotted text and value (first group in the high byte) of the address listened on.
    const std::string& Host() const { return m_host; }
    uint32_t Address() const { return m_address; }

    RawSocket Accept() const
    {
        if (!Readable())
            throw std::runtime_error("nobody connected");
        return RawSocket(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    std::string m_host;
    uint32_t m_address = 0;
};

} // namespace rdtest
