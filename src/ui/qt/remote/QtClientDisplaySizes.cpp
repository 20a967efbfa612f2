/*
 * Caches two screen sizes so that threads other than the main one can ask for them. Qt's screen
 * signals and an event filter on the main window lead to Refresh, which reads the screens on the
 * main thread and stores both sizes under a mutex. The getters copy a size out under the same
 * mutex and never touch Qt's screens.
 */
#include "ui/qt/remote/QtClientDisplaySizes.h"

#include "ui/qt/remote/QtClientDisplaySizesRegistration.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace rdgui {

namespace {

// The size is in Qt's device-independent pixels, so a scaled display counts fewer than its
// hardware has. No screen gives 0 x 0.
CSize SizeOf(const QScreen* screen)
{
    if (!screen)
        return CSize(0, 0);
    const QSize size = screen->geometry().size();
    return CSize(size.width(), size.height());
}

} // namespace

QtClientDisplaySizes::QtClientDisplaySizes()
{
    // Null without an application object or with one that has no GUI; then no signals are
    // connected.
    const auto app = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
    if (app) {
        for (QScreen* screen : QGuiApplication::screens())
            WatchScreen(screen);
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            WatchScreen(screen);
            Refresh();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { Refresh(); });
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { Refresh(); });
    }
    Refresh();
}

void QtClientDisplaySizes::WatchScreen(QScreen* screen)
{
    // The connection ends with the screen or with this object, so a removed screen needs no
    // disconnecting.
    if (screen)
        connect(screen, &QScreen::geometryChanged, this, [this] { Refresh(); });
}

void QtClientDisplaySizes::SetMainWindow(QWidget* window)
{
    // The pointer turns null by itself when the window is destroyed, so a window that has gone is
    // not touched here.
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    m_mainWindow = window;
    if (window)
        window->installEventFilter(this);
    Refresh();
}

bool QtClientDisplaySizes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow.data()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::ScreenChangeInternal:
            Refresh();
            break;
        default:
            break;
        }
    }
    // The event is watched, not consumed: the base returns false and the window still handles it.
    return QObject::eventFilter(watched, event);
}

void QtClientDisplaySizes::Refresh()
{
    std::optional<CSize> mainDisplay;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        mainDisplay = SizeOf(primary);
    // A missing or hidden window gives 0 x 0, while a missing primary screen leaves the main
    // display empty. Both are read before the lock is taken, so readers wait for no more than two
    // assignments and never see one size new and the other old.
    const CSize windowScreen = m_mainWindow && m_mainWindow->isVisible() ? SizeOf(m_mainWindow->screen()) : CSize(0, 0);
    std::lock_guard lock(m_lock);
    m_mainDisplay = mainDisplay;
    m_mainWindowScreen = windowScreen;
}

std::optional<CSize> QtClientDisplaySizes::GetMainDisplaySize() const
{
    std::lock_guard lock(m_lock);
    return m_mainDisplay;
}

CSize QtClientDisplaySizes::GetMainWindowScreenSize() const
{
    std::lock_guard lock(m_lock);
    return m_mainWindowScreen;
}

std::shared_ptr<QtClientDisplaySizes> QtClientDisplaySizes::Registered()
{
    // Null when nothing is registered or when the registered source is of another class.
    return std::dynamic_pointer_cast<QtClientDisplaySizes>(ClientDisplaySizesInstance.Get());
}

void RegisterQtClientDisplaySizes()
{
    if (!QGuiApplication::instance())
        return;
    ClientDisplaySizesInstance.Set(std::make_shared<QtClientDisplaySizes>());
}

} // namespace rdgui
