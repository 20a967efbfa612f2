#include "ui/qt/QtApplicationShell.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <optional>

namespace rdgui {

struct QtApplicationShell::State {
    std::mutex lock;
    std::optional<int> exitStatus;
    std::function<void()> aboutToQuit;
    // Receiver of the posted calls, deleted under the lock (see QtMainThreadLoop).
    QObject* context = nullptr;

    void PostLocked(std::function<void()> function)
    {
        if (context)
            QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
    }
};

QtApplicationShell::QtApplicationShell() : m_state(std::make_shared<State>())
{
    State* state = m_state.get();
    state->context = new QObject;
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, state->context, [state] {
            std::function<void()> function;
            {
                std::lock_guard guard(state->lock);
                function = state->aboutToQuit;
            }
            if (function)
                function();
        });
}

QtApplicationShell::~QtApplicationShell()
{
    std::lock_guard guard(m_state->lock);
    m_state->context->deleteLater();
    m_state->context = nullptr;
}

void QtApplicationShell::Terminate(int exitStatus)
{
    std::lock_guard guard(m_state->lock);
    if (!m_state->exitStatus)
        m_state->exitStatus = exitStatus;
    State* state = m_state.get();
    // Posted also on the main thread: exit does nothing before the loop runs. Every request ends
    // with the first status, whichever of them the loop takes.
    m_state->PostLocked([state] {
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
