#include "ui/remote/ClientSession.h"

#include "gui/client/CClient.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientWindowBase.h"
#include "ui/CMainThreadCall.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

namespace rdgui {

std::shared_ptr<ClientSession> ClientSession::Create(std::weak_ptr<CClient> client,
                                                     std::shared_ptr<ClientTabRemoteDesktopLink> link, int tabType)
{
    std::shared_ptr<ClientSession> session(new ClientSession(std::move(client), std::move(link), tabType));
    session->InstallHandlers();
    return session;
}

ClientSession::ClientSession(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                             int tabType)
    : m_client(std::move(client)), m_link(std::move(link)), m_tabType(tabType)
{
}

ClientSession::~ClientSession() = default;

void ClientSession::InstallHandlers()
{
    const auto tab = m_link ? std::dynamic_pointer_cast<ClientTab>(m_link->GetClientTab()) : nullptr;
    m_tab = tab;
    m_contentType = ClientWindowContentViewTypes::ContentViewTypeForTabType(
        m_tabType, tab && tab->GetContentMode() == ClientTabBase::kContentWaitingRoom);
    const std::weak_ptr<ClientSession> weak = weak_from_this();
    if (tab) {
        tab->SetContentModeHandler([weak](int32_t mode) {
            if (const auto self = weak.lock())
                self->OnContentMode(mode);
        });
        tab->SetCloseHandler([weak](bool askUser) {
            const auto self = weak.lock();
            if (self && self->ShouldCloseSession(askUser))
                self->SessionDidClose();
        });
        tab->SetForceEndHandler({});
    }
    InstallUnlinkHandler();
}

void ClientSession::InstallUnlinkHandler()
{
    // The session dropped the tab's remote desktop (it ended, or the partner stopped sharing).
    if (m_link)
        m_link->SetUnlinkHandler([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->RemoteDesktopUnlinked();
        });
}

void ClientSession::RemoteDesktopUnlinked()
{
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->CloseTab();
    });
}

void ClientSession::Detach()
{
    if (const auto tab = m_tab.lock()) {
        tab->SetContentModeHandler({});
        tab->SetCloseHandler({});
        tab->SetForceEndHandler({});
    }
    if (m_link)
        m_link->SetUnlinkHandler({});
    std::lock_guard lock(m_lock);
    m_observer = {};
}

unsigned ClientSession::GetContentType() const
{
    std::lock_guard lock(m_lock);
    return m_contentType;
}

void ClientSession::SetContentTypeObserver(ContentTypeObserver observer)
{
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

void ClientSession::OnContentMode(int32_t mode)
{
    const unsigned next =
        ClientWindowContentViewTypes::ContentViewTypeForTabType(m_tabType, mode == ClientTabBase::kContentWaitingRoom);
    unsigned previous = 0;
    ContentTypeObserver observer;
    {
        std::lock_guard lock(m_lock);
        previous = std::exchange(m_contentType, next);
        observer = m_observer;
    }
    if (observer)
        observer(previous, next);
}

bool ClientSession::ShouldCloseSession(bool) { return true; }

void ClientSession::SessionDidClose()
{
    const auto client = GetClient();
    CloseTab();
    if (client)
        client->Stop();
}

void ClientSession::CloseTab()
{
    {
        std::lock_guard lock(m_lock);
        if (std::exchange(m_closed, true))
            return;
    }
    const auto keep = shared_from_this();
    const auto tab = m_tab.lock();
    if (!tab)
        return;
    if (const auto client = GetClient())
        client->RemoveClientTab(tab);
    if (const auto window = tab->GetWindow())
        window->RemoveTab(tab);
}

} // namespace rdgui
