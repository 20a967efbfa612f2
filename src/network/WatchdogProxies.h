// The proxy candidates as the network watchdog walks them: the current one, a step on (past the
// last the list is used up, one more step starts it again), and the one that worked moved to the
// front. ProxyCandidateList serves them from a function that returns the proxies to try, until
// the watchdog is wired to the proxy configuration itself.
#pragma once

#include "core/ProxyOptions.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdnetwork {

struct WatchdogProxy {
    // The proxy types the watchdog tells apart; the others are logged by number only.
    static constexpr int32_t kUndefined = -1;
    static constexpr int32_t kNoProxy = 0;
    static constexpr int32_t kAutoDetected = 3;

    int32_t type = kUndefined;
    std::wstring host;
    uint16_t port = 0;
    std::optional<std::wstring> user;
    std::optional<std::wstring> password;

    // Empty for the direct way.
    std::optional<rdhelper::ProxyOptions> Options() const;
    // The same candidate: type, host and port.
    bool Matches(const WatchdogProxy& other) const;
};

class IWatchdogProxies {
public:
    virtual ~IWatchdogProxies() = default;
    // A candidate of type kUndefined once the list is used up.
    virtual WatchdogProxy GetCurrentProxy() = 0;
    virtual void NextProxy() = 0;
    // The matching candidate goes to the front; the position returns to the first.
    virtual void UpdateWorkingProxy(const WatchdogProxy& working) = 0;
};

class ProxyCandidateList : public IWatchdogProxies {
public:
    // The direct way first, then each proxy the function returns, in its order.
    explicit ProxyCandidateList(const std::function<std::vector<rdhelper::ProxyOptions>()>& candidates);

    WatchdogProxy GetCurrentProxy() override;
    void NextProxy() override;
    void UpdateWorkingProxy(const WatchdogProxy& working) override;

private:
    std::mutex m_Lock;
    std::vector<WatchdogProxy> m_Candidates;
    // m_Candidates.size() is the end.
    std::size_t m_Position = 0;
};

} // namespace rdnetwork
