// A file manager on the session bus that DBUS_SESSION_BUS_ADDRESS names, as far as the clipboard's
// paste detection asks one: it owns org.freedesktop.FileManager1 and answers the property
// OpenWindowsWithLocations with two windows, the first showing the locations given after the
// file and the second none. Makes "<file>.ready" once it owns the name; runs until SIGTERM.
//   file_manager_service <file> [location...]
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

using Windows = QMap<QString, QStringList>;

class FileManagerService : public QDBusVirtualObject {
public:
    explicit FileManagerService(QStringList locations) : m_locations(std::move(locations)) {}

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> in = message.arguments();
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties") ||
            message.member() != QLatin1String("Get") || in.size() != 2 || in[0].toString() != kService ||
            in[1].toString() != QLatin1String("OpenWindowsWithLocations"))
            return false;
        Windows windows;
        windows.insert(QStringLiteral("/org/freedesktop/FileManager1/window/1"), m_locations);
        windows.insert(QStringLiteral("/org/freedesktop/FileManager1/window/2"), QStringList());
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(windows)))));
        return true;
    }

private:
    const QStringList m_locations;
};

} // namespace

Q_DECLARE_METATYPE(Windows)

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: file_manager_service <file> [location...]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<Windows>();
    QStringList locations;
    for (int i = 2; i < argc; ++i)
        locations << QString::fromLocal8Bit(argv[i]);
    FileManagerService service(locations);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &service) || !bus.registerService(kService)) {
        std::fprintf(stderr, "file_manager_service: cannot own %s\n", kService.toStdString().c_str());
        return 1;
    }
    std::ofstream(std::string(argv[1]) + ".ready").put('\n');
    return QCoreApplication::exec();
}
