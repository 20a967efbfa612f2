// The proxy that a connection or an HTTP request goes through, passed around as an optional value
// (no proxy when absent). User and password are absent when the proxy asks for no authentication.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace rdhelper {

struct ProxyOptions {
    ProxyOptions(std::wstring proxyHost, uint16_t proxyPort, std::optional<std::wstring> proxyUser,
                 std::optional<std::wstring> proxyPassword)
        : host(std::move(proxyHost)), port(proxyPort), user(std::move(proxyUser)), password(std::move(proxyPassword))
    {
    }

    // An empty user and no user differ.
    bool operator==(const ProxyOptions&) const = default;

    std::wstring host;
    uint16_t port;
    std::optional<std::wstring> user;
    std::optional<std::wstring> password;
};

} // namespace rdhelper
