// The platform view of a remote-control window (a QMainWindow with a page per session), driven by
// its ClientWindowController on the main thread. The interface registers the factory at start-up;
// tests give fakes. The view reports what the user and the window manager do to its delegate.
#pragma once

#include "core/SharedInstance.h"
#include "ui/remote/WindowGeometry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

class IClientWindowViewDelegate {
public:
    virtual ~IClientWindowViewDelegate() = default;
    virtual bool WindowShouldClose() = 0;
    virtual void WindowWillClose() = 0;
    // leftButtonDown: the resize comes from the user dragging the frame.
    virtual void WindowDidResize(bool leftButtonDown) = 0;
    virtual void WindowDidEndLiveResize() = 0;
    virtual void WindowDidBecomeKey() = 0;
    virtual void WindowDidResignKey(bool visible) = 0;
    virtual void WindowDidChangeScreen() = 0;
    // The user picked the page with that key.
    virtual void WindowDidSelectPage(uintptr_t key) = 0;
};

class IClientWindowView {
public:
    virtual ~IClientWindowView() = default;

    // Null cuts the view from its controller.
    virtual void SetDelegate(IClientWindowViewDelegate* delegate) = 0;

    // Pages, one per session of the window, by a key the controller chooses. SetPage adds the page
    // or replaces its widget (null shows an empty page); the view does not own the widget.
    virtual void SetPage(uintptr_t key, void* nativeWidget, const std::wstring& title) = 0;
    virtual void RemovePage(uintptr_t key) = 0;
    virtual void SelectPage(uintptr_t key) = 0;
    // Tab mode shows the tab bar; otherwise the window shows its current page alone.
    virtual void SetTabBarVisible(bool visible) = 0;
    // The window's title, as window lists and the title bar show it (the current page's partner).
    virtual void SetTitle(const std::wstring& title) = 0;

    virtual void Show() = 0;
    virtual void Centre() = 0;
    virtual void BringToFront() = 0;
    virtual void Close() = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsMiniaturized() const = 0;
    virtual bool IsFullScreen() const = 0;
    virtual void SetFullScreen(bool on) = 0;
    // The window number that screen capture knows (the X window ID).
    virtual uint64_t GetWindowNumber() const = 0;

    virtual WindowRect GetFrame() const = 0;
    virtual void SetFrame(const WindowRect& frame) = 0;
    virtual WindowSize GetContentSize() const = 0;
    virtual void SetContentSize(const WindowSize& size) = 0;
    virtual void SetContentMinSize(const WindowSize& size) = 0;
    virtual void SetContentMaxSize(const WindowSize& size) = 0;
    virtual void SetContentAspectRatio(const WindowSize& ratio) = 0;
    virtual void SetResizeIncrements(const WindowSize& increments) = 0;
    // Zero rectangles without a screen.
    virtual WindowRect GetScreenFrame() const = 0;
    virtual WindowRect GetScreenVisibleFrame() const = 0;
    // The frame's size for a zero content size (title bar and border).
    virtual WindowSize GetBorderSize() const = 0;
    // 0 while no toolbar is shown.
    virtual double GetToolbarHeight() const = 0;
};

class IClientWindowViewFactory {
public:
    virtual ~IClientWindowViewFactory() = default;
    virtual std::unique_ptr<IClientWindowView> CreateView() = 0;
};

extern rdhelper::SharedInstance<IClientWindowViewFactory> ClientWindowViewFactoryInstance;

} // namespace rdgui
