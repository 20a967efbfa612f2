#include "ui/qt/kit/RDWindowController.h"

#include "core/Logging.h"
#include "gui/host/ServerGUIInterface.h"
#include "settings/RDUserDefaults.h"
#include "ui/qt/kit/ButtonBar.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"
#include "ui/qt/kit/QtTranslation.h"
#include "ui/qt/kit/RDBackgroundView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace rdgui {
namespace {

constexpr const wchar_t* kAlwaysOnline = L"Always_Online";

bool WindowWorkOnMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Later while the widget is in its own close: the controller may go from within it.
void DeleteWidget(QPointer<QWidget>& widget, bool closing)
{
    if (widget && closing)
        widget->deleteLater();
    else
        delete widget.data();
    widget.clear();
}

} // namespace

class RDWindowController::CloseWatcher : public QObject {
public:
    explicit CloseWatcher(RDWindowController& owner) : m_owner(owner) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            closing = true;
            m_owner.windowWillClose();
            closing = false;
        }
        return false;
    }

    bool closing = false;

private:
    RDWindowController& m_owner;
};

RDWindowController::RDWindowController() = default;

RDWindowController::~RDWindowController()
{
    const bool closing = m_closeWatcher && m_closeWatcher->closing;
    if (m_window && m_closeWatcher)
        m_window->removeEventFilter(m_closeWatcher.get());
    DeleteWidget(m_window, closing);
}

bool RDWindowController::assertMainThread()
{
    if (WindowWorkOnMainThread())
        return true;
    RD_LOG(rdhelper::LogLevel::Error, L"RDWindowController: window work refused off the main thread");
    return false;
}

QWidget* RDWindowController::window()
{
    if (m_window)
        return m_window.data();
    windowWillLoad();
    if (!WindowWorkOnMainThread())
        return nullptr;
    m_window = makeWindow().release();
    if (!m_window)
        return nullptr;
    m_closeWatcher = std::make_unique<CloseWatcher>(*this);
    m_window->installEventFilter(m_closeWatcher.get());
    if (!blocksRemoteInput())
        QtRemoteInputKeeper::OptOut(*m_window);
    awakeFromNib();
    return m_window.data();
}

void RDWindowController::windowWillLoad() { assertMainThread(); }

bool RDWindowController::shouldBringToFront() const
{
    return rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(kAlwaysOnline);
}

void RDWindowController::setRDBackground()
{
    if (QWidget* view = viewForBackground())
        RDBackgroundView::backgroundWithID(backgroundID(), *view, scaleBackground(), useCustomBackgroundColor());
}

void RDWindowController::awakeFromNib()
{
    translateWindowStrings();
    if (QScreen* screen = m_window->screen()) {
        QRect frame = m_window->geometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    setRDBackground();
    if (QWidget* content = contentView())
        organizeButtonBar(*content);
}

void RDWindowController::translateWindowStrings()
{
    QWidget* shown = window();
    if (!shown)
        return;
    shown->setWindowTitle(TLN(shown->windowTitle()));
    if (QWidget* content = contentView())
        translateViewStrings(*content);
}

void RDWindowController::bringToFront()
{
    QWidget* shown = window();
    if (!shown)
        return;
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void RDWindowController::showWindow()
{
    QWidget* shown = window();
    if (!shown)
        return;
    if (shouldBringToFront())
        bringToFront();
    else
        shown->show();
    if (blocksRemoteInput())
        ServerGUIInterface::sharedInstance().blockRondelmarkWindowForRemoteInput(int32_t(shown->winId()));
}

QRect KeepInVisibleScreen(QRect window, const QRect& visible)
{
    const int visibleRight = visible.x() + visible.width();
    if (window.x() + window.width() > visibleRight)
        window.moveLeft(visibleRight - window.width());
    const int visibleBottom = visible.y() + visible.height();
    if (window.y() + window.height() > visibleBottom)
        window.moveTop(visibleBottom - window.height());
    return window;
}

void RDWindowController::showWindowBelowCursorPositionWithModifier(QPoint offset)
{
    if (QWidget* shown = window()) {
        const QPoint mouse = QCursor::pos();
        shown->move(mouse.x() + offset.x(), mouse.y() - offset.y());
    }
    showWindowInVisibleScreen();
}

void RDWindowController::showWindowBelowView(QWidget& view, QPoint offset)
{
    if (QWidget* shown = window()) {
        const QPoint bottomLeft = view.mapToGlobal(QPoint(0, view.height()));
        shown->move(bottomLeft.x() + offset.x(), bottomLeft.y() - offset.y());
    }
    showWindowInVisibleScreen();
}

void RDWindowController::showWindowInVisibleScreen()
{
    QWidget* shown = window();
    if (!shown)
        return;
    const QScreen* screen = shown->screen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    shown->move(KeepInVisibleScreen(shown->geometry(), visible).topLeft());
    showWindow();
}

int64_t RDWindowController::windowNumber() const
{
    return m_window && m_window->internalWinId() ? int64_t(m_window->internalWinId()) : 0;
}

bool RDWindowController::isVisible() const { return m_window && (m_window->isVisible() || m_window->isMinimized()); }

bool RDWindowController::isMiniaturized() const { return m_window && m_window->isMinimized(); }

bool RDWindowController::isWindowKeyWindow() const { return m_window && m_window->isActiveWindow(); }

RDViewController::~RDViewController() { DeleteWidget(m_view, false); }

QWidget* RDViewController::view()
{
    if (m_view)
        return m_view.data();
    if (!RDWindowController::assertMainThread())
        return nullptr;
    m_view = makeView().release();
    if (m_view)
        awakeFromNib();
    return m_view.data();
}

void RDViewController::awakeFromNib()
{
    if (m_view)
        translateViewStrings(*m_view);
}

} // namespace rdgui
