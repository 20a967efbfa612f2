// The badge on the launcher entry: there only when the program's desktop file is installed and a
// bus runs; the count follows the badge ("3" becomes "4" with a chat message, which also marks the
// entry urgent), and clearing it hides the count and ends the urgency. A monitor on a private
// session bus sees the update signals.
#include "ui/qt/TestApplication.h"
#include "ui/qt/shell/QtLauncherEntryTile.h"

#include "support/Eventually.h"
#include "support/PrivateSessionBus.h"
#include "support/ScratchFolder.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qtlauncherentrytiletest {
namespace {

using rdgui::QtLauncherEntryTile;

constexpr const char* kConnection = "launcher-entry-test";

QVariantMap Entry(qint64 count, bool visible, bool urgent)
{
    return {{QStringLiteral("count"), QVariant::fromValue(count)},
            {QStringLiteral("count-visible"), visible},
            {QStringLiteral("urgent"), urgent}};
}

TEST(QtLauncherEntryTile, TheBadgeTextBecomesTheEntrysCount)
{
    EXPECT_EQ(QtLauncherEntryTile::Properties("", false), Entry(0, false, false));
    EXPECT_EQ(QtLauncherEntryTile::Properties("4", true), Entry(4, true, true));
    EXPECT_EQ(QtLauncherEntryTile::Properties("12", false), Entry(12, true, false));
    QVariantMap withProgress = Entry(0, false, false);
    withProgress.insert(QStringLiteral("progress"), 0.75);
    withProgress.insert(QStringLiteral("progress-visible"), true);
    EXPECT_EQ(QtLauncherEntryTile::Properties("", false, 0.75), withProgress);
}

// XDG_DATA_HOME points at a folder of the test's own for the object's life.
class DataHome {
public:
    DataHome()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_previous = old;
        ::setenv("XDG_DATA_HOME", m_folder.Path().c_str(), 1);
    }
    ~DataHome()
    {
        if (m_previous)
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    void InstallDesktopEntry() const
    {
        std::filesystem::create_directories(m_folder.Path() / "applications");
        std::ofstream(m_folder.Path() / "applications" / QtLauncherEntryTile::kDesktopEntry)
            << "[Desktop Entry]\nType=Application\nName=Rondelmark\nExec=rondelmark\n";
    }

private:
    rdtest::ScratchFolder m_folder;
    std::optional<std::string> m_previous;
};

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first message the monitor printed that holds the text, from its header line to the next one.
std::string MessageWith(const std::string& heard, const std::string& text)
{
    const size_t at = heard.find(text);
    if (at == std::string::npos)
        return {};
    const size_t begin = heard.rfind("signal ", at);
    const size_t end = heard.find("signal ", at);
    return heard.substr(begin == std::string::npos ? 0 : begin, end == std::string::npos ? end : end - begin);
}

TEST(QtLauncherEntryTile, ChatBadgesReachTheLauncherEntryOverTheBus)
{
    rdtest::EnsureApplication();
    rdtest::PrivateSessionBus bus;
    DataHome data;
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), kConnection);
    ASSERT_TRUE(connection.isConnected());
    EXPECT_FALSE(QtLauncherEntryTile::Available(connection));
    EXPECT_FALSE(QtLauncherEntryTile::Available(QDBusConnection(QStringLiteral("launcher-entry-no-bus"))));
    data.InstallDesktopEntry();
    EXPECT_TRUE(QtLauncherEntryTile::Available(connection));

    rdtest::ScratchFolder folder;
    const std::filesystem::path heard = folder.Path() / "monitor";
    rdtest::TerminatedChild monitor(
        "/bin/sh", {"-c", "exec dbus-monitor --address '" + bus.Address() + "' \"type='signal',interface='" +
                              QtLauncherEntryTile::kInterface + "'\" >'" + heard.string() + "'"});

    {
        QtLauncherEntryTile tile(connection, nullptr);
        tile.SetBadgeLabel("3");
        rdgui::AppDelegateStatusItem::ChatMessageReceived(tile, false, true);
        EXPECT_EQ(tile.BadgeLabel(), "4");
        // The monitor may start listening after the first updates: the same update again, until heard.
        ASSERT_TRUE(rdtest::Eventually([&] {
            tile.SetBadgeLabel("4");
            return FileText(heard).find("int64 4") != std::string::npos;
        })) << FileText(heard);
        const std::string update = MessageWith(FileText(heard), "int64 4");
        EXPECT_NE(update.find("path=/com/rondelmark/LauncherEntry; interface=com.canonical.Unity.LauncherEntry; "
                              "member=Update"),
                  std::string::npos)
            << update;
        EXPECT_NE(update.find("string \"application://rondelmark.desktop\""), std::string::npos) << update;
        // Shown and urgent.
        EXPECT_EQ(update.find("boolean false"), std::string::npos) << update;

        rdgui::AppDelegateStatusItem::ClearBadge(tile);
        ASSERT_TRUE(rdtest::Eventually([&] { return FileText(heard).find("int64 0") != std::string::npos; }))
            << FileText(heard);
        const std::string cleared = MessageWith(FileText(heard), "int64 0");
        EXPECT_EQ(cleared.find("boolean true"), std::string::npos) << cleared;

        // A progress before the bar is shown changes nothing; the shown bar carries it; the
        // tile's end takes the bar away.
        tile.SetProgress(0.25);
        EXPECT_FALSE(tile.ProgressIndicatorShown());
        tile.ShowProgressIndicator();
        tile.SetProgress(0.5);
        EXPECT_TRUE(tile.ProgressIndicatorShown());
        ASSERT_TRUE(rdtest::Eventually([&] { return FileText(heard).find("double 0.5") != std::string::npos; }))
            << FileText(heard);
        EXPECT_EQ(FileText(heard).find("double 0.25"), std::string::npos);
        const std::string progress = MessageWith(FileText(heard), "double 0.5");
        // Badge and urgency are off: the one true is the bar's.
        EXPECT_NE(progress.find("boolean true"), std::string::npos) << progress;
    }
    ASSERT_TRUE(rdtest::Eventually([&] {
        const std::string all = FileText(heard);
        return all.find("boolean false", all.rfind("double 0.5")) != std::string::npos &&
               all.find("\"progress-visible\"", all.rfind("double 0.5") + 1) != std::string::npos;
    })) << FileText(heard);
    monitor.Stop();
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnection));
}

} // namespace
} // namespace qtlauncherentrytiletest
