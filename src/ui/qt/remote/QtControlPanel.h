// The control panel of a session in Qt Widgets: a narrow frameless tool window docked at the
// right edge of the work area, above other windows on every desktop. A header (the panel's name,
// the title banner, a button that closes all connections) with a bar of buttons that open widgets
// and the functions menu, a minimise control that shrinks the panel to a strip at the screen edge,
// and a column of widget views. Its frame follows its widgets; every change only asks for an
// arrangement, and the next pass of the event loop arranges once. It reports the user's actions
// to its mediator. Main thread.
#pragma once

#include "gui/remote/BaseControlWindowController.h"
#include "ui/qt/kit/RDRunLoopObserver.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

class QFrame;
class QLabel;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMenu;
class QMouseEvent;
class QResizeEvent;
class QScreen;
class QToolButton;

namespace rdgui {

class DontGrabThisWindow;

class QtControlPanel : public QWidget, public BaseControlWindowController, private RDRunLoopObserverDelegate {
    Q_OBJECT
public:
    static constexpr int kWidth = 281;
    static constexpr int kMinimizedWidth = 26;
    // The column's widgets, beside the minimise control's strip.
    static constexpr int kWidgetContentWidth = 255;
    static constexpr int kButtonSize = 28;
    static constexpr int kFirstButtonX = 4;
    static constexpr int kButtonSpacing = 2;
    // The header with the title banner shown and hidden, and the widget area's base height in
    // each case: the empty panel is that base plus kFrameExtra high.
    static constexpr int kHeaderHeight = 92;
    static constexpr int kHeaderHeightWithoutBanner = 102;
    static constexpr int kWidgetAreaBase = 89;
    static constexpr int kWidgetAreaBaseWithoutBanner = 99;
    static constexpr int kFrameExtra = 32;
    // The footer below the column.
    static constexpr int kFooterHeight = kWidgetAreaBase + kFrameExtra - kHeaderHeight;
    static constexpr int kBarHeight = 32;
    // The functions menu's button and the header's close-all button.
    static constexpr int kButtonFunctions = 6;
    static constexpr int kButtonCloseAll = 0;

    // Notifications of the interface's centre that the panel observes; the widget they concern is
    // the view controller (a QObject*) under kNotificationObjectKey of the user info.
    static constexpr const char* kArrangeWidgetsNotification = "ArrangeWidgetsNotification";
    static constexpr const char* kWidgetSizeChangedNotification = "WidgetSizeChangedNotification";
    static constexpr const char* kWidgetCloseNotification = "WidgetCloseNotification";
    static constexpr const char* kWidgetShowWindowNotification = "WidgetShowWindowNotification";
    static constexpr const char* kRefreshHeaderNotification = "MainWindowRefreshMostRecentlyUsedListNotification";
    static constexpr const char* kNotificationObjectKey = "object";
    // Posted with a widget whose torn-out window must close, as it comes back into the column or
    // leaves the panel.
    static constexpr const char* kStandaloneWindowCloseNotification =
        "WidgetStandaloneWindowControllerCloseWindowNotification";

    explicit QtControlPanel(BaseControlMediator& mediator);
    ~QtControlPanel() override;

    void SetName(const std::string& utf8Name) override;
    void ShowWindow() override;
    void CloseWindow() override;
    void UpdateControlHeader() override;
    bool IsVisible() const override { return isVisible(); }
    bool IsMinimized() const override { return m_minimized; }
    int32_t GetWindowNumber() const override;
    void SetButtonTypes(const std::vector<int>& buttons) override { m_buttonTypes = buttons; }
    void CreateButtons() override;
    void AddWidget(const ViewPtr& view) override;
    void AddWidgetInFront(const ViewPtr& view) override;
    void RemoveWidget(const ViewPtr& view) override;
    void HideWidget(const ViewPtr& view) override;
    void UnhideWidget(const ViewPtr& view) override;
    void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) override;
    std::vector<std::weak_ptr<IRDWidgetView>> WidgetViews() const override;

    // The strip at the screen edge and back; the minimise control toggles it.
    void SetMinimized(bool minimized);
    void SetHideTitleBanner(bool hidden);
    bool IsTitleBannerHidden() const { return m_hideTitleBanner; }
    // The name line under the logo is a debug title: the name is the control's internal one.
    void SetDebugTitleShown(bool shown);
    bool IsDebugTitleShown() const { return m_debugTitleShown; }
    bool IsFooterLineHidden() const { return m_footerLineHidden; }
    // The screens changed: a minimised panel goes back to the edge, to be restored a panel's width in.
    void ScreenParametersChanged();
    // Asks for an arrangement in the next pass of the event loop; the last request's widget (a
    // view controller, or null) is the one that changed. The pass waits while a modal dialog or
    // a menu runs a loop of its own.
    void SetNeedsArrangeWithChangedWidget(QWidget* changed);
    bool IsObservingRunLoop() const { return m_runLoopObserver.isObserving(); }

    // Geometry, in global coordinates: the screen without the desktop's panels (the work area of
    // the window manager within the screen, the whole screen where none is published).
    QRect VisibleFrame(const QScreen* screen) const;
    int TargetedWindowWidth() const { return m_minimized ? kMinimizedWidth : kWidth; }
    QRect DefaultPosition() const;
    QRect MinimizedPosition() const;
    QRect MaximizedPosition() const;

