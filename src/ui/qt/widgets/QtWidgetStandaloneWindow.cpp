/*
 * Moves a widget's frame into a top-level window and back out again. The constructor takes the
 * frame in as a child and subscribes to two notifications; either one, when posted for this frame,
 * queues a close. There are two ways out: closeEvent detaches the frame and has the widget's
 * control unhide it, while Release detaches it first, so that closeEvent finds no frame and hands
 * nothing back. Size travels from frame to window in WidgetWasResized and from window to frame in
 * resizeEvent, and m_sizing marks the first case for the second.
 */
#include "ui/qt/widgets/QtWidgetStandaloneWindow.h"

#include "gui/remote/CControlBase.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/widgets/QtWidgetFrame.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace rdgui {

QtWidgetStandaloneWindow::QtWidgetStandaloneWindow(QtWidgetFrame* frame, const QPoint& contentTopLeft)
    : QWidget(nullptr, Qt::Tool | (frame && !frame->IsResizable() ? Qt::FramelessWindowHint : Qt::WindowFlags())),
      m_frame(frame)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("WidgetStandaloneWindow"));
    if (m_frame) {
        setWindowTitle(m_frame->Title());
        // Set before the frame moves in, since a child widget inherits from its parent the palette
        // entries it has not set itself.
        setPalette(m_frame->palette());
        m_frame->setParent(this);
        m_frame->move(0, 0);
        m_frame->show();
        const QSize size = m_frame->WidgetSize();
        setGeometry(QRect(contentTopLeft, size));
        m_frame->resize(size);
    }
    UpdateConstraints();
    auto& center = NamedNotificationCenter::defaultCenter();
    const auto onFrame = [window = QPointer<QtWidgetStandaloneWindow>(this)](const QString&, const QVariantMap& info) {
        QObject* object = info.value(QString::fromLatin1(QtWidgetFrame::kNotificationObjectKey)).value<QObject*>();
        // The center is shared, so a post about another frame is ignored. The test for a null
        // object matters too: it would otherwise equal an m_frame that has already been cleared.
        if (!window || !object || object != window->m_frame.data())
            return;
        // Queued, so that the window does not close in the middle of the notification's delivery.
        QMetaObject::invokeMethod(window, [window] {
            if (window)
                window->close();
        }, Qt::QueuedConnection);
    };
    m_observers.push_back(center.addObserver(QString::fromLatin1(QtWidgetFrame::kStandaloneWindowCloseNotification), onFrame));
    m_observers.push_back(center.addObserver(QString::fromLatin1(QtWidgetFrame::kCloseNotification), onFrame));
}

QtWidgetStandaloneWindow::~QtWidgetStandaloneWindow()
{
    for (const uint64_t observer : m_observers)
        NamedNotificationCenter::defaultCenter().removeObserver(observer);
    m_dontGrab.RemoveWindowID();
    // A frame still inside belongs to its widget, not to the window.
    if (m_frame && m_frame->parentWidget() == this) {
        m_frame->hide();
        // QWidget's destructor deletes its children, so the frame has to leave before that runs.
        m_frame->setParent(nullptr);
    }
}

void QtWidgetStandaloneWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_dontGrab.SetWindowID(int32_t(winId()));
}

void QtWidgetStandaloneWindow::Release()
{
    if (m_frame && m_frame->parentWidget() == this) {
        m_frame->hide();
        m_frame->setParent(nullptr);
    }
    m_frame = nullptr;
    close();
}

void QtWidgetStandaloneWindow::closeEvent(QCloseEvent* event)
{
    m_dontGrab.RemoveWindowID();
    QPointer<QtWidgetFrame> frame = m_frame;
    if (frame && frame->parentWidget() == this) {
        // The user closed the window: the widget goes back to its panel, once the window is gone.
        frame->hide();
        frame->setParent(nullptr);
        m_frame = nullptr;
        // The frame is the timer's context, so the call is dropped if the frame dies first.
        // Without a view or a control the frame simply stays hidden and parentless.
        QTimer::singleShot(0, frame, [frame] {
            const auto view = frame ? frame->ViewBridge() : nullptr;
            const auto control = view ? std::dynamic_pointer_cast<CControlBase>(view->GetControl()) : nullptr;
            if (control)
                control->UnhideWidget(view->GetWidget());
        });
    }
    event->accept();
}

void QtWidgetStandaloneWindow::UpdateConstraints()
{
    if (!m_frame)
        return;
    const QSize minimum(m_frame->WidgetSize().width(), QtWidgetFrame::kHeaderHeight);
    if (m_frame->IsExpanded() && m_frame->IsResizable()) {
        setMinimumSize(minimum);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(m_frame->WidgetSize());
    }
}

void QtWidgetStandaloneWindow::WidgetWasResized()
{
    if (!m_frame)
        return;
    m_sizing = true;
    const QSize size = m_frame->WidgetSize();
    // The old limits go first: a window fixed at 200 by 27 while collapsed could not otherwise
    // grow to 200 by 300.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(QRect(geometry().topLeft(), size));
    UpdateConstraints();
    m_frame->setGeometry(0, 0, width(), height());
    m_sizing = false;
}

void QtWidgetStandaloneWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_frame && m_frame->parentWidget() == this)
        m_frame->setGeometry(0, 0, width(), height());
    if (m_sizing || !m_frame || !m_frame->IsExpanded())
        return;
    // The top edge stays on the screen.
    if (const QScreen* shown = screen()) {
        const int top = shown->availableGeometry().top();
        // With the available area starting at 30 and the window's top at 10, the window moves down
        // by 20.
        if (frameGeometry().top() < top)
            move(x(), y() + top - frameGeometry().top());
    }
}

} // namespace rdgui
