#include "network/ControlCenterPendingEntries.h"

#include "core/Logging.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;

void ControlCenterPendingEntries::Put(uint32_t recipient, uint32_t key, const std::wstring& text)
{
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    std::lock_guard held(m_lock);
    DropLapsed(now);
    const Key pair{recipient, key};
    if (m_entries.size() >= kMaxEntries && m_entries.find(pair) == m_entries.end()) {
        const auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"ControlCenterPendingEntries: full, entry %1%/%2% dropped") % oldest->first.first %
                   oldest->first.second);
        m_entries.erase(oldest);
    }
    const uint64_t lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(kLifetime).count();
    m_entries[pair] = Entry{text, now + lifetime, ++m_order};
}

bool ControlCenterPendingEntries::Remove(uint32_t recipient, uint32_t key)
{
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    std::lock_guard held(m_lock);
    DropLapsed(now);
    return m_entries.erase(Key{recipient, key}) != 0;
}

std::optional<std::wstring> ControlCenterPendingEntries::Find(uint32_t recipient, uint32_t key)
{
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    std::lock_guard held(m_lock);
    DropLapsed(now);
    const auto found = m_entries.find(Key{recipient, key});
    if (found == m_entries.end())
        return std::nullopt;
    return found->second.text;
}

std::size_t ControlCenterPendingEntries::Size()
{
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    std::lock_guard held(m_lock);
    DropLapsed(now);
    return m_entries.size();
}

void ControlCenterPendingEntries::DropLapsed(uint64_t now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        RD_LOG(LogLevel::Info, boost::wformat(L"ControlCenterPendingEntries: no answer from %1% for entry %2%") %
                                   it->first.first % it->first.second);
        it = m_entries.erase(it);
    }
}

} // namespace rdnetwork
