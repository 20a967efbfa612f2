/*
 * Checks by exact geometry how three video views place their children: tiles of one given size in
 * rows and columns, tiles wrapped into centred rows from the right, and a stack of bar, large
 * video and grid. Each test hands over the child widgets first, then sets a layout or a size, and
 * reads the children's positions last.
 */
#include "ui/qt/widgets/QtVideoLayoutViews.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace rdgui {
namespace {

TEST(QtVideoLayoutViewsTest, TheDockedViewGivesEveryTileTheLayoutsSize)
{
    QtVideoDockedView docked;
    std::vector<QWidget*> tiles;
    for (int i = 0; i < 5; ++i)
        tiles.push_back(new QLabel(QStringLiteral("A partner's video.")));
    docked.setTiles(tiles);
    // Tile i sits at (i % 2 * 200, i / 2 * 150): tile 3 lands at (200, 150), and tile 4 would need
    // a third row.
    docked.setVideoLayoutInfo({2, 2, {200, 150}});
    EXPECT_EQ(docked.sizeHint(), QSize(400, 300));
    EXPECT_EQ(tiles[0]->geometry(), QRect(0, 0, 200, 150));
    EXPECT_EQ(tiles[1]->geometry(), QRect(200, 0, 200, 150));
    EXPECT_EQ(tiles[3]->geometry(), QRect(200, 150, 200, 150));
    EXPECT_FALSE(tiles[4]->isVisibleTo(&docked)) << "a tile past the rows";
}

TEST(QtVideoLayoutViewsTest, TheGridCentresItsRowsFromTheRightAndCountsTwo)
{
    QtVideoGridView grid;
    grid.setSingleVideoHeight(100);
    std::vector<std::pair<QWidget*, VideoTileShape>> tiles;
    for (int i = 0; i < 11; ++i)
        tiles.emplace_back(new QLabel(QStringLiteral("A partner's video.")), VideoTileShape{1, 0, 0, {1000, 1000}});
    grid.setTiles(tiles);
    EXPECT_FALSE(tiles[9].first->isVisibleTo(&grid)) << "more than nine tiles";
    // Two tiles of 100 fit into 250 and leave 25 on either side. Nine tiles make five rows, yet
    // the height counts two, 2 * 100.
    EXPECT_EQ(grid.measure(250), QSize(200, 200));
    grid.resize(250, 200);
    grid.show();
    // The first tile at the right end of the top row, the next to its left, the third below.
    EXPECT_EQ(tiles[0].first->geometry(), QRect(125, 0, 100, 100));
    EXPECT_EQ(tiles[1].first->geometry(), QRect(25, 0, 100, 100));
    EXPECT_EQ(tiles[2].first->geometry(), QRect(125, 100, 100, 100));
    // The fifth row's tile lies below the two the grid counts.
    EXPECT_GE(tiles[8].first->geometry().top(), 200);
}

TEST(QtVideoLayoutViewsTest, TheLayoutViewStacksBarVideoAndGrid)
{
    auto* bar = new QPushButton(QStringLiteral("Invite a partner."));
    bar->setFixedSize(120, 30);
    auto* maximized = new QLabel(QStringLiteral("The large video."));
    maximized->setGeometry(0, 0, 400, 10);
    auto* grid = new QtVideoGridView;
    grid->setSingleVideoHeight(100);
    grid->setTiles({{new QLabel(QStringLiteral("A partner's video.")), VideoTileShape{1, 0, 0, {1000, 1000}}}});
    QtVideoLayoutView view(bar, maximized, grid);
    view.resize(400, 500);
    view.show();
    // The bar is centred at (400 - 120) / 2 = 140. The large video gets the height left over, 500
    // - 30 - 100 = 370.
    EXPECT_EQ(bar->geometry(), QRect(140, 0, 120, 30));
    EXPECT_EQ(grid->geometry(), QRect(0, 400, 400, 100));
    EXPECT_EQ(maximized->geometry(), QRect(0, 30, 400, 370));
}

} // namespace
} // namespace rdgui
