/*
 * Routes each notification to one of two presenters, the desktop's service or our own windows, and
 * remembers the choice by key. Post makes that choice from the current availability, and Replace
 * and Close then follow the record instead of the availability. A bus watcher keeps the
 * availability up to date after one query in the constructor. Events of both presenters come back
 * through one forwarding listener, which also drops the record when a notification closes.
 */
#include "ui/qt/shell/QtNotificationPresenter.h"

#include "core/Logging.h"
#include "ui/shell/NotificationPool.h"
#include "ui/qt/shell/FreedesktopNotificationPresenter.h"
#include "ui/qt/shell/NotificationWindowPresenter.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <map>
#include <utility>

namespace rdgui {

namespace {

// Asks the bus itself and blocks the calling thread for at most kOwnerQueryMilliseconds. No
// connection, a timeout, an error reply or an empty reply all count as no owner, which leads to
// our own windows.
bool NameHasOwner(const QDBusConnection& connection, const QString& name)
{
    if (!connection.isConnected())
        return false;
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    query << name;
    const QDBusMessage reply = connection.call(query, QDBus::Block, QtNotificationPresenter::kOwnerQueryMilliseconds);
    // An error or a timeout also arrives as a message, only of another type, so the type is tested
    // before the argument is read.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

} // namespace

struct QtNotificationPresenter::State {
    explicit State(const QDBusConnection& connection) : service(connection) {}

    FreedesktopNotificationPresenter service;
    NotificationWindowPresenter windows;
    std::unique_ptr<QDBusServiceWatcher> watcher;
    bool available = false;
    Listener listener;
    // Which of the two shows a notification: true for the service.
    std::map<Key, bool> viaService;

    // Gives null for a key with no record, that is, one never posted or already closed. The cast
    // gives both branches a common pointer type, as the two presenter classes are otherwise
    // unrelated to the conditional operator.
    INotificationPresenter* Holder(Key key)
    {
        const auto found = viaService.find(key);
        if (found == viaService.end())
            return nullptr;
        return found->second ? static_cast<INotificationPresenter*>(&service) : &windows;
    }
};

namespace {

// Without an address in the environment there is no session bus to reach (and none is started
// for us): the windows of our own serve.
QDBusConnection SessionBusIfNamed()
{
    // A connection made from a name that was never connected is a disconnected one, so
    // NameHasOwner returns false for it without waiting.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(QStringLiteral("rondelmark-no-session-bus"));
    return QDBusConnection::sessionBus();
}

} // namespace

QtNotificationPresenter::QtNotificationPresenter() : QtNotificationPresenter(SessionBusIfNamed()) {}

QtNotificationPresenter::QtNotificationPresenter(const QDBusConnection& connection)
    : m_state(std::make_shared<State>(connection))
{
    const QString name = QString::fromLatin1(FreedesktopNotificationPresenter::kService);
    // The watcher first, so that no change of the owner falls between it and the query.
    m_state->watcher = std::make_unique<QDBusServiceWatcher>(name, connection, QDBusServiceWatcher::WatchForOwnerChange);
    // The lambda holds a plain pointer: the state owns the watcher and the connection ends with
    // the watcher, whereas a shared pointer here would be a cycle that keeps the state alive for
    // good.
    State* state = m_state.get();
    QObject::connect(m_state->watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_state->watcher.get(),
                     [state](const QString&, const QString&, const QString& newOwner) {
                         // The bus reports a vanished owner as an empty new owner. A signal that
                         // does not change the availability ends here, so each change is logged
                         // once.
                         const bool available = !newOwner.isEmpty();
                         if (state->available == available)
                             return;
                         state->available = available;
                         RD_LOG(rdhelper::LogLevel::Info,
                                available ? L"Notifications: the desktop's notification service shows them"
                                          : L"Notifications: no notification service; our own windows show them");
                         // The availability is already false at this point, so a Post made during
                         // this call would go to the windows.
                         if (!available)
                             state->service.ServiceLost();
                     });
    // The watcher reports changes only, so a service that was running before us has to be found by
    // asking.
    m_state->available = NameHasOwner(connection, name);
    RD_LOG(rdhelper::LogLevel::Info, m_state->available
                                         ? L"Notifications: the desktop's notification service shows them"
                                         : L"Notifications: no notification service; our own windows show them");
}

QtNotificationPresenter::~QtNotificationPresenter() = default;

void QtNotificationPresenter::SetListener(Listener listener)
{
    // The forwarding lambdas look the listener up in the state when an event arrives, and each of
    // its callbacks may be empty.
    m_state->listener = std::move(listener);
    State* state = m_state.get();
    Listener forward;
    forward.activated = [state](Key key) {
        if (state->listener.activated)
            state->listener.activated(key);
    };
    forward.closed = [state](Key key, bool byUser) {
        // Erased before the listener is told: if it posts the same key again from its callback,
        // the new record must not be removed afterwards.
        state->viaService.erase(key);
        if (state->listener.closed)
            state->listener.closed(key, byUser);
    };
    forward.cancelled = [state](Key key) {
        if (state->listener.cancelled)
            state->listener.cancelled(key);
    };
    m_state->service.SetListener(forward);
    m_state->windows.SetListener(forward);
}

void QtNotificationPresenter::Post(Key key, const NotificationContent& content)
{
    // The choice is fixed here for the notification's life. One posted while the service was
    // available keeps true, so a later Replace still goes to the service even if new posts now go
    // to the windows. Holder cannot be null on the next line, as the record has just been written.
    m_state->viaService[key] = m_state->available;
    m_state->Holder(key)->Post(key, content);
}

void QtNotificationPresenter::Replace(Key key, const NotificationContent& content)
{
    if (INotificationPresenter* holder = m_state->Holder(key))
        holder->Replace(key, content);
}

void QtNotificationPresenter::Close(Key key)
{
    if (INotificationPresenter* holder = m_state->Holder(key)) {
        // The holder points to a member of the state, not into the map, so it stays valid after
        // the erase. A closed event raised during Close then finds nothing left to erase.
        m_state->viaService.erase(key);
        holder->Close(key);
    }
}

bool QtNotificationPresenter::ServiceAvailable() const { return m_state->available; }

const NotificationWindowPresenter& QtNotificationPresenter::Windows() const { return m_state->windows; }

std::shared_ptr<QtNotificationPresenter> QtNotificationPresenter::RegisterWithSharedPool()
{
    // The windows need the widgets' application.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto presenter = std::make_shared<QtNotificationPresenter>();
    NotificationPool::sharedInstance().SetPresenter(presenter);
    return presenter;
}

void QtNotificationPresenter::UnregisterFromSharedPool(std::shared_ptr<QtNotificationPresenter> presenter)
{
    // Accepts the null that RegisterWithSharedPool returns without a QApplication, and then leaves
    // the pool's presenter alone.
    if (presenter)
        NotificationPool::sharedInstance().SetPresenter(nullptr);
}

} // namespace rdgui
