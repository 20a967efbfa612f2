#include "ui/kit/CGUIStateManager.h"

#include "core/Logging.h"
#include "ui/kit/CGUIState.h"

namespace rdgui {

std::shared_ptr<CGUIStateManager> CGUIStateManager::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::Create");
    return std::shared_ptr<CGUIStateManager>(new CGUIStateManager);
}

void CGUIStateManager::AddState(const std::shared_ptr<CGUIState>& state)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AddState");
    if (!state)
        return;
    std::lock_guard lock(m_lock);
    m_states.push_back(state);
}

void CGUIStateManager::AnnounceStates() { RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AnnounceStates"); }

void CGUIStateManager::RemoveStates()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::RemoveStates");
    std::vector<std::shared_ptr<CGUIState>> states;
    {
        std::lock_guard lock(m_lock);
        states.swap(m_states);
    }
}

} // namespace rdgui
