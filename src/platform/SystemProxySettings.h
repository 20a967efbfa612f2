// The system's proxy settings on Linux: the proxies that the usual environment variables name
// (https_proxy, http_proxy, all_proxy in either case), as "host:port" texts in the order of
// preference, for the GUI's list of found proxies. no_proxy decides which destinations go direct.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rdplatform {

// The environment to read; getenv unless a test gives another.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

// One "host:port" per distinct proxy; credentials in the URLs are left out, SOCKS proxies are
// skipped, a missing port is the scheme's (443 for https, else 80). Empty when no_proxy is "*" or
// names `destination` (a host name or address, empty for none).
std::vector<std::string> ListSystemProxies(const std::string& destination = {},
                                           const EnvironmentReader& environment = {});

// "host:port" of one proxy URL; empty for a scheme we cannot use or no host.
std::string ProxyAddressFromUrl(const std::string& url);

// Whether a no_proxy list (comma or blank separated) sends `destination` direct: "*", the host
// itself, or a domain suffix given with or without its leading dot.
bool IsProxyBypassed(const std::string& noProxy, const std::string& destination);

} // namespace rdplatform
