// The icons of our buttons offscreen, where no desktop names a theme: the fallback theme that
// scripts/setup installs gives every name our windows use at the sizes they draw, a theme the
// platform names stays, and the program's own icon is built in.
#include "ui/qt/kit/ThemeIcons.h"

#include "ui/qt/TestApplication.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace themeiconstest {
namespace {

int DrawnPixels(const QImage& image)
{
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixelColor(x, y).alpha() > 0;
    return drawn;
}

TEST(ThemeIconsTest, TheFallbackThemeGivesEveryNameOurButtonsUse)
{
    rdtest::EnsureApplication();
    ASSERT_EQ(rdgui::UseFallbackIconTheme(), QStringLiteral("breeze")) << "scripts/setup installs breeze-icon-theme";
    for (const char* name : {"view-refresh", "preferences-system", "media-playback-stop", "document-send",
                             "input-mouse", "network-connect", "camera-video", "video-display", "folder-remote",
                             "application-menu", "go-next", "go-previous", "mail-message-new", "draw-freehand",
                             "audio-input-microphone", "input-keyboard", "preferences-other", "document-edit"})
        for (const int size : {16, 22, 32, 64}) {
            const QIcon icon = rdgui::ThemeIcon(name);
            ASSERT_FALSE(icon.isNull()) << name;
            const QImage drawn = icon.pixmap(size, size).toImage();
            ASSERT_FALSE(drawn.isNull()) << name << " at " << size;
            EXPECT_GT(DrawnPixels(drawn), size / 2) << name << " at " << size << " draws nothing";
        }
    EXPECT_TRUE(rdgui::ThemeIcon("no-such-icon-anywhere").isNull());
    // Drawn in a colour of our own, an icon takes the theme's one-colour form where there is one.
    EXPECT_EQ(rdgui::SymbolicThemeIcon("preferences-system").name(), QStringLiteral("preferences-system-symbolic"));
    EXPECT_EQ(rdgui::SymbolicThemeIcon("draw-freehand").name(), QStringLiteral("draw-freehand"));
}

TEST(ThemeIconsTest, AThemeThePlatformNamesStays)
{
    rdtest::EnsureApplication();
    const QString before = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    EXPECT_EQ(rdgui::UseFallbackIconTheme(), QStringLiteral("Adwaita"));
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("Adwaita"));
    QIcon::setThemeName(before);
}

TEST(ThemeIconsTest, TheProgramsOwnIconIsBuiltIn)
{
    rdtest::EnsureApplication();
    const QImage icon = rdgui::ApplicationIcon().pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull());
    // The blue rondel: its edge is blue, its corners empty.
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
    const QColor edge = icon.pixelColor(icon.width() / 2, icon.height() / 20);
    EXPECT_GT(edge.blue(), edge.red() + 60) << edge.name().toStdString();
}

} // namespace
} // namespace themeiconstest
