// Tells the service which proxies the system names (the usual environment variables), once per
// initialisation of the interface's link, on a thread of its own. The thread holds the link only
// weakly and is always joined, before the next report and when the link stops, so that it never
// outlives the link.
#pragma once

#include "platform/SystemProxySettings.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class ProxySettingsReporter {
public:
    static constexpr uint8_t kControlProxyList = 15;  // class 1, to the service; 1: the list of texts
    static constexpr uint32_t kValueProxyFoundInPac = 88;

    // `environment`: where the proxy variables are read; empty for the process's own.
    explicit ProxySettingsReporter(std::weak_ptr<rdinterprocessbase::InterProcessBase> link,
                                   rdplatform::EnvironmentReader environment = {});
    // Joins a report still running.
    ~ProxySettingsReporter();
    ProxySettingsReporter(const ProxySettingsReporter&) = delete;
    ProxySettingsReporter& operator=(const ProxySettingsReporter&) = delete;

    // Waits for the previous report to end, then starts the next one.
    void Restart();
    // Waits for a running report to end. Never call it from the report itself.
    void Join();

    // The proxies as sent: sorted, each once.
    static std::vector<std::wstring> CollectProxies(const rdplatform::EnvironmentReader& environment);
    // Sends the list and the value 88 = 0 (proxy auto-configuration is not evaluated) to the
    // service; nothing for an empty list.
    static void Report(rdinterprocessbase::InterProcessBase& link, const std::vector<std::wstring>& proxies);

private:
    void Run();

    const std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    const rdplatform::EnvironmentReader m_environment;
    std::mutex m_lock;  // over m_thread; held while joining, so restarts do not overlap
    std::thread m_thread;
};

} // namespace rdgui
