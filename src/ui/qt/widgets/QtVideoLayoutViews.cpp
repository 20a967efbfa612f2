/*
 * Places the video widget's tiles and stacks its three parts. The docked view and the grid each
 * keep their tiles as guarded pointers and run place() whenever tiles, sizes or settings change,
 * skipping tiles that were deleted meanwhile. The grid takes its measurements and frames from
 * VideoGrid, and the layout view asks the grid for its height when it is resized. Tiles become
 * children of the view they are given to.
 */
#include "ui/qt/widgets/QtVideoLayoutViews.h"

#include <QResizeEvent>

#include <cmath>

namespace rdgui {

QtVideoDockedView::QtVideoDockedView(QWidget* parent) : QWidget(parent) {}

void QtVideoDockedView::setTiles(const std::vector<QWidget*>& tiles)
{
    m_tiles.assign(tiles.begin(), tiles.end());
    // Qt hides a widget when its parent changes; place() shows it again.
    for (QWidget* tile : tiles)
        tile->setParent(this);
    place();
}

void QtVideoDockedView::setVideoLayoutInfo(const VideoLayoutInfo& info)
{
    m_info = info;
    place();
    updateGeometry();
}

QSize QtVideoDockedView::sizeHint() const
{
    return {int(std::ceil(m_info.videoSize.width * float(m_info.numberOfColumns))),
            int(std::ceil(m_info.videoSize.height * float(m_info.numberOfRows)))};
}

// Every tile exactly the layout's size, row by row; tiles past the rows are not shown.
void QtVideoDockedView::place()
{
    // At least one column, so that the default or an empty layout cannot divide by zero.
    const uint32_t columns = std::max<uint32_t>(m_info.numberOfColumns, 1);
    const int w = int(std::lround(m_info.videoSize.width)), h = int(std::lround(m_info.videoSize.height));
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        // With three columns, tile 4 lands in row 1, column 1, at (w, h).
        const auto row = uint32_t(i / columns), column = uint32_t(i % columns);
        if (!m_tiles[i])
            continue;
        m_tiles[i]->setVisible(row < m_info.numberOfRows);
        m_tiles[i]->setGeometry(int(column) * w, int(row) * h, w, h);
    }
}

QtVideoGridView::QtVideoGridView(QWidget* parent) : QWidget(parent)
{
    // The fixed vertical policy with height-for-width makes a layout give the grid the height that
    // measure() finds for its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QtVideoGridView::setTiles(const std::vector<std::pair<QWidget*, VideoTileShape>>& tiles)
{
    // Hidden first, so that tiles missing from the new list do not stay on screen; those in it are
    // shown again below.
    for (const auto& [tile, shape] : m_tiles)
        if (tile)
            tile->hide();
    m_tiles.assign(tiles.begin(), tiles.end());
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        m_tiles[i].first->setParent(this);
        m_tiles[i].first->setVisible(i < kMaximumNumberOfItems);
    }
    // Cut only after the loop, which still has to take over and hide the surplus tiles. From here
    // on shapes() and place() see nine at most.
    if (m_tiles.size() > kMaximumNumberOfItems)
        m_tiles.resize(kMaximumNumberOfItems);
    place();
    updateGeometry();
}

void QtVideoGridView::setSingleVideoHeight(float height)
{
    m_rowHeight = height;
    place();
    updateGeometry();
}

std::vector<VideoTileShape> QtVideoGridView::shapes() const
{
    std::vector<VideoTileShape> shapes;
    for (const auto& [tile, shape] : m_tiles)
        shapes.push_back(shape);
    return shapes;
}

QSize QtVideoGridView::measure(int width) const
{
    // Deleted tiles still count with their shape, so the indices of frames and tiles keep
    // matching.
    const VideoSize size = VideoGrid::MeasureTiles(float(width), m_rowHeight, shapes()).size;
    return {int(std::ceil(size.width)), int(std::ceil(size.height))};
}

// Before the grid has a width it measures for three row heights, 465 at the default 155.
QSize QtVideoGridView::sizeHint() const { return measure(width() > 0 ? width() : 3 * int(m_rowHeight)); }

void QtVideoGridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// The arithmetic counts upward from the grid's bottom; the widget's rows run downward.
void QtVideoGridView::place()
{
    const auto frames = VideoGrid::LayOut({float(width()), float(height())}, m_rowHeight, shapes());
    for (size_t i = 0; i < frames.size(); ++i) {
        const VideoRect& f = frames[i];
        // In a grid 310 high, a frame at y 0 with height 155 goes to 310 - 155 = 155, the lower
        // row.
        if (m_tiles[i].first)
            m_tiles[i].first->setGeometry(int(f.x), height() - int(f.y + f.height), int(f.width), int(f.height));
    }
}

QtVideoLayoutView::QtVideoLayoutView(QWidget* buttonBar, QWidget* maximizedContent, QtVideoGridView* grid,
                                     QWidget* parent)
    : QWidget(parent), m_buttonBar(buttonBar), m_maximized(maximizedContent), m_grid(grid)
{
    // The layout view becomes the parent and so the owner of all three, none of which may be null.
    for (QWidget* child : {m_buttonBar, m_maximized, static_cast<QWidget*>(m_grid)})
        child->setParent(this);
}

// The button bar centred at the top, the grid at the bottom at its measured height, the maximised
// video between them.
void QtVideoLayoutView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize bar = m_buttonBar->sizeHint()
                         .expandedTo(m_buttonBar->minimumSize())
                         .boundedTo(m_buttonBar->maximumSize())
                         .boundedTo(size());
    m_buttonBar->setGeometry((width() - bar.width()) / 2, 0, bar.width(), bar.height());
    // The bar comes first, then the grid, and the maximised video gets the rest. With a height of
    // 600, a bar of 40 and a grid of 310 it gets 250; with a height of 200 the grid is cut to 160
    // and nothing is left for it.
    const int gridHeight = std::min(m_grid->measure(width()).height(), std::max(height() - bar.height(), 0));
    m_grid->setGeometry(0, height() - gridHeight, width(), gridHeight);
    // Only the vertical extent is set here; the x position and width stay as they were.
    m_maximized->setGeometry(m_maximized->x(), bar.height(), m_maximized->width(),
                             std::max(height() - gridHeight - bar.height(), 0));
}

} // namespace rdgui
