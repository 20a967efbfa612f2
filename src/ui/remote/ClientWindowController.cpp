/*
 * Gives each session of the window a content object chosen by its content type, shows one of them
 * at a time and sizes the window by that content's wishes. A change of type, page or session ends
 * in one switch of the current content, which tears down the old one and sets up the next. The
 * geometry methods then ask the current content for its limits and pass them to the view, reading
 * the full-screen flags to know how much room there is. Closing asks the sessions first and tells
 * them afterwards. Callbacks given to sessions and contents reach the controller through a shared
 * cell that the destructor empties.
 */
#include "ui/remote/ClientWindowController.h"

#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientTabTitleGenerator.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/RDFoundation.h"
#include "ui/remote/ClientSession.h"
#include "ui/remote/ClientWindowContentViewController.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace rdgui {

// The shared cell holds the controller's address. Callbacks keep a weak reference to it and test
// both the lock and the address inside, so a late one finds nothing to call.
ClientWindowController::ClientWindowController(std::unique_ptr<IClientWindowView> view)
    : m_view(std::move(view)), m_alive(std::make_shared<ClientWindowController*>(this))
{
    if (m_view)
        m_view->SetDelegate(this);
}

// The cell is emptied first, because a callback that has already locked it would still see the old
// address. The view loses its delegate last, since the view itself is destroyed only after this
// body.
ClientWindowController::~ClientWindowController()
{
    *m_alive = nullptr;
    // Sessions are shared and may outlive the window, so the observers are taken out of them.
    for (const auto& session : m_clientSessions)
        session->SetContentTypeObserver({});
    // Called directly so that the shown content is torn down while the view still exists.
    if (m_current)
        CurrentViewControllerChanged(m_current, nullptr);
    if (m_view)
        m_view->SetDelegate(nullptr);
}

void ClientWindowController::AddClientSession(const std::shared_ptr<ClientSession>& session)
{
    // A null session or one already in the set changes nothing, so a session gets its observer and
    // page once.
    if (!session || !m_clientSessions.insert(session).second)
        return;
    // Content types may change on any thread; the window follows on the main thread.
    session->SetContentTypeObserver(
        [alive = std::weak_ptr<ClientWindowController*>(m_alive), weakSession = std::weak_ptr<ClientSession>(session)](
            unsigned previous, unsigned current) {
            // The block borrows the arguments and captures of this call by reference, so it must
            // finish before the call returns; a dispatch that doesn't wait would need copies. The
            // session is held weakly because it stores this observer itself and would otherwise
            // keep itself alive.
            dispatch_sync_mainthread([&] {
                const auto controller = alive.lock();
                const auto session = weakSession.lock();
                if (controller && *controller && session)
                    (*controller)->ClientSessionChangedContentType(session, previous, current);
            });
        });
    // Played as a change from no content, so the first page is made the same way as later ones. A
    // session whose type is still kNone gets no page until its type changes.
    ClientSessionChangedContentType(session, ClientWindowContentViewTypes::kNone, session->GetContentType());
}

void ClientWindowController::RemoveClientSession(const std::shared_ptr<ClientSession>& session)
{
    if (!session || m_clientSessions.erase(session) == 0)
        return;
    session->SetContentTypeObserver({});
    const auto found = m_contents.find(session.get());
    if (found == m_contents.end())
        return;
    // The copy keeps the content alive past the erase, for the comparison with the current one and
    // its teardown.
    const auto content = found->second;
    m_contents.erase(found);
    if (m_view)
        m_view->RemovePage(PageKey(session));
    if (content == m_current) {
        // The map is ordered by session address, so the successor is the first in that order, not
        // the neighbouring tab. With no page left it stays null and the window shows no content.
        std::shared_ptr<ClientWindowContentViewController> next;
        if (!m_contents.empty())
            next = m_contents.begin()->second;
        SetClientViewBaseController(next);
    }
    UpdateTitles();
}

