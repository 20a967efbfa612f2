/*
 * Ties a session to its tab and its remote desktop link, and takes it down when either side ends.
 * The tab's handlers lead to CloseSession, which may ask the user and then closes the remote
 * desktop or the whole connection; the link's unlink handler leads to CloseTab, which removes only
 * the tab. Both paths set m_closing under m_lock, so just the first of them does the work.
 * Handlers hold the session weakly, so they do not keep it alive.
 */
#include "ui/remote/ClientSession.h"

#include "gui/client/CClient.h"
#include "gui/client/CClientControl.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/remote/SCollabConfig.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

#include <algorithm>
#include <utility>

namespace rdgui {

std::shared_ptr<ClientSession> ClientSession::Create(std::weak_ptr<CClient> client,
                                                     std::shared_ptr<ClientTabRemoteDesktopLink> link, int tabType)
{
    std::shared_ptr<ClientSession> session(new ClientSession(std::move(client), std::move(link), tabType));
    // A separate step after construction, because weak_from_this is still empty inside the
    // constructor.
    session->InstallHandlers();
    return session;
}

std::shared_ptr<ClientSession> ClientSession::ClientSessionForRemoteSupport(std::weak_ptr<CClient> client)
{
    auto session = Create(std::move(client), nullptr, ClientWindowBase::kTabRemoteControl);
    // Has to follow Create: with no link there is no tab, and InstallHandlers has set the type to
    // kNone.
    session->SetContentType(ClientWindowContentViewTypes::kRemoteControlWaitingRoom);
    return session;
}

ClientSession::ClientSession(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                             int tabType)
    : m_client(std::move(client)), m_link(std::move(link)), m_tabType(tabType)
{
}

ClientSession::~ClientSession()
{
    // The handlers hold this object weakly; still, none outlives it on a tab that stays.
    if (const auto tab = m_tab.lock()) {
        tab->SetContentModeHandler({});
        tab->SetForceEndHandler({});
        tab->SetCloseHandler({});
    }
}

void ClientSession::InstallHandlers()
{
    // The tab is null when there is no link or the link's tab is of another class; the tab
    // handlers are then skipped, while the unlink handler is still installed for any link.
    const auto tab = m_link ? std::dynamic_pointer_cast<ClientTab>(m_link->GetClientTab()) : nullptr;
    m_tab = tab;
    m_contentType = tab ? ClientWindowContentViewTypes::ContentViewTypeForTabType(
                              m_tabType, tab->GetContentMode() == ClientTabBase::kContentWaitingRoom)
                        : ClientWindowContentViewTypes::kNone;
    const std::weak_ptr<ClientSession> weak = weak_from_this();
    if (tab) {
        tab->SetForceEndHandler([weak](bool force) {
            if (const auto self = weak.lock())
                self->SetForceEndCollaboration(force);
        });
        tab->SetCloseHandler([weak](bool askUser) {
            if (const auto self = weak.lock())
                self->CloseSession(askUser);
        });
        tab->SetContentModeHandler([weak](int32_t mode) {
            if (const auto self = weak.lock())
                self->ChangeContentMode(mode);
        });
        // A linked tab is never the client control's to close.
        if (tab->GetTabType() != ClientWindowBase::kTabLinked)
            if (const auto control = GetClientControl()) {
                // SessionDidClose and CloseTab undo this with RemoveTab.
                control->AddTab(std::weak_ptr<ClientTabBase>(tab));
                control->UpdateControlHeader();
            }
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
    // The call may run later than the unlinking, so it takes its own weak reference and does
    // nothing if the session has gone by then.
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->CloseTab();
    });
}

// Cuts the session off from tab, link and observer while the object lives on; its content type and
// closing flag stay as they are.
void ClientSession::Detach()
{
    if (const auto tab = m_tab.lock()) {
        tab->SetContentModeHandler({});
        tab->SetForceEndHandler({});
        tab->SetCloseHandler({});
    }
    if (m_link)
        m_link->SetUnlinkHandler({});
    std::lock_guard lock(m_lock);
    m_observer = {};
}

std::shared_ptr<CClientControl> ClientSession::GetClientControl() const
{
    const auto client = GetClient();
    return client ? std::dynamic_pointer_cast<CClientControl>(client->GetControl().lock()) : nullptr;
}

std::shared_ptr<rdshared::CConnectParam> ClientSession::GetConnectParam() const
{
    const auto client = GetClient();
    return client ? client->GetConnectParam() : nullptr;
}

std::shared_ptr<ClientTab> ClientSession::GetTab() const
{
    if (!m_link)
        return nullptr;
    return m_tab.lock();
}

unsigned ClientSession::GetContentType() const
{
    std::lock_guard lock(m_lock);
    return m_contentType;
}

// Stores the type silently; only ChangeContentMode tells the observer.
void ClientSession::SetContentType(unsigned contentType)
{
    std::lock_guard lock(m_lock);
    m_contentType = contentType;
}