    // The docked view under a point of the panel, and whether the point lies in its lower half;
    // null (and below) where there is none.
    ViewPtr WidgetAtPoint(const QPoint& point, bool& isBelow) const;
    // A view dropped at a point of the panel: before the widget there, or after it on its lower
    // half; reported to the mediator.
    void DropWidgetAt(const ViewPtr& view, const QPoint& point);
    // Moves the view to the position in the column and reports the drop to the mediator.
    void DropWidget(const ViewPtr& view, int index);

    // The panel's parts as a person sees them, for tests.
    QString Name() const;
    QString Header() const;
    // The line under the header that names the session's partner; empty without a session.
    QString Partner() const;
    // The bar's buttons by their type, in bar order.
    std::vector<int> BarButtonTypes() const;
    QToolButton* BarButton(int type) const;
    // A bar button's state by its type; nothing for a type the bar does not hold.
    bool StateOfButton(int type) const;
    void SetEnabled(bool enabled, int type);
    void SetState(bool on, int type);
    QToolButton* CloseAllButton() const { return m_closeAll; }
    QToolButton* MinimizeButton() const { return m_miniaturize; }
    QWidget* WidgetColumn() const { return m_column; }
    // The functions menu as it is about to open: filled from the mediator's entries.
    QMenu* PrepareFunctionsMenu();
    // How often each layout ran.
    int HeaderLayoutCount() const { return m_headerLayouts; }
    int WidgetLayoutCount() const { return m_widgetLayouts; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Entry {
        std::weak_ptr<IRDWidgetView> view;
        QPointer<QWidget> widget;
    };
    static QWidget* WidgetOf(const ViewPtr& view);
    void Insert(const ViewPtr& view, int index);
    int IndexOf(const IRDWidgetView* view) const;
    int IndexOfWidget(const QObject* widget) const;
    void ObserveNotifications();
    void KeepAboveOnAllDesktops();
    // Each listed widget that has the panel's interface, under the list's lock.
    template <class Function>
    void ForEachPanelWidget(Function function) const;
    void PositionControl();
    void WithdrawWindowNumber();
    // A widget outside the column comes back into it, and its torn-out window is closed.
    void DockAgain(QWidget* widget);
    QScreen* CurrentScreen() const;

    void runLoopDidCall(RDRunLoopObserver&) override { RunArrangePass(); }
    void RunArrangePass();
    void ArrangeBaseControlViews();
    void ArrangeWidgets(QWidget* changed);
    bool CollapseOldestExpandedWidget();

    BaseControlMediator& m_mediator;
    QWidget* m_title = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_header = nullptr;
    QLabel* m_partner = nullptr;
    // The partner's line whole, as the label would show it uncut.
    QString m_partnerLine;
    QToolButton* m_closeAll = nullptr;
    QWidget* m_bar = nullptr;
    QToolButton* m_miniaturize = nullptr;
    QWidget* m_column = nullptr;
    QFrame* m_footerLine = nullptr;
    QMenu* m_functions = nullptr;
    std::vector<int> m_buttonTypes;
    // The widgets in panel order, top first.
    mutable std::recursive_mutex m_entriesLock;
    std::vector<Entry> m_entries;

    bool m_hideTitleBanner = false;
    bool m_debugTitleShown = false;
    bool m_footerLineHidden = true;
    bool m_minimized = false;
    int m_maximizedRightOffset = kWidth;
    QPointer<QScreen> m_minimizedScreen;
    std::unique_ptr<DontGrabThisWindow> m_dontGrabThisWindow;

    // The arrangement requests since the last pass.
    std::mutex m_arrangeLock;
    bool m_needsArrange = false;
    bool m_baseControlNeedsArrange = true;
    QPointer<QWidget> m_lastChangedWidget;
    int m_headerLayouts = 0;
    int m_widgetLayouts = 0;
    RDRunLoopObserver m_runLoopObserver;

    std::vector<uint64_t> m_observers;
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_watchesWindowScreen = false;
};

// What a control holds of its Qt panel: the panel lives until the control lets it go or the
// application quits, whichever comes first; a control that outlives the application (the host
// control lives to the process's end) then finds no panel and its requests do nothing.
class QtControlPanelHandle : public BaseControlWindowController {
public:
    explicit QtControlPanelHandle(BaseControlMediator& mediator);
    ~QtControlPanelHandle() override;

    void SetName(const std::string& utf8Name) override;
    void ShowWindow() override;
    void CloseWindow() override;
    void UpdateControlHeader() override;
    bool IsVisible() const override;
    bool IsMinimized() const override;
    int32_t GetWindowNumber() const override;
    void SetButtonTypes(const std::vector<int>& buttons) override;
    void CreateButtons() override;
    void AddWidget(const ViewPtr& view) override;
    void AddWidgetInFront(const ViewPtr& view) override;
    void RemoveWidget(const ViewPtr& view) override;
    void HideWidget(const ViewPtr& view) override;
    void UnhideWidget(const ViewPtr& view) override;
    void SortWidgetsWithOrder(const std::vector<ViewPtr>& order) override;
    std::vector<std::weak_ptr<IRDWidgetView>> WidgetViews() const override;

    // Null once the application has quit.
    QtControlPanel* Panel() const { return m_panel.data(); }

private:
    QPointer<QtControlPanel> m_panel;
    QMetaObject::Connection m_quit;
};

} // namespace rdgui
