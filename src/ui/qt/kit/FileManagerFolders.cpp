#include "ui/qt/kit/FileManagerFolders.h"

#include "clipboard/PasteboardFilePromise.h"
#include "platform/Paths.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace rdgui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kProperty = QStringLiteral("OpenWindowsWithLocations");

// The locations of the property's value: a map of window to the locations it shows (a{sas}).
QStringList Locations(const QVariant& value)
{
    QStringList locations;
    if (!value.canConvert<QDBusArgument>())
        return locations;
    const QDBusArgument argument = value.value<QDBusArgument>();
    QMap<QString, QStringList> windows;
    argument >> windows;
    for (const QStringList& shown : windows)
        locations += shown;
    return locations;
}

} // namespace

std::vector<std::filesystem::path> FileManagerFolders::OpenFolders()
{
    // A connection of the call's own, closed after the answer.
    const QString name = QStringLiteral("rd-file-manager-folders-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<std::filesystem::path> folders;
    {
        // The address as the environment names it now; the bus library keeps the first one it read.
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                                : QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << kService << kProperty;
            const QDBusMessage reply = bus.call(get, QDBus::Block, kAnswerMilliseconds);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
                for (const QString& location : Locations(value)) {
                    const QUrl url(location);
                    if (!url.isLocalFile())
                        continue;
                    const std::filesystem::path folder = url.toLocalFile().toStdString();
                    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                        folders.push_back(folder);
                }
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return folders;
}

void FileManagerFolders::WatchForPastes()
{
    rddatatransceiver::PasteboardFilePromise::SetDefaultWatchedFolders([] {
        std::vector<std::filesystem::path> folders{rdplatform::Paths::HomeFolder()};
        for (const std::filesystem::path& folder : OpenFolders())
            folders.push_back(folder);
        return folders;
    });
}

} // namespace rdgui
