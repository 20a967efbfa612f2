/*
 * Turns widths, counts and aspect ratios into tile sizes, grids and frames, with plain arithmetic
 * that keeps no state between calls. For the docked side, LayoutInfo asks its algorithm for a tile
 * size, then for a grid, then whether that grid scrolls, and if so repeats the first two in a
 * narrower container. For the minimised grid, LayOut first has MeasureTiles find the row widths
 * and then walks the same tiles again to place them; both passes fit tiles through
 * ConstrainToAspectRatio.
 */
#include "ui/widgets/VideoLayout.h"

#include <algorithm>
#include <cmath>

namespace rdgui {

const VideoDockedLayout& VideoDockedLayout::Instance()
{
    static const VideoDockedLayout layout;
    return layout;
}

uint32_t VideoDockedLayout::Columns(uint32_t columnHint, uint32_t videos)
{
    // Without a hint, five videos give 2 columns and one gives 1; a hint of 3 gives 3 even for a
    // single video. The result is at least 1, which the divisions by it rely on.
    const uint32_t columns = columnHint != 0 ? columnHint : std::min<uint32_t>(videos, 2);
    return columns == 0 ? 1 : columns;
}

VideoSize VideoDockedLayout::OptimalVideoSize(VideoSize container, VideoSize, uint32_t columnHint, float, float,
                                              float aspectRatio, uint32_t videos) const
{
    const float width = container.width / float(Columns(columnHint, videos));
    // A layout without an aspect ratio yet has no height rather than an infinite one.
    return {width, aspectRatio > 0 ? width / aspectRatio : 0.0f};
}

VideoSize VideoDockedLayout::RowsAndColumns(VideoSize, VideoSize, uint32_t columnHint, uint32_t videos) const
{
    const uint32_t columns = Columns(columnHint, videos);
    // A partly filled last row counts: 5 videos in 2 columns give ceil(2.5) = 3 rows, and no
    // videos give 0.
    const auto rows = uint32_t(std::ceil(float(videos) / float(columns)));
    return {float(columns), float(rows)};
}

uint32_t VideoDockedLayout::MaximumNumberOfRows(VideoSize videoSize, VideoRect screenVisibleFrame)
{
    // A tile without height sets no limit, so NeedsScrolling stays false for it. The negated
    // comparison catches NaN too.
    if (!(videoSize.height > 0))
        return UINT32_MAX;
    // A screen 900 high allows 300; tiles 90 high then fit 3 times, so 7 videos in 2 columns,
    // which is 4 rows, need a scroller.
    const float rows = std::floor((screenVisibleFrame.height / 3.0f) / videoSize.height);
    return rows <= 0 ? 0 : uint32_t(rows);
}

bool VideoDockedLayout::NeedsScrolling(VideoSize videoSize, VideoSize, VideoRect screenVisibleFrame, uint32_t,
                                       uint32_t rows) const
{
    return MaximumNumberOfRows(videoSize, screenVisibleFrame) < rows;
}

VideoSize VideoLayout::Height(float width) const
{
    return {width, aspectRatio > 0 ? (width - 2 * inset) / aspectRatio + spacing : spacing};
}

VideoSize VideoLayout::MinimumVideoSize() const { return Height(minimumVideoWidth); }

VideoSize VideoLayout::MinimumVideoSizeWithScroller() const
{
    return Height(MinimumVideoSize().width - scrollerWidth * 0.5f);
}

VideoLayoutInfo VideoLayout::LayoutInfo(VideoSize container, uint32_t videos, VideoRect screenVisibleFrame) const
{
    if (!algorithm)
        return {};
    VideoSize size = algorithm->OptimalVideoSize(container, MinimumVideoSize(), forcedNumberOfColumns, inset, spacing,
                                                 aspectRatio, videos);
    VideoSize grid = algorithm->RowsAndColumns(size, container, forcedNumberOfColumns, videos);
    // The scroller takes its width from the tiles: 2 columns in 400 with a scroller of 16 shrink
    // from 200 to 192 each. The second result stands without another scrolling test.
    if (algorithm->NeedsScrolling(size, container, screenVisibleFrame, videos, uint32_t(grid.height))) {
        const VideoSize narrower{container.width - scrollerWidth, container.height};
        size = algorithm->OptimalVideoSize(narrower, MinimumVideoSizeWithScroller(), forcedNumberOfColumns, inset,
                                           spacing, aspectRatio, videos);
        grid = algorithm->RowsAndColumns(size, narrower, forcedNumberOfColumns, videos);
    }
    return {uint32_t(grid.width), uint32_t(grid.height), size};
}

VideoSize VideoTileShape::ConstrainToAspectRatio(VideoSize size) const
{
    float w = std::min(size.width, maximumVideoSize.width);
    float h = std::min(size.height, maximumVideoSize.height);
    const float insets = 2 * horizontalInset;
    // The width at which the picture fills the height. At ratio 4/3, inset 3 and spacing 27, a
    // size of 200 x 147 gives 120 * 4/3 + 6 = 166, so the tile is 166 x 147. With a width of only
    // 86 the height follows instead: 80 / (4/3) + 27 = 87.
    const float widest = (h - videoSpacing) * aspectRatio + insets;
    if (w < widest && aspectRatio > 0)
        return {w, (w - insets) / aspectRatio + videoSpacing};
    return {widest, h};
}

VideoGrid::Measure VideoGrid::MeasureTiles(float width, float rowHeight, const std::vector<VideoTileShape>& tiles)
{
    Measure measure;
    uint32_t row = 1;
    float x = 0;
    float widest = 0;
    for (const auto& tile : tiles) {
        const float w = tile.ConstrainToAspectRatio({width, rowHeight}).width;
        // Three tiles of 120 in a width of 300 make a first row of 240 and a second of 120.
        if (x + w > width) {
            ++row;
            x = w;
        } else {
            x += w;
        }
        widest = std::max(widest, x);
        measure.rowWidths[row] = x;
    }
    const auto rows = std::min<size_t>(measure.rowWidths.size(), kMaximumCountedRows);
    measure.size = {widest, rowHeight * float(rows)};
    return measure;
}

std::vector<VideoRect> VideoGrid::LayOut(VideoSize bounds, float rowHeight, const std::vector<VideoTileShape>& tiles)
{
    const Measure measure = MeasureTiles(bounds.width, rowHeight, tiles);
    const auto rowStart = [&](uint32_t row) {
        const auto found = measure.rowWidths.find(row);
        const float rowWidth = found == measure.rowWidths.end() ? 0.0f : found->second;
        // This is the right edge of a centred row: 300 of tiles in 400 begin at 350, and tiles of
        // 100 then have their left edges at 250, 150 and 50.
        return (bounds.width + rowWidth) / 2;
    };
    std::vector<VideoRect> frames;
    float y = bounds.height - rowHeight;
    float x = rowStart(1);
    uint32_t row = 1;
    for (const auto& tile : tiles) {
        const VideoSize s = tile.ConstrainToAspectRatio({bounds.width, rowHeight});
        if (x - s.width < 0) {
            ++row;
            y -= rowHeight;
            x = rowStart(row);
        }
        // Whole pixels that cover the exact rectangle.
        const float left = std::floor(x - s.width), bottom = std::floor(y);
        const VideoRect frame{left, bottom, std::ceil(x) - left, std::ceil(y + s.height) - bottom};
        frames.push_back(frame);
        // Going on from the rounded left edge makes neighbours in a row share a whole-pixel
        // border, without gap or overlap.
        x = frame.x;
    }
    return frames;
}

VideoSize UndockedMinimumWidgetSize(float buttonBarMinimumWidth, float headerHeight, bool expanded)
{
    // Three minimised videos of 155 and their margins.
    constexpr float kThreeVideos = 515;
    // A button bar of 600 and a header of 40 give 600 x 555 expanded and 600 x 40 collapsed.
    return {std::max(kThreeVideos, buttonBarMinimumWidth), headerHeight + (expanded ? kThreeVideos : 0.0f)};
}

} // namespace rdgui