void ClientWindowController::ResetClientWindowDelegates()
{
    // Goes through the shared cell, since the controller may be gone when the block runs.
    dispatch_async_mainthread([alive = std::weak_ptr<ClientWindowController*>(m_alive)] {
        if (const auto controller = alive.lock(); controller && *controller)
            (*controller)->SetClientViewBaseController(nullptr);
    });
    for (const auto& session : m_clientSessions)
        session->SetContentTypeObserver({});
    // From here on a closing window finds no session to ask or tell.
    m_clientSessions.clear();
}

void ClientWindowController::ClientSessionChangedContentType(const std::shared_ptr<ClientSession>& session,
                                                             unsigned previous, unsigned current)
{
    // A notice that arrives after its session was removed is dropped here, before it can make a
    // page again.
    if (previous == current || !m_clientSessions.count(session))
        return;
    std::shared_ptr<ClientWindowContentViewController> content;
    // A type without a factory leaves the content null: the session keeps a page, but with no
    // widget, and the current content becomes null too.
    if (const auto factory = ClientWindowContentViewControllerAbstractFactory::ViewFactoryForContentViewType(current)) {
        ClientWindowContentViewControllerFactoryData data;
        data.contentType = current;
        data.client = session->GetClient();
        data.remoteDesktopLink = session->GetRemoteDesktopLink();
        content = factory->NewControllerWithData(data, false);
    }
    // The map must hold the new content before the page is selected, because WindowDidSelectPage
    // looks it up there. Earlier content that was on show is still held by m_current until the
    // switch tears it down.
    m_contents[session.get()] = content;
    if (m_view)
        m_view->SetPage(PageKey(session), content ? content->NativeWidget() : nullptr, PageTitle(*session));
    if (m_view)
        m_view->SelectPage(PageKey(session));
    // If the selection was already reported back and made this content current, the call does
    // nothing.
    SetClientViewBaseController(content);
    UpdateTitles();
    ShowWindow();
    if (current == ClientWindowContentViewTypes::kVideoCall && m_view)
        m_view->Centre();
}

std::wstring ClientWindowController::PageTitle(const ClientSession& session)
{
    // A linked tab shows the remote control of its session.
    const int tabType = session.GetTabType() == ClientWindowBase::kTabLinked ? ClientWindowBase::kTabRemoteControl
                                                                             : session.GetTabType();
    return ClientTabTitleGenerator::Generate(uint32_t(tabType), session.GetClient(), nullptr);
}

// The partner's name may come after the page: the titles are read again as the window comes
// forward or changes page.
void ClientWindowController::UpdateTitles()
{
    if (!m_view)
        return;
    const std::wstring product = GetLocalizedWString(L"IDS_RONDELMARK_TITLE");
    std::wstring current;
    for (const auto& session : m_clientSessions) {
        const auto found = m_contents.find(session.get());
        if (found == m_contents.end())
            continue;
        const std::wstring title = PageTitle(*session);
        // SetPage serves here to renew the title; the widget passed is the one the page already
        // has.
        m_view->SetPage(PageKey(session), found->second ? found->second->NativeWidget() : nullptr, title);
        // A page without a real title doesn't name the window, which then shows the product alone.
        // A current page titled "Office" gives "Office - " and the product name.
        if (found->second == m_current && title != ClientTabTitleGenerator::kNoTitle)
            current = title;
    }
    m_view->SetTitle(current.empty() ? product : current + L" - " + product);
}

void ClientWindowController::SetTabMode(bool tabMode)
{
    if (m_view)
        m_view->SetTabBarVisible(tabMode);
}

void ClientWindowController::SetClientViewBaseController(
    const std::shared_ptr<ClientWindowContentViewController>& controller)
{
    // Selecting the shown content again must not tear it down and build it anew.
    if (controller == m_current)
        return;
    // m_current changes before the switch is carried out, because the update methods called there
    // read it. The local copy keeps the old content alive for its teardown.
    const auto previous = std::exchange(m_current, controller);
    CurrentViewControllerChanged(previous, m_current);
}

