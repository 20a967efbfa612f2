#include "core/MasterServerName.h"

#include "crypto/RDAutoSeededRandomPool.h"

namespace rdhelper {

namespace {

constexpr uint32_t kIndexMask = kDefaultMasterHostCount - 1;
static_assert((kDefaultMasterHostCount & kIndexMask) == 0, "the hint's low bits pick the host");

} // namespace

DefaultMasterHosts::DefaultMasterHosts(std::wstring defaultHostName) : m_defaultHostName(std::move(defaultHostName)) {}

void DefaultMasterHosts::BuildList()
{
    if (m_built.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(m_lock);
    if (m_built.load(std::memory_order_relaxed))
        return;
    const size_t dot = m_defaultHostName.find(L'.');
    const std::wstring first = m_defaultHostName.substr(0, dot);
    const std::wstring rest = dot == std::wstring::npos ? std::wstring() : m_defaultHostName.substr(dot);
    m_hosts.clear();
    for (uint32_t i = 1; i <= kDefaultMasterHostCount; ++i)
        m_hosts.push_back(first + std::to_wstring(i) + rest);
    m_built.store(true, std::memory_order_release);
}

std::wstring DefaultMasterHosts::GetMasterServerName(uint32_t hint, const std::wstring& configuredName,
                                                     bool forceDefault)
{
    BuildList();
    if (!forceDefault && !configuredName.empty())
        return configuredName;

    int32_t index = m_chosen.load(std::memory_order_acquire);
    if (index < 0) {
        std::lock_guard lock(m_lock);
        index = m_chosen.load(std::memory_order_relaxed);
        if (index < 0) {
            uint32_t number = hint;
            if (number == 0) {
                RDAutoSeededRandomPool pool(false, 32);
                number = pool.GenerateWord32(0, 0xFFFFFFFFu);
            }
            index = static_cast<int32_t>(number & kIndexMask);
            m_chosen.store(index, std::memory_order_release);
        }
    }
    return m_hosts[static_cast<size_t>(index)];
}

std::wstring GetMasterServerName(uint32_t hint, const std::wstring& configuredName, bool forceDefault)
{
    // Never destroyed: a log header written while the process exits still asks for it.
    static DefaultMasterHosts* const hosts = new DefaultMasterHosts();
    return hosts->GetMasterServerName(hint, configuredName, forceDefault);
}

} // namespace rdhelper
