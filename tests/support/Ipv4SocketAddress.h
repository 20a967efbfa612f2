// An IPv4 socket address from its dotted text and port, for tests that speak to sockets directly.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace rdtest {

inline sockaddr_in Ipv4SocketAddress(const std::string& address, uint16_t port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return at;
}

} // namespace rdtest
