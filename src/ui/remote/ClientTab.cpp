#include "ui/remote/ClientTab.h"

#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "ui/remote/ClientSession.h"

namespace rdgui {

ClientTab::ClientTab(const std::shared_ptr<ClientTabRemoteDesktopLink>& link, int tabType,
                     std::weak_ptr<CClient> client, std::weak_ptr<ClientWindowBase> window)
    : ClientTabBase(tabType, std::move(client), std::move(window)), m_link(link)
{
}

ClientTab::~ClientTab()
{
    std::shared_ptr<ClientSession> session;
    {
        std::lock_guard lock(m_lock);
        session = std::move(m_sessionObject);
    }
    // The handlers it installed point at this tab.
    if (session)
        session->Detach();
}

void ClientTab::SetContentMode(ContentMode mode)
{
    ClientTabBase::SetContentMode(mode);
    ContentModeHandler handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_contentModeHandler;
    }
    if (handler)
        handler(mode);
}

void ClientTab::SetForceEndCollaboration(bool force)
{
    ForceEndHandler handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_forceEndHandler;
    }
    if (handler)
        handler(force);
}

void ClientTab::SetWindow(std::weak_ptr<ClientWindowBase> window) { StoreWindow(std::move(window)); }

void ClientTab::RequestClose(bool askUser)
{
    CloseHandler handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_closeHandler;
    }
    if (handler)
        handler(askUser);
}

void ClientTab::AttachSession()
{
    const auto self = std::static_pointer_cast<ClientTab>(shared_from_this());
    auto link = m_link.lock();
    if (!link)
        link = std::make_shared<ClientTabRemoteDesktopLink>(nullptr, false);
    link->SetClientTab(self);
    auto session = ClientSession::Create(GetClient(), link, GetTabType());
    std::lock_guard lock(m_lock);
    m_sessionObject = std::move(session);
}

void ClientTab::SetForceEndHandler(ForceEndHandler handler)
{
    std::lock_guard lock(m_lock);
    m_forceEndHandler = std::move(handler);
}

void ClientTab::SetCloseHandler(CloseHandler handler)
{
    std::lock_guard lock(m_lock);
    m_closeHandler = std::move(handler);
}

void ClientTab::SetContentModeHandler(ContentModeHandler handler)
{
    std::lock_guard lock(m_lock);
    m_contentModeHandler = std::move(handler);
}

std::shared_ptr<ClientSession> ClientTab::GetSessionObject() const
{
    std::lock_guard lock(m_lock);
    return m_sessionObject;
}

} // namespace rdgui
