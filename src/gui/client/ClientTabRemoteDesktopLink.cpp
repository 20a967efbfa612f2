#include "gui/client/ClientTabRemoteDesktopLink.h"

#include "gui/client/CRemoteDesktop.h"
#include "gui/remote/IClientTab.h"
#include "gui/remote/IRemoteDesktopPanel.h"

namespace rdgui {

std::shared_ptr<ClientTabRemoteDesktopLink> ClientTabRemoteDesktopLink::Factory(
    const std::shared_ptr<CRemoteDesktop>& remoteDesktop, bool withholdContent)
{
    if (!remoteDesktop)
        return nullptr;
    auto link = std::make_shared<ClientTabRemoteDesktopLink>(remoteDesktop, withholdContent);
    remoteDesktop->SetContentPredicate([weak = std::weak_ptr<ClientTabRemoteDesktopLink>(link)] {
        const auto self = weak.lock();
        return self && self->IsContentWithheld();
    });
    return link;
}

ClientTabRemoteDesktopLink::ClientTabRemoteDesktopLink(const std::shared_ptr<CRemoteDesktop>& remoteDesktop,
                                                       bool withholdContent)
    : m_remoteDesktop(remoteDesktop), m_withholdContent(withholdContent)
{
}

void ClientTabRemoteDesktopLink::SetPanel(std::shared_ptr<IRemoteDesktopPanel> panel)
{
    {
        std::lock_guard lock(m_lock);
        m_panel = panel;
    }
    const auto remoteDesktop = m_remoteDesktop.lock();
    if (!remoteDesktop || !panel)
        return;
    remoteDesktop->SetPanel(panel);
    panel->SetRemoteDesktop(remoteDesktop);
}

std::shared_ptr<IRemoteDesktopPanel> ClientTabRemoteDesktopLink::GetPanel() const
{
    std::lock_guard lock(m_lock);
    return m_panel;
}

void ClientTabRemoteDesktopLink::SetClientTab(std::weak_ptr<IClientTab> tab)
{
    {
        std::lock_guard lock(m_lock);
        m_clientTab = tab;
    }
    if (const auto remoteDesktop = m_remoteDesktop.lock())
        remoteDesktop->SetClientTab(std::move(tab));
}

std::shared_ptr<IClientTab> ClientTabRemoteDesktopLink::GetClientTab() const
{
    std::lock_guard lock(m_lock);
    return m_clientTab.lock();
}

void ClientTabRemoteDesktopLink::SetUnlinkHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_lock);
    m_unlinkHandler = std::move(handler);
}

void ClientTabRemoteDesktopLink::DetachRemoteDesktop()
{
    const auto remoteDesktop = m_remoteDesktop.lock();
    if (!remoteDesktop)
        return;
    std::function<void()> handler;
    std::shared_ptr<IRemoteDesktopPanel> panel;
    {
        std::lock_guard lock(m_lock);
        handler = m_unlinkHandler;
        panel = m_panel;
    }
    // Outside the lock: the handler may ask the link again.
    if (handler)
        handler();
    if (panel)
        panel->SetRemoteDesktop({});
    remoteDesktop->SetPanel({});
    remoteDesktop->SetClientTab({});
}

bool ClientTabRemoteDesktopLink::HasRemoteDesktop() const
{
    const auto panel = GetPanel();
    return panel && panel->GetRemoteDesktop();
}

} // namespace rdgui
