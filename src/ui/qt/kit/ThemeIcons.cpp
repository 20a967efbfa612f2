#include "ui/qt/kit/ThemeIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace rdgui {

const QStringList kFallbackIconThemes = {QStringLiteral("breeze"), QStringLiteral("Adwaita")};

namespace themeicons {

bool ThemeInstalled(const QStringList& paths, const QString& theme)
{
    for (const QString& path : paths)
        if (QFileInfo::exists(path + QLatin1Char('/') + theme + QStringLiteral("/index.theme")))
            return true;
    return false;
}

} // namespace themeicons

QString UseFallbackIconTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = QDir(data).filePath(QStringLiteral("icons"));
        if (!paths.contains(icons) && QFileInfo(icons).isDir())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return current;
    for (const QString& theme : kFallbackIconThemes)
        if (themeicons::ThemeInstalled(paths, theme)) {
            QIcon::setThemeName(theme);
            QIcon::setFallbackThemeName(theme);
            return theme;
        }
    return current;
}

QIcon ThemeIcon(const char* name) { return QIcon::fromTheme(QString::fromLatin1(name)); }

QIcon SymbolicThemeIcon(const char* name)
{
    const QIcon symbolic = QIcon::fromTheme(QString::fromLatin1(name) + QStringLiteral("-symbolic"));
    return symbolic.isNull() ? ThemeIcon(name) : symbolic;
}

QIcon ApplicationIcon()
{
    // The theme's copy where the desktop installed one, else the copy built into the program.
    return QIcon::fromTheme(QStringLiteral("rondelmark"), QIcon(QStringLiteral(":/icons/rondelmark.svg")));
}

} // namespace rdgui
