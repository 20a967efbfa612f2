#include "ui/qt/QtMainThreadLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace rdgui {

struct QtMainThreadLoop::State {
    const std::thread::id thread = std::this_thread::get_id();
    std::atomic<bool> running{false};

    std::mutex lock;
    std::deque<std::function<void()>> queue;
    bool drainPosted = false;
    // The receiver of the queued drain calls, on the main thread; deleted under the lock, so that
    // no poster can use it while it goes. Null once the loop is closed.
    QObject* context = nullptr;

    // On the main thread: runs what is queued, in order; what those functions post comes with
    // the next drain.
    void Drain()
    {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard guard(lock);
            batch.swap(queue);
            drainPosted = false;
        }
        for (std::function<void()>& function : batch) {
            if (function)
                function();
            function = nullptr;
        }
    }
};

QtMainThreadLoop::QtMainThreadLoop() : m_state(std::make_shared<State>())
{
    State* state = m_state.get();
    state->context = new QObject;
    // The first queued call runs in the loop's first turn: from then on a post is taken soon.
    QMetaObject::invokeMethod(state->context, [state] { state->running = true; }, Qt::QueuedConnection);
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, state->context,
                         [state] { state->running = false; });
}

QtMainThreadLoop::~QtMainThreadLoop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_state->lock);
        m_state->running = false;
        dropped.swap(m_state->queue);
        // Queued drain calls go with their receiver. Off the main thread (the last holder of the
        // loop was another thread) the receiver is left to the main thread to delete.
        if (IsLoopThread())
            delete m_state->context;
        else
            m_state->context->deleteLater();
        m_state->context = nullptr;
    }
}

void QtMainThreadLoop::Post(std::function<void()> function)
{
    std::unique_lock guard(m_state->lock);
    if (!m_state->context) {
        guard.unlock();
        return; // the function is destroyed here, outside the lock
    }
    m_state->queue.push_back(std::move(function));
    if (m_state->drainPosted)
        return;
    m_state->drainPosted = true;
    State* state = m_state.get();
    QMetaObject::invokeMethod(m_state->context, [state] { state->Drain(); }, Qt::QueuedConnection);
}

bool QtMainThreadLoop::IsLoopThread() const
{
    return std::this_thread::get_id() == m_state->thread;
}

bool QtMainThreadLoop::IsRunning() const
{
    return m_state->running;
}

} // namespace rdgui
