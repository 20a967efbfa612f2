#include "ui/qt/shell/FreedesktopNotificationPresenter.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/shell/FreedesktopNotificationSignals.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <boost/format.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace rdgui {

namespace {

// Notify's expire_timeout: milliseconds, 0 for a notification that stays.
int32_t ExpireTimeout(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double milliseconds = std::ceil(seconds * 1000.0);
    return milliseconds >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                        : int32_t(milliseconds);
}

} // namespace

struct FreedesktopNotificationPresenter::State : std::enable_shared_from_this<State> {
    struct Shown {
        // The service's id; 0 until Notify's first reply.
        uint32_t id = 0;
        // A Notify waits for its reply; what the pool asks meanwhile waits behind it.
        bool pending = false;
        std::optional<NotificationContent> queued;
        bool closeWanted = false;
    };

    explicit State(const QDBusConnection& bus) : connection(bus) {}

    QDBusConnection connection;
    // A service that reads the body as markup would take a partner's text for links and images:
    // it gets the text escaped. Until its capabilities are known, it is taken for one.
    bool bodyIsMarkup = true;
    Listener listener;
    std::map<Key, Shown> shown;
    std::map<uint32_t, Key> keys;
    // Owns the watchers of pending calls and receives the signals; deleted with the state.
    std::unique_ptr<FreedesktopNotificationSignals> receiver = std::make_unique<FreedesktopNotificationSignals>();

    QDBusMessage Method(const char* name) const
    {
        return QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(name));
    }

    QString BodyOf(const std::wstring& text) const
    {
        const QString body = stringWithWString(text);
        return bodyIsMarkup ? body.toHtmlEscaped() : body;
    }

    void AskCapabilities()
    {
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(Method("GetCapabilities"), kCallTimeoutMilliseconds),
                                                    receiver.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver.get(),
                         [weak = weak_from_this()](QDBusPendingCallWatcher* call) {
                             call->deleteLater();
                             const QDBusPendingReply<QStringList> reply(*call);
                             if (const std::shared_ptr<State> state = weak.lock(); state && !reply.isError())
                                 state->bodyIsMarkup = reply.value().contains(QStringLiteral("body-markup"));
                         });
    }

    void Notify(Key key, Shown& entry, const NotificationContent& content)
    {
        QDBusMessage message = Method("Notify");
        QStringList actions{QString::fromLatin1(kDefaultAction), QString()};
        if (content.cancelable)
            actions << QString::fromLatin1(kCancelAction) << stringWithWString(GetLocalizedWString(L"IDS_CANCEL"));
        message << QString::fromLatin1(kApplicationName) << uint(entry.id) << QString() << stringWithWString(content.title)
                << BodyOf(content.text) << actions
                << QVariantMap() << int(ExpireTimeout(content.timeoutSeconds));
        entry.pending = true;
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, kCallTimeoutMilliseconds), receiver.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver.get(),
                         [weak = weak_from_this(), key](QDBusPendingCallWatcher* call) {
                             call->deleteLater();
                             if (const std::shared_ptr<State> state = weak.lock())
                                 state->Notified(key, QDBusPendingReply<uint>(*call));
                         });
    }

    void Notified(Key key, const QDBusPendingReply<uint>& reply)
    {
        const auto found = shown.find(key);
        if (found == shown.end())
            return;
        Shown& entry = found->second;
        entry.pending = false;
        if (reply.isError()) {
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"FreedesktopNotificationPresenter: Notify failed: %1%") %
                       wstringFrom(reply.error().message()));
            const bool closeWanted = entry.closeWanted;
            Forget(key);
            // Not shown, so gone; a close the pool asked for is done with.
            if (!closeWanted && listener.closed)
                listener.closed(key, false);
            return;
        }
        if (entry.id != 0 && entry.id != reply.value())
            keys.erase(entry.id);
        entry.id = reply.value();
        keys[entry.id] = key;
        if (entry.closeWanted) {
            CloseOnService(entry.id);
            Forget(key);
        } else if (entry.queued) {
            const NotificationContent content = std::move(*entry.queued);
            entry.queued.reset();
            Notify(key, entry, content);
        }
    }

    void CloseOnService(uint32_t id)
    {
        QDBusMessage message = Method("CloseNotification");
        message << uint(id);
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, kCallTimeoutMilliseconds), receiver.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver.get(),
                         [](QDBusPendingCallWatcher* call) { call->deleteLater(); });
    }

    void Forget(Key key)
    {
        const auto found = shown.find(key);
        if (found == shown.end())
            return;
        if (found->second.id != 0)
            keys.erase(found->second.id);
        shown.erase(found);
    }

    std::optional<Key> KeyOf(uint32_t id) const
    {
        const auto found = keys.find(id);
        return found != keys.end() ? std::optional<Key>(found->second) : std::nullopt;
    }
};

