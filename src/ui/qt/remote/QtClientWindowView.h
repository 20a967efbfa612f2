// The remote-control window in Qt Widgets: a QMainWindow with a page per session in a tab widget
// (the tab bar shows in tab mode), reporting closing, resizing, activation and page changes to its
// controller. Aspect ratio and resize steps go to the window manager as X size hints. Main thread.
#pragma once

#include "ui/remote/IClientWindowView.h"

#include <QMainWindow>

#include <map>

class QTabWidget;

namespace rdgui {

class QtClientWindowView : public QMainWindow, public IClientWindowView {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 1024;
    static constexpr int kInitialHeight = 768;

    QtClientWindowView();
    ~QtClientWindowView() override;

    void SetDelegate(IClientWindowViewDelegate* delegate) override { m_delegate = delegate; }
    void SetPage(uintptr_t key, void* nativeWidget, const std::wstring& title) override;
    void RemovePage(uintptr_t key) override;
    void SelectPage(uintptr_t key) override;
    void SetTabBarVisible(bool visible) override;
    void SetTitle(const std::wstring& title) override;

    void Show() override;
    void Centre() override;
    void BringToFront() override;
    void Close() override { close(); }
    bool IsVisible() const override { return isVisible(); }
    bool IsMiniaturized() const override { return isMinimized(); }
    bool IsFullScreen() const override { return isFullScreen(); }
    void SetFullScreen(bool on) override;
    uint64_t GetWindowNumber() const override;

    WindowRect GetFrame() const override;
    void SetFrame(const WindowRect& frame) override;
    WindowSize GetContentSize() const override;
    void SetContentSize(const WindowSize& size) override;
    void SetContentMinSize(const WindowSize& size) override;
    void SetContentMaxSize(const WindowSize& size) override;
    void SetContentAspectRatio(const WindowSize& ratio) override;
    void SetResizeIncrements(const WindowSize& increments) override;
    WindowRect GetScreenFrame() const override;
    WindowRect GetScreenVisibleFrame() const override;
    WindowSize GetBorderSize() const override;
    // The shown content's toolbar; 0 without one.
    double GetToolbarHeight() const override;

    QTabWidget* GetTabWidget() const { return m_tabs; }
    // The page's content widget, or null.
    QWidget* GetPageContent(uintptr_t key) const;
    // The shown page's content widget, or null.
    QWidget* CurrentContent() const;
    // Registers the view's factory for the program's start-up (and the platform window).
    static void Register();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Page;
    void* X11Display() const;
    // The content sizes are the pages': the tab bar, while it shows, and the content's toolbar
    // come on top of them.
    int TabBarHeight() const;
    int ChromeHeight() const;
    // What the window manager's frame adds around the window.
    WindowSize DecorationSize() const;
    QWidget* PageWidget(uintptr_t key) const;
    void ReleaseContent(Page& page);

    IClientWindowViewDelegate* m_delegate = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::map<uintptr_t, Page> m_pages;
    bool m_selecting = false;
    uint64_t m_showObserver = 0;
    bool m_screenWatched = false;
};

} // namespace rdgui
