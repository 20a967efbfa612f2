#include "ui/kit/CGUIStateManager.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<CGUIStateManager> CGUIStateManager::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::Create");
    return std::shared_ptr<CGUIStateManager>(new CGUIStateManager);
}

void CGUIStateManager::AddState(const std::shared_ptr<CGUIState>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AddState");
}

void CGUIStateManager::AnnounceStates() { RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::AnnounceStates"); }

void CGUIStateManager::RemoveStates() { RD_LOG(rdhelper::LogLevel::Verbose, L"CGUIStateManager::RemoveStates"); }

} // namespace rdgui