void ClientWindowController::CurrentViewControllerChanged(
    const std::shared_ptr<ClientWindowContentViewController>& previous,
    const std::shared_ptr<ClientWindowContentViewController>& next)
{
    if (!IsLoaded())
        return;
    // The callbacks go before the teardown, so content that reports a new frame or a close while
    // being torn down no longer moves or closes the window.
    if (previous) {
        previous->SetInvalidateViewFrameCallback({});
        previous->SetViewWillCloseCallback({});
        previous->TeardownViewController();
    }
    if (!next)
        return;
    const std::weak_ptr<ClientWindowController*> alive = m_alive;
    next->SetInvalidateViewFrameCallback([alive] {
        if (const auto controller = alive.lock(); controller && *controller) {
            (*controller)->UpdateWindowContentMinSize();
            (*controller)->UpdateWindowContentMaxSize();
            (*controller)->UpdateWindowAspectRatio();
            (*controller)->UpdateWindowSize();
        }
    });
    next->SetViewWillCloseCallback([alive] {
        if (const auto controller = alive.lock(); controller && *controller)
            (*controller)->ToolbarClose();
    });
    // The minimum is applied before the maximum, so the maximum wins if they conflict: with a
    // minimum width of 800 and a maximum of 640, content 700 wide is set to 800 and then to 640.
    UpdateWindowContentMinSize();
    UpdateWindowContentMaxSize();
    UpdateWindowAspectRatio();
    // A zero size means the content has no wish, and the window keeps the size it has.
    if (const auto initial = next->InitialViewSize(); !initial.IsZero())
        m_view->SetContentSize(initial);
    // Setup runs with the callbacks in place, so a frame change reported during it is followed.
    // The size is then computed once more from the content as set up.
    next->SetupViewController();
    UpdateWindowSize();
}

WindowRect ClientWindowController::MaxFrameRect() const
{
    if (!m_view)
        return {};
    // Entering full screen already counts as full screen, so content is measured for the room it
    // is about to get. A toolbar that stays visible takes its height away: a screen 1080 high with
    // a toolbar of 40 leaves 1040.
    if (m_fullScreen || m_duringEnterFullScreen) {
        auto frame = m_view->GetScreenFrame();
        if (!m_autoHideToolbar)
            frame.height -= CalcToolbarHeight();
        return frame;
    }
    return m_view->GetScreenVisibleFrame();
}

WindowSize ClientWindowController::BorderSize() const
{
    if (!m_view || m_fullScreen || m_duringEnterFullScreen)
        return {};
    return m_view->GetBorderSize();
}

WindowSize ClientWindowController::AvailableContentSize() const
{
    // The border is taken off because the content lies inside it: a frame limit of 1920 by 1080
    // with borders of 2 by 30 leaves 1918 by 1050.
    const auto max = MaxFrameRect();
    const auto border = BorderSize();
    return {max.width - border.width, max.height - border.height};
}

double ClientWindowController::CalcToolbarHeight() const { return m_view ? m_view->GetToolbarHeight() : 0; }

void ClientWindowController::UpdateWindowSize()
{
    if (!m_view || !m_current)
        return;
    const auto size = m_current->ContentSizeForAvailableSize(AvailableContentSize());
    if (size.IsZero())
        return;
    // During the transition only the content size is set and centred; the full frame is computed
    // once the window has left this state.
    if (m_duringEnterFullScreen) {
        m_view->SetContentSize(size);
        m_view->Centre();
        return;
    }
    const auto max = MaxFrameRect();
    WindowRect frame;
    if (m_fullScreen) {
        frame = RDCenterRectInRectRespectOriginFromBig({0, 0, size.width, size.height}, max);
    } else {
        // The content's wish excludes the border, the frame includes it: content of 1280 by 720
        // with borders of 2 by 30 asks for a frame of 1282 by 750 at the window's present origin.
        const auto border = m_view->GetBorderSize();
        const auto current = m_view->GetFrame();
        frame = RDWindowRectOnScreenRect(
            current, {current.x, current.y, size.width + border.width, size.height + border.height}, max);
    }
    // An empty frame is logged and not applied, so the window keeps its last one.
    if (frame.IsZero()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1% newWindowRect is NSZeroRect!") % L"-[ClientWindowController updateWindowSize]");
        return;
    }
    m_view->SetFrame(frame);
}

