/*
 * Shows the badge, urgency and progress on the desktop's launcher entry by sending D-Bus signals.
 * The setters change the stored state and then call SendUpdate, which sends the whole state rather
 * than the change. MakeDockTile picks this tile when the session bus and the desktop entry are
 * both there, and the window title's badge otherwise.
 */
#include "ui/qt/shell/QtLauncherEntryTile.h"

#include "core/Logging.h"
#include "ui/qt/shell/QtDockTile.h"

#include <QApplication>
#include <QDBusMessage>
#include <QStandardPaths>

#include <algorithm>
#include <charconv>

namespace rdgui {

namespace {

QString AppUri() { return QStringLiteral("application://") + QString::fromLatin1(QtLauncherEntryTile::kDesktopEntry); }

} // namespace

QtLauncherEntryTile::QtLauncherEntryTile(const QDBusConnection& connection, QWidget* window)
    : m_connection(connection), m_window(window)
{
}

QtLauncherEntryTile::~QtLauncherEntryTile()
{
    // A launcher keeps what it was last told, so a bar still shown is taken back before the tile
    // goes.
    if (m_progress)
        HideProgressIndicator();
}

void QtLauncherEntryTile::ShowProgressIndicator()
{
    m_progress = 0.0;
    SendUpdate();
}

void QtLauncherEntryTile::HideProgressIndicator()
{
    m_progress.reset();
    // With the progress gone, the update would not mention it at all; this makes the next one say
    // that it is hidden.
    m_announceHidden = true;
    SendUpdate();
}

void QtLauncherEntryTile::SetProgress(double progress)
{
    // Progress counts only between show and hide; a late value does not bring the bar back.
    if (!m_progress)
        return;
    // Kept within 0 to 1, so 1.7 is sent as 1.0.
    m_progress = std::clamp(progress, 0.0, 1.0);
    SendUpdate();
}

void QtLauncherEntryTile::SetBadgeLabel(const std::string& label)
{
    m_label = label;
    // The attention request lasts until the badge goes, which the application's activation does.
    if (label.empty())
        m_urgent = false;
    SendUpdate();
}

void QtLauncherEntryTile::RequestUserAttention()
{
    m_urgent = true;
    SendUpdate();
    if (m_window)
        QApplication::alert(m_window, 0);
}

QVariantMap QtLauncherEntryTile::Properties(const std::string& label, bool urgent, std::optional<double> progress)
{
    // The count stays 0 when the label does not start with a number or the number is too large:
    // "12" gives 12, "3+" gives 3, "new" gives a visible 0. An empty label gives a hidden 0.
    long long count = 0;
    std::from_chars(label.data(), label.data() + label.size(), count);
    QVariantMap properties{{QStringLiteral("count"), QVariant::fromValue<qint64>(count)},
                           {QStringLiteral("count-visible"), !label.empty()},
                           {QStringLiteral("urgent"), urgent}};
    if (progress) {
        properties.insert(QStringLiteral("progress"), *progress);
        properties.insert(QStringLiteral("progress-visible"), true);
    }
    return properties;
}

void QtLauncherEntryTile::SendUpdate() const
{
    QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface),
                                                     QStringLiteral("Update"));
    QVariantMap properties = Properties(m_label, m_urgent, m_progress);
    // Skipped if progress is shown again, since the properties then already say it is visible.
    if (m_announceHidden && !m_progress)
        properties.insert(QStringLiteral("progress-visible"), false);
    // Cleared whether or not the send succeeds, so the hiding is announced once and later updates
    // leave progress out.
    m_announceHidden = false;
    update << AppUri() << properties;
    if (!m_connection.send(update))
        RD_LOG(rdhelper::LogLevel::Warning, L"QtLauncherEntryTile: the launcher entry's update could not be sent");
}

bool QtLauncherEntryTile::Available(const QDBusConnection& connection)
{
    // Both are needed: a connection to send on, and an installed desktop entry for the address in
    // the signal to refer to.
    return connection.isConnected() &&
           !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QString::fromLatin1(kDesktopEntry)).isEmpty();
}

std::shared_ptr<IDockTile> QtLauncherEntryTile::MakeDockTile(QWidget* window)
{
    // Without an address in the environment there is no session bus to reach.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (Available(bus))
            return std::make_shared<QtLauncherEntryTile>(bus, window);
    }
    return std::make_shared<QtDockTile>(window);
}

} // namespace rdgui
