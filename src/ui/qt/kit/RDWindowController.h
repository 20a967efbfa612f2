// The base of the program's window controllers and view controllers. A window is made on first
// use and then gets the same start everywhere: its texts are translated from string-table keys,
// it is centred, it gets its background and its footer button bar is laid out. A shown window is
// handed to the list of windows that a partner's remote input never reaches, unless the
// controller opts out. Placements below the cursor or a view keep the window on its screen by
// moving it only left or up. Main thread only; off it the controller refuses and logs.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace rdgui {

class RDWindowController {
public:
    static constexpr int kDefaultBackgroundID = 2;

    RDWindowController();
    virtual ~RDWindowController();
    RDWindowController(const RDWindowController&) = delete;
    RDWindowController& operator=(const RDWindowController&) = delete;

    // True on the main thread; otherwise logs and answers false.
    static bool assertMainThread();

    // The window, made on first use; null off the main thread.
    QWidget* window();
    bool isWindowLoaded() const { return !m_window.isNull(); }

    // Hooks, with the base values.
    virtual int backgroundID() const { return kDefaultBackgroundID; }
    virtual bool scaleBackground() const { return false; }
    virtual QWidget* viewForBackground() { return contentView(); }
    virtual bool useCustomBackgroundColor() const { return false; }
    // The user default "Always_Online".
    virtual bool shouldBringToFront() const;
    virtual void setRDBackground();
    // Whether a partner's remote input is kept from this window; only a window that a partner
    // must be able to use (none so far) answers false.
    virtual bool blocksRemoteInput() const { return true; }

    void translateWindowStrings();
    void bringToFront();
    void showWindow();
    // The window's top-left corner at the cursor, or its top edge at the view's bottom edge, each
    // moved by the offset (a positive y moves up); then kept on the screen and shown.
    void showWindowBelowCursorPositionWithModifier(QPoint offset);
    void showWindowBelowView(QWidget& view, QPoint offset);
    // Moves the window left so that its right edge meets the screen's available area, and up so
    // that its bottom does; never right or down.
    void showWindowInVisibleScreen();

    // The window's state; 0 or false while it is not made, without making it.
    int64_t windowNumber() const;
    bool isVisible() const;
    bool isMiniaturized() const;
    bool isWindowKeyWindow() const;

    // A controller nobody else owns keeps itself here while its window is open.
    const std::shared_ptr<RDWindowController>& instance() const { return m_instance; }
    void setInstance(std::shared_ptr<RDWindowController> instance) { m_instance = std::move(instance); }

protected:
    virtual std::unique_ptr<QWidget> makeWindow() = 0;
    // The view that holds the window's content; the window itself by default.
    virtual QWidget* contentView() { return m_window.data(); }
    virtual void windowWillLoad();
    // Translation, centring, background, button bar, in that order.
    virtual void awakeFromNib();
    // The window is closing; a controller that keeps itself drops its instance here.
    virtual void windowWillClose() {}

private:
    class CloseWatcher;

    QPointer<QWidget> m_window;
    std::unique_ptr<CloseWatcher> m_closeWatcher;
    std::shared_ptr<RDWindowController> m_instance;
};

// The base of view controllers: the view's texts are translated once it is made.
class RDViewController {
public:
    virtual ~RDViewController();

    // Made on first use; null off the main thread.
    QWidget* view();

protected:
    virtual std::unique_ptr<QWidget> makeView() = 0;
    virtual void awakeFromNib();

private:
    QPointer<QWidget> m_view;
};

// Where the placements put a window, in screen coordinates (y grows downwards).
QRect KeepInVisibleScreen(QRect window, const QRect& visible);

} // namespace rdgui
