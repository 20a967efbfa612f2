#include "ui/qt/kit/RDRunLoopObserver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace rdgui {

namespace {

template <class Function>
void OnMainThreadAndWait(Function function)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        function();
    else
        QMetaObject::invokeMethod(application, function, Qt::BlockingQueuedConnection);
}

} // namespace

RDRunLoopObserver::~RDRunLoopObserver()
{
    stop();
    m_delegate = nullptr;
}

void RDRunLoopObserver::start()
{
    OnMainThreadAndWait([this] { startOnMainThread(); });
}

void RDRunLoopObserver::stop()
{
    OnMainThreadAndWait([this] { stopOnMainThread(); });
}

bool RDRunLoopObserver::isObserving() const { return static_cast<bool>(m_connection); }

void RDRunLoopObserver::startOnMainThread()
{
    if (m_connection)
        return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher)
        return;
    m_connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { aboutToBlock(); });
}

void RDRunLoopObserver::stopOnMainThread()
{
    if (m_connection)
        QObject::disconnect(m_connection);
    m_connection = {};
}

void RDRunLoopObserver::aboutToBlock()
{
    // Level 1 is the application's own loop; a modal dialog's or a menu's loop lies above it.
    // Level 0 is a caller's processEvents without a running loop, which the tests drive.
    if (QThread::currentThread()->loopLevel() > 1)
        return;
    if (m_delegate)
        m_delegate->runLoopDidCall(*this);
}

} // namespace rdgui
