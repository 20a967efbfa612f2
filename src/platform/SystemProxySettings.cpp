#include "platform/SystemProxySettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace rdplatform {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> Read(const EnvironmentReader& environment, const std::string& name)
{
    if (environment)
        return environment(name);
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The lower-case name first, as most tools read it.
std::string ReadEither(const EnvironmentReader& environment, const std::string& lowerName)
{
    std::string upper = lowerName;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const std::string& name : {lowerName, upper})
        if (std::optional<std::string> value = Read(environment, name); value && !value->empty())
            return *value;
    return {};
}

bool IsAllDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

std::string ProxyAddressFromUrl(const std::string& url)
{
    std::string rest = url;
    std::string scheme;
    if (const size_t marker = rest.find("://"); marker != std::string::npos) {
        scheme = Lower(rest.substr(0, marker));
        rest.erase(0, marker + 3);
    }
    if (!scheme.empty() && scheme != "http" && scheme != "https")
        return {};
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string::npos)
        rest.erase(0, at + 1);

    std::string host = rest;
    std::string port;
    const size_t bracket = rest.rfind(']');
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty())
        return {};
    if (port.empty())
        port = scheme == "https" ? "443" : "80";
    if (!IsAllDigits(port) || std::stoul(port) == 0 || std::stoul(port) > 65535)
        return {};
    return host + ":" + std::to_string(std::stoul(port));
}

bool IsProxyBypassed(const std::string& noProxy, const std::string& destination)
{
    const std::string target = Lower(destination);
    std::string entry;
    auto matches = [&](std::string pattern) {
        if (pattern == "*")
            return true;
        if (target.empty() || pattern.empty())
            return false;
        if (pattern.front() == '.')
            pattern.erase(0, 1);
        return target == pattern ||
               (target.size() > pattern.size() && target.compare(target.size() - pattern.size(), pattern.size(),
                                                                 pattern) == 0 &&
                target[target.size() - pattern.size() - 1] == '.');
    };
    for (const char c : noProxy + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (matches(Lower(entry)))
                return true;
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    return false;
}

std::vector<std::string> ListSystemProxies(const std::string& destination, const EnvironmentReader& environment)
{
    if (IsProxyBypassed(ReadEither(environment, "no_proxy"), destination))
        return {};
    std::vector<std::string> proxies;
    for (const char* name : {"https_proxy", "http_proxy", "all_proxy"}) {
        const std::string address = ProxyAddressFromUrl(ReadEither(environment, name));
        if (!address.empty() && std::find(proxies.begin(), proxies.end(), address) == proxies.end())
            proxies.push_back(address);
    }
    return proxies;
}

} // namespace rdplatform
