// One proxy that the network side may try: where it is, how it authenticates and where it came
// from. The proxy configuration keeps a list of these; connections get the ProxyOptions form.
#pragma once

#include "core/ProxyOptions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rdclientbase {

enum class ProxyType : int32_t {
    Undefined = -1,   // no candidate left
    NoProxy = 0,      // connect directly
    Automatic = 1,    // use what the system's proxy settings give
    Manual = 2,       // the user's host, port, user and password
    AutoDetected = 3, // found in the system's proxy settings
    Preferred = 4,    // handed to the network start-up
};

struct ProxyInfo {
    ProxyInfo() = default;
    ProxyInfo(ProxyType proxyType, const rdhelper::ProxyOptions& options);
    ProxyInfo(ProxyType proxyType, std::wstring proxyHost, uint16_t proxyPort, std::optional<std::wstring> proxyUser,
              std::optional<std::wstring> proxyPassword, bool store = false);

    // Empty for NoProxy and for an empty host: a direct connection.
    std::optional<rdhelper::ProxyOptions> GetProxyOptions() const;

    bool operator==(const ProxyInfo&) const = default;

    std::wstring host;
    uint16_t port = 0;
    std::optional<std::wstring> user;
    std::optional<std::wstring> password;
    ProxyType type = ProxyType::Undefined;
    // User and password go into the stored list of found proxies.
    bool storeCredentials = false;
};

// Empty host, port 0, empty user and password present, nothing stored.
extern const ProxyInfo NoProxyInfo;
extern const ProxyInfo UndefinedProxyInfo;
extern const ProxyInfo AutomaticProxyInfo;

} // namespace rdclientbase
