// The common frame of every side-panel widget: a 27-pixel header with the widget's title and its
// menu button, a click on the header expanding or collapsing the widget, a dragged header tearing the
// widget out into a standalone window, and the widget's own content in a scroll area below. The
// title flashes on the monotonic clock (so that tests drive it with a manual clock). Main thread.
#pragma once

#include "gui/widgets/IWidgetViewController.h"
#include "gui/widgets/RDWidgetMediator.h"
#include "ui/qt/sessionwidgets/QtPanelWidget.h"

#include <QColor>
#include <QFrame>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;

namespace rdgui {

class QtWidgetStandaloneWindow;
class RDWidgetViewBridge;

class QtWidgetFrame : public QFrame, public QtPanelWidget {
public:
    static constexpr int kHeaderHeight = 27;
    static constexpr int kFlashIntervalMilliseconds = 500;
    // While a manual clock is installed the flash timer looks at it this often.
    static constexpr int kManualClockPollMilliseconds = 5;
    static constexpr const char* kMenuIcon = "application-menu";
    static constexpr const char* kExpansionStateChangedNotification = "WidgetExpansionStateChangedNotification";
    static constexpr const char* kSizeChangedNotification = "WidgetSizeChangedNotification";
    static constexpr const char* kCloseNotification = "WidgetCloseNotification";
    static constexpr const char* kArrangeWidgetsNotification = "ArrangeWidgetsNotification";
    static constexpr const char* kStandaloneWindowCloseNotification =
        "WidgetStandaloneWindowControllerCloseWindowNotification";
    static constexpr const char* kNotificationObjectKey = "object";

    QtWidgetFrame(std::shared_ptr<RDWidgetMediator> mediator, bool resizable, bool expanded, QWidget* content);
    ~QtWidgetFrame() override;

    // The frame of that number while it lives (a dragged widget's data names its frame so).
    static QtWidgetFrame* FromNumber(uint64_t number);
    uint64_t Number() const { return m_number; }

    bool IsResizable() const { return m_resizable; }
    // In the panel's column, or a window of its own made from it; a frame that may not dock shows
    // in a host of its own (a client-window tab) and is neither.
    bool IsDocked() const;
    // What a host that shows the widget on its own sets: no header, no drag out of it, no docking,
    // and whether the host fills the screen.
    void SetHeaderHidden(bool hidden);
    bool IsHeaderHidden() const { return m_headerHidden; }
    int HeaderHeight() const { return m_headerHidden ? 0 : kHeaderHeight; }
    void SetDraggable(bool draggable) { m_draggable = draggable; }
    bool IsDraggable() const { return m_draggable; }
    void SetDockable(bool dockable) { m_dockable = dockable; }
    bool IsDockable() const { return m_dockable; }
    void SetFullscreen(bool fullscreen) { m_fullscreen = fullscreen; }
    bool IsFullscreen() const { return m_fullscreen; }
    // Called after the widget closed itself; empty for none.
    void SetWillCloseCallback(std::function<void()> callback) { m_willClose = std::move(callback); }
    // The header and, expanded, the content's own height, at the content's width.
    QSize MinimumWidgetSize() const;
    bool IsWidgetHidden() const { return m_hidden; }
    void SetWidgetHidden(bool hidden) { m_hidden = hidden; }
    void ToggleWidgetState();
    void FlashTitle(int seconds);
    void StopFlashTitle();
    // Runs the flash steps that are due on the monotonic clock.
    void RunDueFlashSteps();
    bool IsFlashing() const;
    int FlashToggles() const { return m_flashToggles; }
    QColor TitleColor() const;
    static QColor DefaultTitleColor();
    static QColor FlashTitleColor();
    void ResetMediator() { m_mediator.reset(); }

    // The menu as it pops up: the widget's entries, a separator when there are two items or more,
    // and the close entry.
    QMenu* RebuildMenu();
    QMenu* Menu() const { return m_menu; }
    QToolButton* MenuButton() const { return m_menuButton; }
    QWidget* Header() const { return m_header; }
    QString Title() const;
    void CloseWidget();
    // The widget's view half; empty once it has gone.
    std::shared_ptr<RDWidgetViewBridge> ViewBridge() const { return View(); }

    // Opens the standalone window with its content's top left at the point; a window the widget has
    // already goes first.
    void OpenStandaloneWindow(const QPoint& topLeft);
    QtWidgetStandaloneWindow* StandaloneWindow() const;
    // The drag ended where nothing took it: the standalone window at the drop point less the grab
    // offset.
    void DroppedOutside(const QPoint& globalDropPoint, const QPoint& grabOffset);
    // While its drag runs.
    bool IsDragging() const { return m_dragging; }

    // QtPanelWidget
    QSize WidgetSize() const override;
    bool IsExpanded() const override { return m_expanded; }
    void SetExpanded(bool expanded) override;
    Clock::time_point LastExpansionDate() const override { return m_lastExpansion; }
    void SetWidgetContentWidth(int width) override;
    void SetWidgetFrame(const QRect& frame) override;
    void UpdateWidgetSize() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyExpansionState(bool tellMediator);
    void LayoutParts();
    void ContentSizeChanged();
    void Post(const char* name);
    void StartDrag(const QPoint& grabOffset);
    void ArmFlashTimer();
    int ContentHeight() const;
    std::shared_ptr<RDWidgetViewBridge> View() const;

    std::weak_ptr<RDWidgetMediator> m_mediator;
    const bool m_resizable;
    const uint64_t m_number;
    bool m_expanded;
    bool m_hidden = false;
    bool m_headerHidden = false;
    bool m_draggable = true;
    bool m_dockable = true;
    bool m_fullscreen = false;
    std::function<void()> m_willClose;
    Clock::time_point m_lastExpansion;
    int m_contentWidth = 0;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QTimer* m_flashTimer = nullptr;
    double m_flashTurnsLeft = 0;
    uint64_t m_nextFlashStep = 0;
    bool m_flashColour = false;
    int m_flashToggles = 0;
    QPoint m_pressPoint;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointer<QtWidgetStandaloneWindow> m_standalone;
};

// The frame's controller as the mediator holds it; it deletes the frame when it goes.
class QtWidgetFrameController : public IWidgetViewController {
public:
    explicit QtWidgetFrameController(QtWidgetFrame* frame) : m_frame(frame) {}
    ~QtWidgetFrameController() override;
    bool IsExpanded() const override { return m_frame && m_frame->IsExpanded(); }
    bool IsDocked() const override { return !m_frame || m_frame->IsDocked(); }
    bool IsHidden() const override { return m_frame && m_frame->IsWidgetHidden(); }
    void SetHidden(bool hidden) override;
    void ToggleWidgetState() override;
    void FlashTitle(int seconds) override;
    void UpdateWidgetSize() override;
    void ResetMediator() override;
    void* NativeView() const override { return m_frame.data(); }
    QtWidgetFrame* Frame() const { return m_frame; }

private:
    QPointer<QtWidgetFrame> m_frame;
};

class QtWidgetFrameFactory : public IWidgetViewControllerFactory {
public:
    std::unique_ptr<IWidgetViewController> CreateController(const std::shared_ptr<RDWidgetMediator>& mediator,
                                                            bool resizable, bool expanded) override;
};

} // namespace rdgui