void ClientSession::SetContentTypeObserver(ContentTypeObserver observer)
{
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

bool ClientSession::IsClosing() const
{
    std::lock_guard lock(m_lock);
    return m_closing;
}

bool ClientSession::IsForceEndCollaboration() const
{
    std::lock_guard lock(m_lock);
    return m_forceEndCollaboration;
}

void ClientSession::SetForceEndCollaboration(bool force)
{
    std::lock_guard lock(m_lock);
    m_forceEndCollaboration = force;
}

void ClientSession::ChangeContentMode(int32_t mode)
{
    // Every mode other than the waiting room selects the tab type's normal content.
    const unsigned next =
        ClientWindowContentViewTypes::ContentViewTypeForTabType(m_tabType, mode == ClientTabBase::kContentWaitingRoom);
    unsigned previous = 0;
    ContentTypeObserver observer;
    {
        std::lock_guard lock(m_lock);
        // The swap and the copy of the observer share one lock, but the call comes after it, so
        // the observer can use GetContentType or SetContentType. It is called even when both types
        // are equal.
        previous = std::exchange(m_contentType, next);
        observer = m_observer;
    }
    if (observer)
        observer(previous, next);
}

void ClientSession::CloseSession(bool askUser)
{
    if (ShouldCloseSession(askUser))
        SessionDidClose();
}

// True means that closing may go on. Only a request to ask, with a client, its parameters and one
// of the three modes below, can get as far as the dialog.
bool ClientSession::ShouldCloseSession(bool askUser)
{
    // A close already under way is not asked about again; SessionDidClose then returns at once.
    if (IsClosing())
        return true;
    const auto client = GetClient();
    const auto params = GetConnectParam();
    if (!askUser || !client || !params)
        return true;
    const uint32_t mode = params->GetConnectionMode();
    if (mode != rdshared::CConnectParam::ModeRemoteControl && mode != rdshared::CConnectParam::ModeMeeting &&
        mode != rdshared::CConnectParam::ModeRemoteSupport)
        return true;
    SCollabConfig config;
    if (!DescribeSessionEndChoice(params, config))
        return true;
    if (!config.closeDialog.askUser) {
        // When the configuration wants no question, its preset takes the place of the user's
        // answer.
        SetForceEndCollaboration(config.closeDialog.endForEveryone);
        return true;
    }
    switch (client->RunCloseDialogModal(config.closeDialog)) {
    // The one answer that keeps the session open. Other answers close it, and those that do not
    // end it for everyone leave the force flag as the tab's handler may have set it.
    case CServerClientBaseGUI::eSCMD_RT_None:
        return false;
    case CServerClientBaseGUI::eSCMD_RT_EndForEveryone:
        SetForceEndCollaboration(true);
        return true;
    default:
        return true;
    }
}

void ClientSession::SessionDidClose()
{
    {
        std::lock_guard lock(m_lock);
        if (std::exchange(m_closing, true))
            return;
    }
    // Removing the tab can release the last outside reference to this session, so it holds itself
    // until the method returns. The local tab pointer likewise keeps the tab alive for the window
    // step at the end.
    const auto keep = shared_from_this();
    const auto tab = GetTab();
    if (m_tabType != ClientWindowBase::kTabLinked)
        if (const auto control = GetClientControl())
            control->RemoveTab(std::weak_ptr<ClientTabBase>(tab));
    if (const auto client = GetClient()) {
        // Read once, so the remote desktop and the connection are closed with the same choice.
        const bool forceEnd = IsForceEndCollaboration();
        if (m_tabType == ClientWindowBase::kTabRemoteControl) {
            // Listeners hear of the closing before the remote desktop or the connection is closed
            // below.
            auto properties = std::make_shared<rdshared::CEventProperties>();
            properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(client->GetSessionID()));
            rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_REMOTE_CONTROL_GUI_CLOSED, properties);
        }
        client->RemoveClientTab(tab);
        bool closedRemoteDesktop = false;
        if (m_link && m_link->HasRemoteDesktop())
            if (const auto remoteDesktop = m_link->GetRemoteDesktop()) {
                // The link lets go first and the local pointer keeps the remote desktop for the
                // close call. Should this set off the unlink handler, CloseTab finds m_closing set
                // and does nothing.
                m_link->DetachRemoteDesktop();
                client->CloseRemoteDesktop(remoteDesktop, forceEnd);
                closedRemoteDesktop = true;
            }
        const auto tabs = client->GetClientTabs();
        // Counted after this session's tab was removed from the client. A lone waiting room closed
        // no remote desktop and leaves no tab, so the connection is closed; with another tab still
        // alive it stays, except for a video call.
        const bool tabLeft = std::any_of(tabs.begin(), tabs.end(), [](const auto& weak) { return !weak.expired(); });
        // A tab that showed no remote desktop (a waiting room, a session not yet on screen) was
        // the session's last view when no other tab is left: the session goes with it.
        if (m_tabType == ClientWindowBase::kTabVideoCall || (!closedRemoteDesktop && !tabLeft))
            client->CloseConnection(forceEnd);
    }
    if (tab)
        if (const auto window = tab->GetWindow())
            window->RemoveTab(tab);
}

// Returns false when a close had already begun. Asks nothing, and leaves the connection alone,
// since the remote desktop was dropped from the other side.
bool ClientSession::CloseTab()
{
    {
        std::lock_guard lock(m_lock);
        if (std::exchange(m_closing, true))
            return false;
    }
    const auto keep = shared_from_this();
    const auto tab = GetTab();
    if (m_tabType != ClientWindowBase::kTabLinked)
        if (const auto control = GetClientControl())
            control->RemoveTab(std::weak_ptr<ClientTabBase>(tab));
    // A session without a tab still counts as closed, and m_closing stays set.
    if (!tab)
        return true;
    if (const auto client = GetClient())
        client->RemoveClientTab(tab);
    // The window comes last, once the control and the client have been told to drop the tab.
    if (const auto window = tab->GetWindow())
        window->RemoveTab(tab);
    return true;
}

} // namespace rdgui
