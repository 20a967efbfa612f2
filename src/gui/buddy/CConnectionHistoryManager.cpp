#include "gui/buddy/CConnectionHistoryManager.h"

#include "core/Logging.h"

#include <utility>

namespace rdgui {

std::shared_ptr<CConnectionHistoryManager> CConnectionHistoryManager::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CConnectionHistoryManager::GetInstance");
    static const std::shared_ptr<CConnectionHistoryManager> instance(new CConnectionHistoryManager);
    return instance;
}

std::optional<CConnectionHistoryManager::Entry> CConnectionHistoryManager::FindEntry(uint32_t partnerId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_entries.find(partnerId);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

void CConnectionHistoryManager::AddEntry(uint32_t partnerId, uint32_t serverId, uint32_t multiUser, uint32_t value,
                                         const std::wstring& name, const std::wstring& displayName,
                                         const std::wstring& alias)
{
    std::lock_guard lock(m_lock);
    m_entries[partnerId] = Entry{partnerId, serverId, multiUser, value, name, displayName, alias};
}

void CConnectionHistoryManager::UpdateAfterDirectionChange(uint32_t partnerId, bool changeFlag)
{
    std::lock_guard lock(m_lock);
    const auto found = m_entries.find(partnerId);
    if (found == m_entries.end())
        return;
    found->second.directionFlag = !found->second.directionFlag;
    found->second.changeFlag = changeFlag;
}

void CConnectionHistoryManager::Clear()
{
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

bool CConnectionHistoryManager::HadConnectionWith(uint32_t partnerId)
{
    std::lock_guard lock(m_lock);
    m_hadConnectionQueries.push_back(partnerId);
    return m_entries.count(partnerId) != 0;
}

std::vector<uint32_t> CConnectionHistoryManager::TakeHadConnectionQueries()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_hadConnectionQueries, {});
}

} // namespace rdgui
