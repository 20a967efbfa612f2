/*
 * Carries the session logic's window calls over to the interface on the main thread. Tabs live in
 * m_tabs under m_tabsMutex, while the mediator, which owns the interface side, is reached through
 * main-thread blocks. Creating a tab attaches its session object first and then adds it, because
 * AddTab hands that object to the mediator. Removing the last tab closes the window, which drops
 * its reference to itself and lets it be destroyed. Queries and tab changes wait for the main
 * thread; tab mode changes and the final teardown do not.
 */
#include "ui/remote/ClientWindow.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/RDFoundation.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientWindowController.h"
#include "ui/remote/ClientWindowMediator.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

std::shared_ptr<ClientWindowBase> ClientWindow::Create()
{
    // Plain new, because make_shared cannot reach the private constructor. m_self then forms a
    // deliberate cycle that only Close breaks, so a window that is dropped without Close stays
    // alive.
    std::shared_ptr<ClientWindow> window(new ClientWindow());
    window->m_self = window;
    return window;
}

void ClientWindow::Register() { ClientWindowBase::SetPlatformFactory(&ClientWindow::Create); }

ClientWindow::ClientWindow()
{
    // Capturing this is fine here because the call waits for the block. If the block does not run,
    // m_mediator stays null, which is why the other methods test it.
    dispatch_sync_mainthread([this] { m_mediator = std::make_unique<ClientWindowMediator>(); });
}

ClientWindow::~ClientWindow()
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

void ClientWindow::Close()
{
    // Keeps the window alive until this function returns; without it, resetting m_self could
    // destroy the object in the middle of its own method. Callers must not touch members after
    // Close unless they hold a reference themselves.
    const auto self = shared_from_this();
    Unregister(self);
    m_self.reset();
}

void ClientWindow::CreateTab(int tabType, std::weak_ptr<CClient> client,
                                std::shared_ptr<ClientTabRemoteDesktopLink> link, TabPtr& out, bool add)
{
    const auto tab = std::make_shared<ClientTab>(link, tabType, std::move(client), weak_from_this());
    // The reference captures rely on the call waiting. AddTab dispatches to the main thread again
    // from inside this block, so that nested call has to run in place. With add false the tab has
    // its session but stays out of m_tabs until AddTab is called.
    const bool ran = dispatch_sync_mainthread([&] {
        tab->AttachSession();
        if (add)
            AddTab(tab);
    });
    if (!ran) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ClientWindow: tab of type %1% made without its session object") % tabType);
        // Nothing removes a tab the window never got: a window left without any would keep itself.
        if (GetTabCount() == 0)
            Close();
    }
    // Set in the failure case too, so the caller then gets a tab that has no session and is in no
    // window.
    out = tab;
}

void ClientWindow::CreateRemoteControlTab(std::weak_ptr<CClient> client,
                                             std::shared_ptr<ClientTabRemoteDesktopLink> link, TabPtr& tab, bool addNow)
{
    CreateTab(kTabRemoteControl, std::move(client), std::move(link), tab, addNow);
}

void ClientWindow::CreateLinklessRemoteControlTab(std::weak_ptr<CClient> client, TabPtr& tab)
{
    CreateTab(kTabRemoteControlNoLink, std::move(client), nullptr, tab, true);
}

void ClientWindow::CreateLinkedTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                      TabPtr& tab)
{
    CreateTab(kTabLinked, std::move(client), std::move(link), tab, true);
}

void ClientWindow::CreateVideoCallTab(std::weak_ptr<CClient> client, TabPtr& tab)
{
    CreateTab(kTabVideoCall, std::move(client), nullptr, tab, true);
}

void ClientWindow::CreateMeetingTab(std::weak_ptr<CClient> client, std::shared_ptr<ClientTabRemoteDesktopLink> link,
                                       TabPtr& tab)
{
    CreateTab(kTabMeeting, std::move(client), std::move(link), tab, true);
}

void ClientWindow::AddTab(const TabPtr& tab)
{
    if (!tab)
        return;
    bool first = false;
    {
        // The lock covers the list only. Holding it across the waiting dispatch below could
        // deadlock with a main thread that wants the same mutex.
        std::lock_guard lock(m_tabsMutex);
        m_tabs.push_back(tab);
        first = m_tabs.size() == 1;
    }
    tab->SetWindow(weak_from_this());
    // A new window takes the tab mode of the setting with its first session, as the setting's
    // change would give it; a meeting keeps its window to itself.
    if (first && tab->GetTabType() != kTabMeeting) {
        const auto settings = rdshared::UserSettingsInstance.Get();
        // Missing settings count as tab mode off.
        const bool tabs = settings && settings->GetBool(rdshared::UserSettingsKeys::ClientTabs);
        if (IsTabMode() != tabs)
            ToggleTabMode();
    }
    const auto clientTab = std::dynamic_pointer_cast<ClientTab>(tab);
    // A tab that is not a ClientTab goes to the mediator as a null session.
    const auto session = clientTab ? clientTab->GetSessionObject() : nullptr;
    dispatch_sync_mainthread([&] {
        if (m_mediator)
            m_mediator->AddClientSession(session);
    });
}

void ClientWindow::RemoveTab(const TabPtr& tab)
{
    if (!tab)
        return;
    bool empty = false;
    {
        std::lock_guard lock(m_tabsMutex);
        if (const auto found = std::find(m_tabs.begin(), m_tabs.end(), tab); found != m_tabs.end())
            m_tabs.erase(found);
        // Read under the lock but acted on last, since Close may release the window. A tab that is
        // not in the list still has its session removed, and still closes a window that has no
        // tabs.
        empty = m_tabs.empty();
    }
    const auto clientTab = std::dynamic_pointer_cast<ClientTab>(tab);
    const auto session = clientTab ? clientTab->GetSessionObject() : nullptr;
    dispatch_sync_mainthread([&] {
        if (m_mediator)
            m_mediator->RemoveClientSession(session);
    });
    if (empty)
        Close();
}

bool ClientWindow::HasShownTab() const
{
    const auto tabs = GetTabs();
    return std::any_of(tabs.begin(), tabs.end(), [](const TabPtr& tab) { return tab->IsShown(); });
}

bool ClientWindow::IsMiniaturized() const
{
    // Stays false when the block does not run or there is no controller yet.
    bool miniaturized = false;
    dispatch_sync_mainthread([&] {
        const auto controller = m_mediator ? m_mediator->GetClientWindowController() : nullptr;
        miniaturized = controller && controller->IsMiniaturized();
    });
    return miniaturized;
}

bool ClientWindow::IsVisible() const
{
    bool visible = false;
    dispatch_sync_mainthread([&] {
        const auto controller = m_mediator ? m_mediator->GetClientWindowController() : nullptr;
        visible = controller && controller->GetView() && controller->GetView()->IsVisible();
    });
    return visible;
}

ClientWindowBase& ClientWindow::ToggleTabMode()
{
    // The base switches the mode first, because ApplyTabModeToController reads the new value from
    // IsTabMode.
    ClientWindowBase::ToggleTabMode();
    ApplyTabModeToController();
    return *this;
}

void ClientWindow::ApplyTabModeToController()
{
    const bool tabMode = IsTabMode();
    // The weak pointer keeps a queued block from prolonging the window's life. The mode is
    // captured by value, so two quick toggles apply their own values in turn.
    dispatch_async_mainthread([weak = weak_from_this(), tabMode] {
        const auto self = weak.lock();
        const auto controller = self && self->m_mediator ? self->m_mediator->GetClientWindowController() : nullptr;
        if (controller)
            controller->SetTabMode(tabMode);
    });
}

} // namespace rdgui
