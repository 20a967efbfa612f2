/*
 * Sender and receiver meet on one notification name and one user-info key: sendURL posts without
 * needing a bridge object, and a bridge observes from construction to destruction and passes each
 * non-empty URL to its callback.
 */
#include "ui/kit/URLStarterBridge.h"

#include "gui/shell/DistributedNotifications.h"

namespace rdgui {

std::unique_ptr<URLStarterBridge> URLStarterBridge::urlStarterBridgeWithCallback(Callback callback)
{
    return std::make_unique<URLStarterBridge>(std::move(callback));
}

URLStarterBridge::URLStarterBridge(Callback callback, std::shared_ptr<DistributedNotifications> center)
    : m_receivedURLCallback(std::move(callback))
{
    if (!center)
        center = DistributedNotifications::Shared();
    if (!center)
        return;
    // Held weakly, so the bridge does not prolong the listener's life; if the listener goes first,
    // the destructor has nothing to remove.
    m_center = center;
    // The observer captures this, which is why the destructor must remove it and the class can be
    // neither copied nor moved.
    m_observer = center->AddObserver(kNotificationName,
                                     [this](const std::string&, const DistributedNotifications::UserInfo& userInfo) {
                                         receivedURLNotification(userInfo);
                                     });
}

URLStarterBridge::~URLStarterBridge()
{
    if (const std::shared_ptr<DistributedNotifications> center = m_center.lock())
        center->RemoveObserver(m_observer);
}

bool URLStarterBridge::sendURL(const std::string& url)
{
    return DistributedNotifications::Post(kNotificationName, {{kURLKey, url}});
}

void URLStarterBridge::receivedURLNotification(const std::map<std::string, std::string>& userInfo)
{
    const auto found = userInfo.find(kURLKey);
    if (found == userInfo.end() || found->second.empty() || !m_receivedURLCallback)
        return;
    m_receivedURLCallback(found->second);
}

} // namespace rdgui