void ClientWindowController::UpdateWindowContentMaxSize()
{
    if (!m_view || !m_current)
        return;
    const auto max = m_current->MaximumSizeForAvailableSize(AvailableContentSize());
    // A zero maximum means no limit, and the view is given the largest float in both directions.
    if (max.IsZero()) {
        const double unbounded = std::numeric_limits<float>::max();
        m_view->SetContentMaxSize({unbounded, unbounded});
        return;
    }
    m_view->SetContentMaxSize(max);
    // The present size is brought under the new limit as well, each side by itself: 1600 by 600
    // under a limit of 1280 by 1024 becomes 1280 by 600.
    const auto size = m_view->GetContentSize();
    if (size.width > max.width || size.height > max.height)
        m_view->SetContentSize({std::min(size.width, max.width), std::min(size.height, max.height)});
}

void ClientWindowController::UpdateWindowContentMinSize()
{
    if (!m_view || !m_current)
        return;
    const auto min = m_current->MinimumSize();
    m_view->SetContentMinSize(min);
    // Grows only the side that is too small: 800 by 300 with a minimum of 640 by 480 becomes 800
    // by 480.
    const auto size = m_view->GetContentSize();
    if (size.width < min.width || size.height < min.height)
        m_view->SetContentSize({std::max(size.width, min.width), std::max(size.height, min.height)});
}

void ClientWindowController::UpdateWindowAspectRatio()
{
    if (!m_view || !m_current)
        return;
    const auto ratio = m_current->ContentAspectRatio();
    // A zero ratio means free resizing, so steps of one are set in place of a ratio.
    if (ratio.IsZero())
        m_view->SetResizeIncrements({1, 1});
    else
        m_view->SetContentAspectRatio(ratio);
}

int ClientWindowController::WindowTitleVisibility() const { return m_current && m_current->HasToolbar() ? 1 : 0; }

WindowSize ClientWindowController::WillUseFullScreenContentSize(const WindowSize& proposed) const
{
    if (!m_current)
        return proposed;
    // Each side takes the smaller value: 1920 by 1080 proposed and 1280 by 1200 wanted gives 1280
    // by 1080.
    const auto wanted = m_current->ContentSizeForAvailableSize(AvailableContentSize());
    return {std::min(proposed.width, wanted.width), std::min(proposed.height, wanted.height)};
}

unsigned ClientWindowController::WillUseFullScreenPresentationOptions(unsigned proposed)
{
    const double maxHeight = m_current ? m_current->MaximumSizeForAvailableSize(AvailableContentSize()).height : 0;
    const double screenHeight = m_view ? m_view->GetScreenFrame().height : 0;
    // The toolbar hides itself when content at its largest would not fit beside it. On a screen
    // 1080 high with a toolbar of 40, a maximum of 1060 needs 1100 and hides it, while 1000 needs
    // 1040 and doesn't. MaxFrameRect reads the flag set here.
    if (maxHeight + CalcToolbarHeight() > screenHeight) {
        m_autoHideToolbar = true;
        proposed |= kOptionAutoHideToolbar | kOptionAutoHideMenuBar;
    } else {
        m_autoHideToolbar = false;
        proposed &= ~kOptionAutoHideToolbar;
    }
    return proposed | kOptionFullScreen;
}

void ClientWindowController::WindowWillEnterFullScreen()
{
    // Set before the content is told, so sizes it asks for in that call are already those of full
    // screen.
    m_duringEnterFullScreen = true;
    if (m_current)
        m_current->ViewWillEnterFullscreen();
}

void ClientWindowController::WindowDidEnterFullScreen()
{
    m_duringEnterFullScreen = false;
    m_fullScreen = true;
    ClientViewSizeChangedByUser(true);
}

void ClientWindowController::WindowWillExitFullScreen()
{
    if (m_current)
        m_current->ViewWillExitFullscreen();
}

void ClientWindowController::WindowDidExitFullScreen()
{
    m_fullScreen = false;
    // Read and cleared in one step, so a close that a session refuses isn't tried again at the
    // next exit.
    if (std::exchange(m_closeSessionAfterFullscreen, false)) {
        if (m_view && WindowShouldClose())
            m_view->Close();
        return;
    }
    UpdateWindowSize();
    ClientViewSizeChangedByUser(true);
}

