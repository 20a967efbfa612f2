// A desktop notification service for the tests, on the session bus that DBUS_SESSION_BUS_ADDRESS
// names: it owns org.freedesktop.Notifications, answers Notify, CloseNotification,
// GetCapabilities (with "body", "actions" and the further capabilities given after the file) and
// GetServerInformation, and appends one line per call but GetCapabilities to the file given as
// its first argument, and makes "<file>.ready" once it owns the name:
//   Notify app=<name> replaces=<id> summary=<text> body=<text> timeout=<ms> actions=<a,b> id=<id>
//   CloseNotification id=<id>
// A test makes it send the service's signals through its control interface (kControlInterface,
// same path): EmitActionInvoked(id, action key) and EmitNotificationClosed(id, reason).
// Runs until SIGTERM.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kControlInterface = QStringLiteral("com.rondelmark.test.NotificationControl");

class NotificationService : public QDBusVirtualObject {
public:
    NotificationService(std::string recordPath, QStringList capabilities)
        : m_recordPath(std::move(recordPath)), m_capabilities(std::move(capabilities))
    {
    }

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> in = message.arguments();
        const QString member = message.member();
        QList<QVariant> out;
        if (message.interface() == kInterface && member == QLatin1String("Notify") && in.size() == 8) {
            const uint replaces = in[1].toUInt();
            const uint id = replaces != 0 && m_open.count(replaces) ? replaces : m_nextId++;
            m_open.insert(id);
            Record(QStringLiteral("Notify app=") + in[0].toString() + QStringLiteral(" replaces=") +
                   QString::number(replaces) + QStringLiteral(" summary=") + in[3].toString() +
                   QStringLiteral(" body=") + in[4].toString() + QStringLiteral(" timeout=") +
                   QString::number(in[7].toInt()) + QStringLiteral(" actions=") +
                   in[5].toStringList().join(QLatin1Char(',')) + QStringLiteral(" id=") + QString::number(id));
            out << id;
        } else if (message.interface() == kInterface && member == QLatin1String("CloseNotification") && in.size() == 1) {
            const uint id = in[0].toUInt();
            Record(QStringLiteral("CloseNotification id=%1").arg(id));
            if (m_open.erase(id))
                Emit(connection, QStringLiteral("NotificationClosed"), {id, 3u});
        } else if (message.interface() == kInterface && member == QLatin1String("GetCapabilities")) {
            out << (QStringList{QStringLiteral("body"), QStringLiteral("actions")} + m_capabilities);
        } else if (message.interface() == kInterface && member == QLatin1String("GetServerInformation")) {
            Record(QStringLiteral("GetServerInformation"));
            out << QStringLiteral("test notifications") << QStringLiteral("rondelmark tests") << QStringLiteral("1")
                << QStringLiteral("1.2");
        } else if (message.interface() == kControlInterface && member == QLatin1String("EmitActionInvoked") &&
                   in.size() == 2) {
            Emit(connection, QStringLiteral("ActionInvoked"), {in[0].toUInt(), in[1].toString()});
        } else if (message.interface() == kControlInterface && member == QLatin1String("EmitNotificationClosed") &&
                   in.size() == 2) {
            m_open.erase(in[0].toUInt());
            Emit(connection, QStringLiteral("NotificationClosed"), {in[0].toUInt(), in[1].toUInt()});
        } else {
            return false;
        }
        connection.send(message.createReply(out));
        return true;
    }

private:
    void Record(const QString& line)
    {
        std::ofstream(m_recordPath, std::ios::app) << line.toStdString() << "\n";
    }

    static void Emit(const QDBusConnection& connection, const QString& name, const QList<QVariant>& arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal.setArguments(arguments);
        connection.send(signal);
    }

    const std::string m_recordPath;
    const QStringList m_capabilities;
    std::set<uint> m_open;
    uint m_nextId = 1;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: notification_service <record file> [capability...]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QStringList capabilities;
    for (int i = 2; i < argc; ++i)
        capabilities << QString::fromLocal8Bit(argv[i]);
    NotificationService service(argv[1], capabilities);
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &service) || !bus.registerService(kService)) {
        std::fprintf(stderr, "notification_service: cannot own %s\n", kService.toStdString().c_str());
        return 1;
    }
    // Written once the name is owned: the tests wait for it.
    std::ofstream(std::string(argv[1]) + ".ready").put('\n');
    return QCoreApplication::exec();
}
