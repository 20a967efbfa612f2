#include "gui/remote/ClientTabBase.h"

#include "gui/client/CClient.h"
#include "gui/remote/ClientWindowBase.h"

namespace rdgui {

ClientTabBase::ClientTabBase(int tabType, std::weak_ptr<CClient> client, std::weak_ptr<ClientWindowBase> window)
    : m_tabType(tabType), m_client(std::move(client)), m_window(std::move(window))
{
}

std::shared_ptr<CClient> ClientTabBase::GetClient() const { return m_client.lock(); }

void ClientTabBase::SetShown()
{
    m_shown.store(true);
    OnRemoteDisplayReady();
}

void ClientTabBase::SetHidden()
{
    m_shown.store(false);
    OnRemoteDisplayReady();
}

std::shared_ptr<ClientWindowBase> ClientTabBase::GetWindow() const
{
    std::lock_guard lock(m_windowLock);
    return m_window.lock();
}

std::shared_ptr<IClientWindow> ClientTabBase::GetOwnerWindow() const { return GetWindow(); }

void ClientTabBase::StoreWindow(std::weak_ptr<ClientWindowBase> window)
{
    std::lock_guard lock(m_windowLock);
    m_window = std::move(window);
}

} // namespace rdgui