void ClientWindowController::ToggleToolbarShown()
{
    if (!m_view)
        return;
    // Despite the name, this switches full screen, and it calls the handlers for before and after
    // itself.
    const bool on = !m_fullScreen;
    if (on) {
        // The returned options are not used; the call is there to decide m_autoHideToolbar before
        // any full-screen size is computed.
        WillUseFullScreenPresentationOptions(0);
        WindowWillEnterFullScreen();
    } else {
        WindowWillExitFullScreen();
    }
    m_view->SetFullScreen(on);
    if (on)
        WindowDidEnterFullScreen();
    else
        WindowDidExitFullScreen();
}

void ClientWindowController::ClientViewSizeChangedByUser(bool byUser)
{
    if (m_current)
        m_current->NotifyRemoteForServerSideScalingChangedByUser(byUser);
    // The flag covers one resize; the next starts as not made by the user.
    m_resizedByUser = false;
}

void ClientWindowController::ToolbarClose()
{
    // In full screen the close is only noted; WindowDidExitFullScreen carries it out once the
    // window is back to normal.
    if (m_fullScreen) {
        m_closeSessionAfterFullscreen = true;
        ToggleToolbarShown();
        return;
    }
    if (m_view && WindowShouldClose())
        m_view->Close();
}

void ClientWindowController::Close()
{
    if (m_fullScreen) {
        m_closeSessionAfterFullscreen = true;
        ToggleToolbarShown();
        return;
    }
    // Out of full screen this closes without asking the sessions, unlike ToolbarClose. Without a
    // view no event would follow, so the sessions are told directly.
    if (m_view)
        m_view->Close();
    else
        WindowWillClose();
}

void ClientWindowController::ShowWindow()
{
    if (m_view)
        m_view->Show();
}

void ClientWindowController::BringToFront()
{
    if (m_view)
        m_view->BringToFront();
}

bool ClientWindowController::IsMiniaturized() const { return m_view && m_view->IsMiniaturized(); }

bool ClientWindowController::WindowShouldClose()
{
    bool all = true;
    // The session is asked on the left of the && so that each one is asked even after another has
    // refused. The walk is over a copy, as a session may leave the set while answering. With no
    // sessions the answer is yes.
    for (const auto& session : std::set(m_clientSessions))
        all = session->ShouldCloseSession(true) && all;
    return all;
}

void ClientWindowController::WindowWillClose()
{
    // Closing may be reported more than once, but the content and the sessions hear of it once.
    if (m_closed)
        return;
    m_closed = true;
    if (m_current)
        m_current->ViewWillClose();
    // The sessions leave the window as they close: walk a copy.
    for (const auto& session : std::set(m_clientSessions))
        session->SessionDidClose();
}

void ClientWindowController::WindowDidResize(bool leftButtonDown)
{
    // Stays set until the resize is reported, so releasing the button before the last event
    // doesn't lose it.
    if (leftButtonDown)
        m_resizedByUser = true;
    UpdateWindowAspectRatio();
}

void ClientWindowController::WindowDidEndLiveResize() { ClientViewSizeChangedByUser(m_resizedByUser); }

void ClientWindowController::WindowDidBecomeKey()
{
    UpdateTitles();
    if (m_current)
        m_current->ViewDidBecomeKey();
}

void ClientWindowController::WindowDidResignKey(bool visible)
{
    if (m_current && visible)
        m_current->ViewDidResignKey();
}

void ClientWindowController::WindowDidChangeScreen() { UpdateWindowContentMaxSize(); }

void ClientWindowController::WindowDidSelectPage(uintptr_t key)
{
    // The key is a session's address and is only compared, never followed, so a key for a page
    // already removed matches nothing and is ignored.
    for (const auto& [session, content] : m_contents)
        if (reinterpret_cast<uintptr_t>(session) == key) {
            SetClientViewBaseController(content);
            UpdateTitles();
            return;
        }
}

bool ClientWindowController::WindowShouldZoom()
{
    // A zoom counts as the user's resize in the next report.
    m_resizedByUser = true;
    return true;
}

} // namespace rdgui
