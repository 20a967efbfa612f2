#include "ui/qt/kit/QtMainThreadLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace rdgui {

namespace {

// The descriptor that wakes the main loop for a drain: a poster writes to it, the main thread's
// notifier reads it. Held by the loop's state and by the notifier's handler, so that it stays
// open as long as the notifier watches it.
class WakeDescriptor {
public:
    WakeDescriptor() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;

    int Descriptor() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    void Wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }
    void Clear() const
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
    }

private:
    int m_fd;
};

} // namespace

struct QtMainThreadLoop::State {
    const std::thread::id thread = std::this_thread::get_id();
    std::atomic<bool> running{false};
    // A post from another thread touches nothing of Qt's: it only writes to this descriptor, so
    // that the whole hand-over is under our lock. (A queued call would allocate Qt's call object
    // and grow Qt's list of posted events there, under Qt's own lock.) Without the descriptor,
    // queued calls serve.
    const std::shared_ptr<WakeDescriptor> wake = std::make_shared<WakeDescriptor>();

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
    // The calls queued for the receiver hold the state weakly: when the loop's last holder is
    // another thread, the receiver outlives the loop until the main thread deletes it.
    const std::weak_ptr<State> weak = m_state;
    m_state->context = new QObject;
    if (m_state->wake->IsOpen()) {
        auto* notifier = new QSocketNotifier(m_state->wake->Descriptor(), QSocketNotifier::Read, m_state->context);
        QObject::connect(notifier, &QSocketNotifier::activated, m_state->context, [weak, wake = m_state->wake] {
            wake->Clear();
            if (const std::shared_ptr<State> state = weak.lock())
                state->Drain();
        });
    }
    // The first queued call runs in the loop's first turn: from then on a post is taken soon.
    QMetaObject::invokeMethod(
        m_state->context,
        [weak] {
            if (const std::shared_ptr<State> state = weak.lock())
                state->running = true;
        },
        Qt::QueuedConnection);
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_state->context, [weak] {
            if (const std::shared_ptr<State> state = weak.lock())
                state->running = false;
        });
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
    if (m_state->wake->IsOpen()) {
        m_state->wake->Wake();
        return;
    }
    QMetaObject::invokeMethod(
        m_state->context,
        [weak = std::weak_ptr<State>(m_state)] {
            if (const std::shared_ptr<State> state = weak.lock())
                state->Drain();
        },
        Qt::QueuedConnection);
}

bool QtMainThreadLoop::IsLoopThread() const
{
    return std::this_thread::get_id() == m_state->thread;
}

std::optional<std::thread::id> QtMainThreadLoop::FixedLoopThread() const { return m_state->thread; }

bool QtMainThreadLoop::IsRunning() const
{
    return m_state->running;
}

} // namespace rdgui
