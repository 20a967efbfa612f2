// Calls its delegate each time the main thread's event loop is about to wait for events, so that
// a window can do deferred work once per pass. Only the application's own loop counts: while a
// modal dialog or a menu runs a loop of its own, the delegate is not called.
#pragma once

#include <QMetaObject>

namespace rdgui {

class RDRunLoopObserver;

class RDRunLoopObserverDelegate {
public:
    virtual ~RDRunLoopObserverDelegate() = default;
    // Does nothing unless overridden.
    virtual void runLoopDidCall(RDRunLoopObserver&) {}
};

class RDRunLoopObserver {
public:
    // Created stopped.
    RDRunLoopObserver() = default;
    // Stops; the delegate is not called again.
    ~RDRunLoopObserver();
    RDRunLoopObserver(const RDRunLoopObserver&) = delete;
    RDRunLoopObserver& operator=(const RDRunLoopObserver&) = delete;

    // The delegate is not owned; it must outlive the observation or be cleared first.
    void setDelegate(RDRunLoopObserverDelegate* delegate) { m_delegate = delegate; }
    RDRunLoopObserverDelegate* delegate() const { return m_delegate; }

    // Both move to the main thread and wait until done there; a second start or stop does nothing.
    void start();
    void stop();
    bool isObserving() const;

private:
    void startOnMainThread();
    void stopOnMainThread();
    void aboutToBlock();

    RDRunLoopObserverDelegate* m_delegate = nullptr;
    QMetaObject::Connection m_connection;
};

} // namespace rdgui
