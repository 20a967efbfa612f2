#include "gui/host/RDUserSessionSwitchManager.h"

#include "core/Logging.h"

#include <utility>

namespace rdgui {

RDUserSessionSwitchManager::~RDUserSessionSwitchManager()
{
    RD_LOG(rdhelper::LogLevel::Info, L"RDUserSessionSwitchHandler dealloc (NSWorkspaceSession)");
    unregisterSessionSwitchObserver();
}

void RDUserSessionSwitchManager::registerSessionSwitchObserver(std::shared_ptr<RDUserSessionSwitchHandling> observer)
{
    RD_LOG(rdhelper::LogLevel::Info, L"registerSessionSwitchHandler (NSWorkspaceSession)");
    if (observer)
        setRegisteredObserver(std::move(observer));
}

void RDUserSessionSwitchManager::unregisterSessionSwitchObserver()
{
    RD_LOG(rdhelper::LogLevel::Info, L"UnRegisterSessionEvents (NSWorkspaceSession)");
    setRegisteredObserver(nullptr);
}

std::shared_ptr<RDUserSessionSwitchHandling> RDUserSessionSwitchManager::registeredObserver() const
{
    std::lock_guard lock(m_lock);
    return m_observer;
}

void RDUserSessionSwitchManager::setRegisteredObserver(std::shared_ptr<RDUserSessionSwitchHandling> observer)
{
    std::shared_ptr<RDUserSessionSwitchHandling> old;
    {
        std::lock_guard lock(m_lock);
        old = std::exchange(m_observer, std::move(observer));
    }
}

void RDUserSessionSwitchManager::postSessionSwitch(bool active) const
{
    if (const auto observer = registeredObserver())
        observer->sessionSwitch(active);
}

} // namespace rdgui
