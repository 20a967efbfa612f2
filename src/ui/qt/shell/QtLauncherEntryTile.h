// The dock tile's badge on the desktop's launcher entry of the program: where the program's
// desktop file is installed and a session bus runs, the badge is the entry's count, sent as the
// launcher-entry update signal that docks and task bars listen for; the attention request marks
// the entry urgent, and the window's urgency hint too, until the badge is cleared. A progress bar
// is the entry's progress. Elsewhere the
// badge goes into the window title (QtDockTile); MakeDockTile picks one of the two.
#pragma once

#include "gui/shell/AppDelegateStatusItem.h"

#include <QDBusConnection>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace rdgui {

class QtLauncherEntryTile : public IDockTile {
public:
    static constexpr const char* kDesktopEntry = "rondelmark.desktop";
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kObjectPath = "/com/rondelmark/LauncherEntry";

    QtLauncherEntryTile(const QDBusConnection& connection, QWidget* window);
    // A progress bar still shown goes, so the plain icon returns.
    ~QtLauncherEntryTile() override;
    QtLauncherEntryTile(const QtLauncherEntryTile&) = delete;
    QtLauncherEntryTile& operator=(const QtLauncherEntryTile&) = delete;

    std::string BadgeLabel() const override { return m_label; }
    void SetBadgeLabel(const std::string& label) override;
    void RequestUserAttention() override;
    void ShowProgressIndicator() override;
    void HideProgressIndicator() override;
    void SetProgress(double progress) override;
    bool ProgressIndicatorShown() const override { return m_progress.has_value(); }

    // The entry's properties for a badge text: its number as the count, shown while the text is
    // not empty; with a progress, the bar shown at it.
    static QVariantMap Properties(const std::string& label, bool urgent,
                                  std::optional<double> progress = std::nullopt);
    // Whether the program has a launcher entry: its desktop file is installed, and the session
    // bus is reachable.
    static bool Available(const QDBusConnection& connection);

    // The launcher entry's tile where there is one, else the title's.
    static std::shared_ptr<IDockTile> MakeDockTile(QWidget* window);

private:
    void SendUpdate() const;

    QDBusConnection m_connection;
    QPointer<QWidget> m_window;
    std::string m_label;
    bool m_urgent = false;
    // Present while the bar is shown.
    std::optional<double> m_progress;
    // The bar went: the next update says so once.
    mutable bool m_announceHidden = false;
};

} // namespace rdgui
