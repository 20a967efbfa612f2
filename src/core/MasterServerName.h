// The master host to connect to: the configured master server when there is one, otherwise one
// of sixteen numbered default hosts, chosen once per process. The master connection, the
// keep-alive client and the log header ask for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {

// Three labels; entry i of the default list (1 to 16) is the first label with i appended, then the
// rest: master1.rondelmark.invalid ... master16.rondelmark.invalid. The name cannot resolve, so a
// build that points nowhere else reaches no one; deployments and tests configure `Gatewayname`.
inline constexpr const wchar_t* kDefaultMasterHostName = L"master.rondelmark.invalid";
inline constexpr uint32_t kDefaultMasterHostCount = 16;

// The default host list and the choice among it. The process has one (GetMasterServerName);
// tests make their own.
class DefaultMasterHosts {
public:
    explicit DefaultMasterHosts(std::wstring defaultHostName = kDefaultMasterHostName);

    // The configured name unless it is empty or forceDefault is set; otherwise the chosen default
    // host. The first call that needs a default chooses it: the hint's low four bits, or a random
    // number's when the hint is 0. Later hints are ignored.
    std::wstring GetMasterServerName(uint32_t hint, const std::wstring& configuredName, bool forceDefault);

    // -1 until a default host has been chosen.
    int32_t ChosenIndex() const { return m_chosen.load(std::memory_order_acquire); }

private:
    void BuildList();

    const std::wstring m_defaultHostName;
    std::mutex m_lock;
    std::atomic<bool> m_built{false};
    // Written once under m_lock before m_built is set; read-only afterwards.
    std::vector<std::wstring> m_hosts;
    std::atomic<int32_t> m_chosen{-1};
};

// The process's master host; the callers pass the client settings' hint number and the setting
// `Gatewayname` as the configured name.
std::wstring GetMasterServerName(uint32_t hint, const std::wstring& configuredName, bool forceDefault);

} // namespace rdhelper
