#include "network/WatchdogProxies.h"

#include <algorithm>

namespace rdnetwork {

std::optional<rdhelper::ProxyOptions> WatchdogProxy::Options() const
{
    if (type == kNoProxy || host.empty())
        return std::nullopt;
    return rdhelper::ProxyOptions(host, port, user, password);
}

bool WatchdogProxy::Matches(const WatchdogProxy& other) const
{
    return type == other.type && host == other.host && port == other.port;
}

ProxyCandidateList::ProxyCandidateList(const std::function<std::vector<rdhelper::ProxyOptions>()>& candidates)
{
    WatchdogProxy direct;
    direct.type = WatchdogProxy::kNoProxy;
    m_Candidates.push_back(direct);
    if (!candidates)
        return;
    for (const rdhelper::ProxyOptions& proxy : candidates()) {
        WatchdogProxy found;
        found.type = WatchdogProxy::kAutoDetected;
        found.host = proxy.host;
        found.port = proxy.port;
        found.user = proxy.user;
        found.password = proxy.password;
        m_Candidates.push_back(std::move(found));
    }
}

WatchdogProxy ProxyCandidateList::GetCurrentProxy()
{
    std::lock_guard held(m_Lock);
    return m_Position < m_Candidates.size() ? m_Candidates[m_Position] : WatchdogProxy();
}

void ProxyCandidateList::NextProxy()
{
    std::lock_guard held(m_Lock);
    m_Position = m_Position < m_Candidates.size() ? m_Position + 1 : 0;
}

void ProxyCandidateList::UpdateWorkingProxy(const WatchdogProxy& working)
{
    std::lock_guard held(m_Lock);
    const auto found = std::find_if(m_Candidates.begin(), m_Candidates.end(),
                                    [&](const WatchdogProxy& candidate) { return candidate.Matches(working); });
    if (found != m_Candidates.end())
        std::rotate(m_Candidates.begin(), found, found + 1);
    m_Position = 0;
}

} // namespace rdnetwork
