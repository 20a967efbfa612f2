// Which proxy the network side goes through at any moment. Keeps the candidates in the order of
// trial (the start-up's preferred proxy, the user's explicit setting, the proxies found in the
// system's settings), a position that the network watchdog advances while it looks for one that
// works, and the found proxies' stored list with their passwords encrypted. Every outgoing
// connection of the network side asks it for the current proxy. Found proxies are kept only with a
// host of a proxy's form and up to kMaxFoundProxies of them: whatever a GUI reports is written to
// the machine's settings and tried by the watchdog.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ProxyOptions.h"
#include "session/ProxyInfo.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {
class BCommand;
class ISettings;
} // namespace rdhelper

namespace rdnetwork {

class CProxyConfiguration {
public:
    // The found proxies, one "host:port;user;password" element each.
    static constexpr const wchar_t* kProxyAutoList = L"ProxyAutoList";
    // Of the GUI's proxy-settings command.
    static constexpr uint8_t ParamFoundProxies = 1;
    static constexpr uint8_t ParamExplicitType = 2;
    static constexpr uint8_t ParamExplicitAddress = 3;
    static constexpr uint8_t ParamExplicitUser = 4;
    static constexpr uint8_t ParamExplicitPassword = 5;
    // The system names a handful; the list only grows, and each addition rewrites the setting.
    static constexpr std::size_t kMaxFoundProxies = 32;
    static constexpr std::size_t kMaxHostLength = 253;

    // Builds the candidates from the settings and the process's preferred proxy.
    explicit CProxyConfiguration(std::shared_ptr<rdhelper::ISettings> settings);
    CProxyConfiguration(const CProxyConfiguration&) = delete;
    CProxyConfiguration& operator=(const CProxyConfiguration&) = delete;

    // Replaces the explicit candidate and puts the new one first. Types other than NoProxy,
    // Automatic and Manual are logged and refused; the earlier candidate then stays.
    void SetExplicitProxy(int type, const std::wstring& host, uint16_t port, const std::wstring& user,
                          const std::wstring& password);
    // The GUI's proxy settings: an explicit proxy when parameter 2 is present, else the list of
    // proxies found in the system's settings.
    void HandleProxySettingsCommand(const rdhelper::BCommand& command);
    void StoreFoundProxies();
    // One step on; from the last candidate to the end, from the end to the first again.
    void NextProxy();
    // The Undefined constant at the end of the list.
    rdclientbase::ProxyInfo GetCurrentProxy() const;
    std::optional<rdhelper::ProxyOptions> GetCurrentProxyOptions() const;
    // Moves the candidate that worked to the front and stores the found proxies in that order.
    void UpdateWorkingProxy(const rdclientbase::ProxyInfo& info);
    // Copies the credentials (and whether to store them) into the matching candidate.
    void UpdateProxy(const rdclientbase::ProxyInfo& info);

    // The candidates in the order of trial, copied.
    std::vector<rdclientbase::ProxyInfo> GetCandidates() const;

    // One stored element and back; passwords travel only encrypted. Empty when the element is no
    // valid one (the reason is logged where it matters).
    static std::wstring StoredForm(const rdclientbase::ProxyInfo& info);
    static std::optional<rdclientbase::ProxyInfo> FromStoredForm(const std::wstring& element);
    // A found proxy's "host:port": a host name or IPv4 address (letters, digits, '.', '-', '_'), or
    // an IPv6 address in brackets, and a port from 1 to 65535. None for any other text.
    static std::optional<std::pair<std::wstring, uint16_t>> FoundProxyAddress(const std::wstring& address);

private:
    using Candidates = std::list<std::shared_ptr<rdclientbase::ProxyInfo>>;

    void ReadExplicitProxy();
    void ReadFoundProxies();
    // Under the mutex.
    Candidates::iterator FindMatch(const rdclientbase::ProxyInfo& info);
    bool HasFound(const std::wstring& host, uint16_t port) const;
    std::size_t CountFound() const;
    void NotifyKeepAliveClient() const;

    const std::shared_ptr<rdhelper::ISettings> m_settings;
    mutable std::mutex m_mutex;
    Candidates m_candidates;
    Candidates::iterator m_position;
    std::shared_ptr<rdclientbase::ProxyInfo> m_explicit;
    rdhelper::LogRepeatLimiter m_refusalLog{[] { return std::wstring(L"CProxyConfiguration"); }};
};

} // namespace rdnetwork
