#include "ui/qt/shell/QtApplicationShell.h"

#include "ui/qt/shell/QtNotificationPresenter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <optional>
#include <thread>

namespace rdgui {

struct QtApplicationShell::State {
    const std::thread::id thread = std::this_thread::get_id();
    std::mutex lock;
    std::optional<int> exitStatus;
    std::function<void()> aboutToQuit;
    // Receiver of the posted calls, deleted under the lock (see QtMainThreadLoop).
    QObject* context = nullptr;
    std::shared_ptr<QtNotificationPresenter> notifications;

    void PostLocked(std::function<void()> function)
    {
        if (context)
            QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
    }
};

QtApplicationShell::QtApplicationShell() : m_state(std::make_shared<State>())
{
    // The calls for the receiver hold the state weakly: when the shell's last holder is another
    // thread, the receiver outlives the shell until the main thread deletes it.
    const std::weak_ptr<State> weak = m_state;
    m_state->context = new QObject;
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_state->context, [weak] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            std::function<void()> function;
            {
                std::lock_guard guard(state->lock);
                function = state->aboutToQuit;
            }
            if (function)
                function();
        });
    m_state->notifications = QtNotificationPresenter::RegisterWithSharedPool();
}

QtApplicationShell::~QtApplicationShell()
{
    if (std::this_thread::get_id() == m_state->thread)
        QtNotificationPresenter::UnregisterFromSharedPool(std::move(m_state->notifications));
    std::lock_guard guard(m_state->lock);
    // Posted calls go with their receiver; off the main thread it is left to the main thread.
    if (std::this_thread::get_id() == m_state->thread)
        delete m_state->context;
    else
        m_state->context->deleteLater();
    m_state->context = nullptr;
}

void QtApplicationShell::Terminate(int exitStatus)
{
    std::lock_guard guard(m_state->lock);
    if (!m_state->exitStatus)
        m_state->exitStatus = exitStatus;
    // Posted also on the main thread: exit does nothing before the loop runs. Every request ends
    // with the first status, whichever of them the loop takes.
    m_state->PostLocked([weak = std::weak_ptr<State>(m_state)] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        int status;
        {
            std::lock_guard inner(state->lock);
            status = *state->exitStatus;
        }
        QCoreApplication::exit(status);
    });
}

void QtApplicationShell::SetQuitOnLastWindowClosed(bool quit)
{
    QGuiApplication::setQuitOnLastWindowClosed(quit);
}

void QtApplicationShell::PostToLoop(std::function<void()> function)
{
    if (!function)
        return;
    std::lock_guard guard(m_state->lock);
    m_state->PostLocked(std::move(function));
}

void QtApplicationShell::SetAboutToQuit(std::function<void()> function)
{
    std::lock_guard guard(m_state->lock);
    m_state->aboutToQuit = std::move(function);
}

int QtApplicationShell::Run()
{
    return QCoreApplication::exec();
}

} // namespace rdgui
