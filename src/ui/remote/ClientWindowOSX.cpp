/*
 * Makes the tabs of a remote-control window and keeps the interface in step with them. The tab
 * list is guarded by a mutex and can be used from several threads, while the mediator and its
 * controller are worked on the main thread through dispatched blocks. Each tab is given its
 * session object first, then joins the list, and its session is then handed to the mediator. The
 * window holds a reference to itself until Close, which also runs when the last tab is removed.
 */
#include "ui/remote/ClientWindowOSX.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/RDFoundation.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientWindowController.h"
#include "ui/remote/ClientWindowMediator.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

std::shared_ptr<ClientWindowBase> ClientWindowOSX::Create()
{
    std::shared_ptr<ClientWindowOSX> window(new ClientWindowOSX());
    // This reference keeps the window alive when nobody else holds it. It can't be set in the
    // constructor, where no shared pointer owns the object yet.
    window->m_self = window;
    return window;
}

void ClientWindowOSX::Register() { ClientWindowBase::SetPlatformFactory(&ClientWindowOSX::Create); }

ClientWindowOSX::ClientWindowOSX()
{
    // The mediator makes the platform view, so it is built on the main thread, and the constructor
    // waits for it. If the block can't run, the mediator stays null, which is why its users test
    // it.
    dispatch_sync_mainthread([this] { m_mediator = std::make_unique<ClientWindowMediator>(); });
}

ClientWindowOSX::~ClientWindowOSX()
{
    // The last holder may be the client thread; the window's interface goes on the main thread.
    std::shared_ptr<ClientWindowMediator> mediator(std::move(m_mediator));
    // Released inside the block: a loop may destroy a block that has run under its own lock.
    if (mediator)
        dispatch_async_mainthread([mediator]() mutable {
            mediator->ResetMediator();
            mediator.reset();
        });
}

void ClientWindowOSX::Close()
{
    // The local reference keeps the object alive while m_self is dropped; without it the
    // destructor could run in the middle of this method.
    const auto self = shared_from_this();
    Unregister(self);
    m_self.reset();
}

void ClientWindowOSX::CreateTab(int tabType, std::weak_ptr<CClient> client,
                                std::shared_ptr<ClientTabRemoteDesktopLink> link, TabPtr& out, bool add)
{
    const auto tab = std::make_shared<ClientTab>(link, tabType, std::move(client), weak_from_this());
    // The session object must be attached before AddTab, which reads it to hand it to the
    // mediator. AddTab dispatches to the main thread again from inside this block, so it relies on
    // a waiting dispatch running in place there.
    const bool ran = dispatch_sync_mainthread([&] {
        tab->AttachSession();
        if (add)
            AddTab(tab);
    });
    if (!ran)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ClientWindowOSX: tab of type %1% made without its session object") % tabType);
    // Set even if the block didn't run; the caller then has a tab that isn't in the window's list.
    out = tab;
}

void ClientWindowOSX::CreateRemoteControlTab(std::weak_ptr<CClient> client,
                                             std::shared_ptr<ClientTabRemoteDesktopLink> link, TabPtr& tab, bool addNow)
{
    CreateTab(kTabRemoteControl, std::move(client), std::move(link), tab, addNow);
}

void ClientWindowOSX::CreateLinklessRemoteControlTab(std::weak_ptr<CClient> client, TabPtr& tab)
{
    CreateTab(kTabRemoteControlNoLink, std::move(client), nullptr, tab, true);
}

void ClientWindowOSX::CreateLinkedTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                      TabPtr& tab)
{
    CreateTab(kTabLinked, std::move(client), std::move(link), tab, true);
}

void ClientWindowOSX::CreateVideoCallTab(std::weak_ptr<CClient> client, TabPtr& tab)
{
    CreateTab(kTabVideoCall, std::move(client), nullptr, tab, true);
}

void ClientWindowOSX::CreateMeetingTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                       TabPtr& tab)
{
    CreateTab(kTabMeeting, std::move(client), std::move(link), tab, true);
}

