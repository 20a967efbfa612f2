// The video widget's layout widgets: the docked collection places its tiles at the layout's one
// tile size in its columns and rows; the grid of minimised videos places them in centred rows from
// the right, reporting at most two rows as its height; the layout view stacks the button bar, the
// maximised video and the grid. The arithmetic is VideoLayout's; these only set geometries.
#pragma once

#include "ui/widgets/VideoLayout.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace rdgui {

class QtVideoDockedView : public QWidget {
    Q_OBJECT

public:
    explicit QtVideoDockedView(QWidget* parent = nullptr);

    void setTiles(const std::vector<QWidget*>& tiles);
    void setVideoLayoutInfo(const VideoLayoutInfo& info);
    const VideoLayoutInfo& videoLayoutInfo() const { return m_info; }
    QSize sizeHint() const override;

private:
    void place();

    // The tiles are their view's: one it deleted is left out until the next tiles come.
    std::vector<QPointer<QWidget>> m_tiles;
    VideoLayoutInfo m_info;
};

class QtVideoGridView : public QWidget {
    Q_OBJECT

public:
    static constexpr float kSingleVideoHeight = 155;
    static constexpr uint32_t kMaximumNumberOfItems = 9;

    explicit QtVideoGridView(QWidget* parent = nullptr);

    // Each tile with the shape its picture gives it; those past the maximum are hidden.
    void setTiles(const std::vector<std::pair<QWidget*, VideoTileShape>>& tiles);
    void setSingleVideoHeight(float height);
    // The grid's size for a width: the widest row, and at most two rows.
    QSize measure(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return measure(width).height(); }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<VideoTileShape> shapes() const;
    void place();

    // As the docked view's: a tile deleted by its view is left out.
    std::vector<std::pair<QPointer<QWidget>, VideoTileShape>> m_tiles;
    float m_rowHeight = kSingleVideoHeight;
};

class QtVideoLayoutView : public QWidget {
    Q_OBJECT

public:
    QtVideoLayoutView(QWidget* buttonBar, QWidget* maximizedContent, QtVideoGridView* grid, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_buttonBar;
    QWidget* m_maximized;
    QtVideoGridView* m_grid;
};

} // namespace rdgui
