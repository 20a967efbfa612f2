#include "ui/qt/remote/ApplicationSelectionController.h"

#include "platform/WindowManagerHints.h"
#include "ui/qt/remote/ApplicationSelectionView.h"
#include "ui/remote/DontGrabThisWindow.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace rdgui {
namespace {

void* X11Display()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? static_cast<void*>(x11->display()) : nullptr;
}

} // namespace

ApplicationSelectionController::ApplicationSelectionController(const QScreen* screen)
{
    const QRect frame = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                      Qt::NoDropShadowWindowHint);
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setGeometry(frame);
    m_view = new ApplicationSelectionView(QRect(QPoint(0, 0), frame.size()), m_window.get());
    m_window->setMouseTracking(true);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1.0, 1.0, 1.0, kBackgroundAlpha));
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);
    m_dontGrabThisWindow = std::make_unique<DontGrabThisWindow>();
}

ApplicationSelectionController::~ApplicationSelectionController()
{
    // The number leaves the exclusion list before the window goes.
    m_dontGrabThisWindow.reset();
}

void ApplicationSelectionController::ShowWindow()
{
    // The native window is made now, unmapped, so that its state is in place when it is mapped.
    const auto window = uint64_t(m_window->winId());
    void* const display = X11Display();
    if (display)
        rdplatform::KeepWindowAboveOnAllDesktops(display, window);
    m_window->show();
    m_view->SetSelecting(true);
    // A manager that maps the window owns its state from then on: it is asked again.
    if (display)
        rdplatform::KeepWindowAboveOnAllDesktops(display, window);
    if (!m_dontGrabThisWindow)
        return;
    // A window made anew has another number: the former one must not stay excluded.
    if (m_dontGrabThisWindow->GetWindowID() != 0 && m_dontGrabThisWindow->GetWindowID() != int32_t(window))
        m_dontGrabThisWindow->RemoveWindowID();
    m_dontGrabThisWindow->SetWindowID(int32_t(window));
}

// Hidden, not closed: closing would destroy the X window, and the next start would show one of
// another number.
void ApplicationSelectionController::Close() { m_window->hide(); }

void ApplicationSelectionController::SetDontGrabThisWindow(std::unique_ptr<DontGrabThisWindow> dontGrabThisWindow)
{
    m_dontGrabThisWindow = std::move(dontGrabThisWindow);
}

std::unique_ptr<ApplicationSelection> MakeApplicationSelection()
{
    ApplicationSelection::Controllers controllers;
    for (const QScreen* screen : QGuiApplication::screens())
        controllers.push_back(std::make_unique<ApplicationSelectionController>(screen));
    return std::make_unique<ApplicationSelection>(std::move(controllers));
}

} // namespace rdgui