void ClientWindowOSX::AddTab(const TabPtr& tab)
{
    if (!tab)
        return;
    // Whether the tab is the first is settled under the lock, so two tabs added at once can't both
    // be. The lock ends before the dispatch below: holding it while waiting would block a main
    // thread that wants the list.
    bool first = false;
    {
        std::lock_guard lock(m_tabsMutex);
        m_tabs.push_back(tab);
        first = m_tabs.size() == 1;
    }
    tab->SetWindow(weak_from_this());
    // A new window takes the tab mode of the setting with its first session, as the setting's
    // change would give it; a meeting keeps its window to itself.
    if (first && tab->GetTabType() != kTabMeeting) {
        const auto settings = rdshared::UserSettingsInstance.Get();
        const bool tabs = settings && settings->GetBool(rdshared::UserSettingsKeys::ClientTabs);
        // ToggleTabMode only flips the mode, so it is called just when mode and setting differ.
        // Missing settings count as tabs off.
        if (IsTabMode() != tabs)
            ToggleTabMode();
    }
    // A tab of another class gives a null session, which the controller ignores.
    const auto clientTab = std::dynamic_pointer_cast<ClientTab>(tab);
    const auto session = clientTab ? clientTab->GetSessionObject() : nullptr;
    dispatch_sync_mainthread([&] {
        if (m_mediator)
            m_mediator->AddClientSession(session);
    });
}

void ClientWindowOSX::RemoveTab(const TabPtr& tab)
{
    if (!tab)
        return;
    bool empty = false;
    {
        std::lock_guard lock(m_tabsMutex);
        if (const auto found = std::find(m_tabs.begin(), m_tabs.end(), tab); found != m_tabs.end())
            m_tabs.erase(found);
        empty = m_tabs.empty();
    }
    const auto clientTab = std::dynamic_pointer_cast<ClientTab>(tab);
    const auto session = clientTab ? clientTab->GetSessionObject() : nullptr;
    dispatch_sync_mainthread([&] {
        if (m_mediator)
            m_mediator->RemoveClientSession(session);
    });
    // Closing comes after the session has left the controller, since it gives up the window's own
    // reference.
    if (empty)
        Close();
}

bool ClientWindowOSX::HasShownTab() const
{
    const auto tabs = GetTabs();
    return std::any_of(tabs.begin(), tabs.end(), [](const TabPtr& tab) { return tab->IsShown(); });
}

bool ClientWindowOSX::IsMiniaturized() const
{
    // Stays false if the block doesn't run or there is no controller. The block writes to this
    // local, so the dispatch has to wait.
    bool miniaturized = false;
    dispatch_sync_mainthread([&] {
        const auto controller = m_mediator ? m_mediator->GetClientWindowController() : nullptr;
        miniaturized = controller && controller->IsMiniaturized();
    });
    return miniaturized;
}

bool ClientWindowOSX::IsVisible() const
{
    bool visible = false;
    dispatch_sync_mainthread([&] {
        const auto controller = m_mediator ? m_mediator->GetClientWindowController() : nullptr;
        visible = controller && controller->GetView() && controller->GetView()->IsVisible();
    });
    return visible;
}

ClientWindowBase& ClientWindowOSX::ToggleTabMode()
{
    // The base flips the mode first, because the next call reads it.
    ClientWindowBase::ToggleTabMode();
    ApplyTabModeToController();
    return *this;
}

void ClientWindowOSX::ApplyTabModeToController()
{
    // Read now and carried by value, so the block applies the mode of this call. The window is
    // held weakly, as it may be gone before the block runs.
    const bool tabMode = IsTabMode();
    dispatch_async_mainthread([weak = weak_from_this(), tabMode] {
        const auto self = weak.lock();
        const auto controller = self && self->m_mediator ? self->m_mediator->GetClientWindowController() : nullptr;
        if (controller)
            controller->SetTabMode(tabMode);
    });
}

} // namespace rdgui
