#include "session/ProxyInfo.h"

#include <utility>

namespace rdclientbase {

ProxyInfo::ProxyInfo(ProxyType proxyType, const rdhelper::ProxyOptions& options)
    : host(options.host), port(options.port), user(options.user), password(options.password), type(proxyType)
{
}

ProxyInfo::ProxyInfo(ProxyType proxyType, std::wstring proxyHost, uint16_t proxyPort,
                     std::optional<std::wstring> proxyUser, std::optional<std::wstring> proxyPassword, bool store)
    : host(std::move(proxyHost)), port(proxyPort), user(std::move(proxyUser)), password(std::move(proxyPassword)),
      type(proxyType), storeCredentials(store)
{
}

std::optional<rdhelper::ProxyOptions> ProxyInfo::GetProxyOptions() const
{
    if (type == ProxyType::NoProxy || host.empty())
        return std::nullopt;
    return rdhelper::ProxyOptions(host, port, user, password);
}

const ProxyInfo NoProxyInfo(ProxyType::NoProxy, L"", 0, L"", L"");
const ProxyInfo UndefinedProxyInfo(ProxyType::Undefined, L"", 0, L"", L"");
const ProxyInfo AutomaticProxyInfo(ProxyType::Automatic, L"", 0, L"", L"");

} // namespace rdclientbase
