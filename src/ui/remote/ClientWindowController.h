// The logic of one remote-control window, on the main thread: it keeps the window's session
// objects (one per tab), shows the content each session's content type calls for, sizes the
// window after the current content's rules, and drives full screen and closing. Its view is the
// platform window (IClientWindowView), made through the registered factory.
#pragma once

#include "ui/remote/IClientWindowView.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace rdgui {

class ClientSession;
class ClientWindowContentViewController;

class ClientWindowController : public IClientWindowViewDelegate {
public:
    // Without a view the window is never loaded: it shows nothing, and closing still tells the
    // sessions.
    explicit ClientWindowController(std::unique_ptr<IClientWindowView> view);
    ~ClientWindowController() override;
    ClientWindowController(const ClientWindowController&) = delete;
    ClientWindowController& operator=(const ClientWindowController&) = delete;

    IClientWindowView* GetView() const { return m_view.get(); }
    bool IsLoaded() const { return m_view != nullptr; }

    void AddClientSession(const std::shared_ptr<ClientSession>& session);
    void RemoveClientSession(const std::shared_ptr<ClientSession>& session);
    std::set<std::shared_ptr<ClientSession>> GetClientSessions() const { return m_clientSessions; }
    // Forgets the sessions at once and the current content on the main thread.
    void ResetClientWindowDelegates();
    void ClientSessionChangedContentType(const std::shared_ptr<ClientSession>& session, unsigned previous,
                                         unsigned current);
    std::shared_ptr<ClientWindowContentViewController> GetClientViewBaseController() const { return m_current; }
    void SetTabMode(bool tabMode);

    // Window geometry.
    WindowRect MaxFrameRect() const;
    WindowSize BorderSize() const;
    WindowSize AvailableContentSize() const;
    double CalcToolbarHeight() const;
    void UpdateWindowSize();
    void UpdateWindowContentMaxSize();
    void UpdateWindowContentMinSize();
    void UpdateWindowAspectRatio();
    int WindowTitleVisibility() const;

    // Full screen.
    WindowSize WillUseFullScreenContentSize(const WindowSize& proposed) const;
    // Presentation option bits; the window manager has no such options, the window reads the
    // auto-hide flag.
    static constexpr unsigned kOptionAutoHideMenuBar = 1u << 2;
    static constexpr unsigned kOptionAutoHideToolbar = 1u << 11;
    static constexpr unsigned kOptionFullScreen = 1u << 10;
    unsigned WillUseFullScreenPresentationOptions(unsigned proposed);
    void WindowWillEnterFullScreen();
    void WindowDidEnterFullScreen();
    void WindowWillExitFullScreen();
    void WindowDidExitFullScreen();
    bool IsFullScreen() const { return m_fullScreen; }
    bool IsAutoHideToolbar() const { return m_autoHideToolbar; }
    void ToggleToolbarShown();

    // Closing.
    void ToolbarClose();
    void Close();
    void ShowWindow();
    void BringToFront();
    bool IsMiniaturized() const;

    // The view's events.
    bool WindowShouldClose() override;
    void WindowWillClose() override;
    void WindowDidResize(bool leftButtonDown) override;
    void WindowDidEndLiveResize() override;
    void WindowDidBecomeKey() override;
    void WindowDidResignKey(bool visible) override;
    void WindowDidChangeScreen() override;
    void WindowDidSelectPage(uintptr_t key) override;
    bool WindowShouldZoom();

private:
    void SetClientViewBaseController(const std::shared_ptr<ClientWindowContentViewController>& controller);
    void CurrentViewControllerChanged(const std::shared_ptr<ClientWindowContentViewController>& previous,
                                      const std::shared_ptr<ClientWindowContentViewController>& next);
    void ClientViewSizeChangedByUser(bool byUser);
    // The page's title names the session's partner; the window's title names the current page's.
    static std::wstring PageTitle(const ClientSession& session);
    void UpdateTitles();
    static uintptr_t PageKey(const std::shared_ptr<ClientSession>& session)
    {
        return reinterpret_cast<uintptr_t>(session.get());
    }

    std::unique_ptr<IClientWindowView> m_view;
    std::set<std::shared_ptr<ClientSession>> m_clientSessions;
    // The content made for each session; the current one is the shown page's.
    std::map<ClientSession*, std::shared_ptr<ClientWindowContentViewController>> m_contents;
    std::shared_ptr<ClientWindowContentViewController> m_current;
    // Callbacks that outlive a call reach the controller through this.
    std::shared_ptr<ClientWindowController*> m_alive;
    bool m_fullScreen = false;
    bool m_duringEnterFullScreen = false;
    bool m_closeSessionAfterFullscreen = false;
    bool m_resizedByUser = false;
    bool m_autoHideToolbar = false;
    bool m_closed = false;
};

} // namespace rdgui
