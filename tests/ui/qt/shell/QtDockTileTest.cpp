// The badge in the window title: raised by chat messages, cleared again, after whatever title the
// window has, and harmless once the window has gone.
#include "ui/qt/TestApplication.h"
#include "ui/qt/shell/QtDockTile.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace qtdocktiletest {
namespace {

TEST(QtDockTile, TheBadgeFollowsTheTitleAndGoesAgain)
{
    rdtest::EnsureApplication();
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Rondelmark"));
    rdgui::QtDockTile tile(window.get());

    tile.SetBadgeLabel("3");
    rdgui::AppDelegateStatusItem::ChatMessageReceived(tile, false, true);
    EXPECT_EQ(tile.BadgeLabel(), "4");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rondelmark (4)"));
    rdgui::AppDelegateStatusItem::ClearBadge(tile);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rondelmark"));

    // A title the window gets meanwhile keeps the badge after it.
    window->setWindowTitle(QStringLiteral("Rondelmark Support"));
    tile.SetBadgeLabel("2");
    tile.SetBadgeLabel("3");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rondelmark Support (3)"));
    window->setWindowTitle(QStringLiteral("Other"));
    tile.SetBadgeLabel("");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Other"));

    window.reset();
    tile.SetBadgeLabel("1");
    tile.RequestUserAttention();
    EXPECT_EQ(tile.BadgeLabel(), "1");
}

} // namespace
} // namespace qtdocktiletest
