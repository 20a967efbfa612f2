// The back monitor's content in the side panel: the miniature of the screen copy, drawn in
// paintEvent from a QImage over the locked bitmap (Indexed8 with the colour table, RGB555 or
// RGB32), the monitor pop-up (built each time it is about to show), the play/pause and stop buttons
// of screen sending and the recording mark. Its height follows the picture's aspect ratio.
// Main thread only; it reaches the mediator weakly.
#pragma once

#include "gui/widgets/BackMonitorMediator.h"

#include <QWidget>

#include <memory>

namespace rdhelper {
class IKeyValueObserver;
}

class QLabel;
class QMenu;
class QToolButton;

namespace rdgui {

class ApplicationSelection;

class QtBackMonitorPicture : public QWidget {
    Q_OBJECT
public:
    explicit QtBackMonitorPicture(std::weak_ptr<BackMonitorMediator> mediator, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Width ÷ height of the picture, 1 without one.
    double aspectRatio() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::weak_ptr<BackMonitorMediator> m_mediator;
};

class QtBackMonitorView : public QWidget, public IBackMonitorView {
    Q_OBJECT
public:
    explicit QtBackMonitorView(std::weak_ptr<BackMonitorMediator> mediator, QWidget* parent = nullptr);
    ~QtBackMonitorView() override;

    // IBackMonitorView
    void SetNeedsDisplayInRect(const NSRect& rect) override;
    void RecordingChanged() override;
    void NumberOfMonitorsChanged() override {}
    void AspectRatioChanged() override { updateWidgetSize(); }

    // The miniature takes the content's width at the picture's aspect ratio; a height that changed
    // is announced ("WidgetSizeChangedNotification", the enclosing widget frame as its object), so
    // that the side panel lays its widgets out again.
    void updateWidgetSize();
    double widgetContentHeight() const { return m_contentHeight; }
    double standaloneWidgetHeight() const { return m_standaloneHeight; }

    // Follows "Current_Session_State": 1 sending, 2 paused, 3 stopped.
    void updateSendingButtons();

    QtBackMonitorPicture* picture() const { return m_picture; }
    QToolButton* monitorButton() const { return m_monitorButton; }
    QToolButton* playPauseButton() const { return m_playPause; }
    QToolButton* stopButton() const { return m_stop; }
    QLabel* recordingMark() const { return m_recording; }
    QMenu* monitorMenu() const { return m_monitorMenu; }
    // The monitor pop-up's choice: a monitor's number, or the application entry's tag.
    void chooseMonitor(uint32_t tag);
    bool isSelectingApplication() const { return m_applicationSelection != nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildMonitorMenu();
    // A notification named for the widget frame that holds the view, or the view outside one.
    void Post(const char* name);

    const std::weak_ptr<BackMonitorMediator> m_mediator;
    // Hears "Current_Session_State" and "Current_Monitor" on any thread; the view follows on its own.
    std::shared_ptr<rdhelper::IKeyValueObserver> m_defaultsObserver;
    QtBackMonitorPicture* m_picture;
    QToolButton* m_monitorButton;
    QMenu* m_monitorMenu;
    QToolButton* m_playPause;
    QToolButton* m_stop;
    QLabel* m_recording;
    // While an application is being chosen or shared.
    std::unique_ptr<ApplicationSelection> m_applicationSelection;
    double m_contentHeight = 0;
    double m_standaloneHeight = 0;
};

} // namespace rdgui