FreedesktopNotificationPresenter::FreedesktopNotificationPresenter(const QDBusConnection& connection)
    : m_state(std::make_shared<State>(connection))
{
    const std::weak_ptr<State> weak = m_state;
    m_state->receiver->closed = [weak](uint id, uint reason) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        const std::optional<Key> key = state->KeyOf(id);
        const auto found = key ? state->shown.find(*key) : state->shown.end();
        if (found == state->shown.end() || found->second.pending)
            return; // not ours, or being replaced: the reply tells
        state->Forget(*key);
        if (state->listener.closed)
            state->listener.closed(*key, reason == kClosedByUser);
    };
    m_state->receiver->actionInvoked = [weak](uint id, const QString& action) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        const std::optional<Key> key = state->KeyOf(id);
        if (!key)
            return;
        if (action == QLatin1String(kDefaultAction) && state->listener.activated)
            state->listener.activated(*key);
        else if (action == QLatin1String(kCancelAction) && state->listener.cancelled)
            state->listener.cancelled(*key);
    };
    // By the service's name: QtDBus lets through only the signals of its current owner.
    QDBusConnection bus = m_state->connection;
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), m_state->receiver.get(),
                SLOT(NotificationClosed(uint, uint)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), m_state->receiver.get(),
                SLOT(ActionInvoked(uint, QString)));
    m_state->AskCapabilities();
}

FreedesktopNotificationPresenter::~FreedesktopNotificationPresenter()
{
    QDBusConnection bus = m_state->connection;
    bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), m_state->receiver.get(),
                   SLOT(NotificationClosed(uint, uint)));
    bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), m_state->receiver.get(),
                   SLOT(ActionInvoked(uint, QString)));
}

void FreedesktopNotificationPresenter::SetListener(Listener listener) { m_state->listener = std::move(listener); }

void FreedesktopNotificationPresenter::Post(Key key, const NotificationContent& content)
{
    m_state->Forget(key);
    m_state->Notify(key, m_state->shown[key], content);
}

void FreedesktopNotificationPresenter::Replace(Key key, const NotificationContent& content)
{
    const auto found = m_state->shown.find(key);
    if (found == m_state->shown.end())
        return;
    if (found->second.pending)
        found->second.queued = content;
    else
        m_state->Notify(key, found->second, content);
}

void FreedesktopNotificationPresenter::Close(Key key)
{
    const auto found = m_state->shown.find(key);
    if (found == m_state->shown.end())
        return;
    if (found->second.pending) {
        found->second.closeWanted = true;
        found->second.queued.reset();
        return;
    }
    m_state->CloseOnService(found->second.id);
    m_state->Forget(key);
}

void FreedesktopNotificationPresenter::ServiceLost()
{
    std::map<Key, State::Shown> lost;
    lost.swap(m_state->shown);
    m_state->keys.clear();
    for (const auto& [key, entry] : lost)
        if (!entry.closeWanted && m_state->listener.closed)
            m_state->listener.closed(key, false);
}

} // namespace rdgui
