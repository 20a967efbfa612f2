// The geometry of the video widget's tiles, without the toolkit: the docked collection's tile size,
// columns and rows; the grid of minimised videos, laid out in centred rows from the right; a tile's
// fit to its picture's aspect ratio; and the undocked widget's least size. The Qt layout widgets
// only place their children where these say.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace rdgui {

struct VideoSize {
    float width = 0;
    float height = 0;
    bool operator==(const VideoSize&) const = default;
};

struct VideoRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const VideoRect&) const = default;
};

struct VideoLayoutInfo {
    uint32_t numberOfColumns = 0;
    uint32_t numberOfRows = 0;
    VideoSize videoSize;
    bool operator==(const VideoLayoutInfo&) const = default;
};

// The arithmetic a layout delegates to; one algorithm exists, the docked one.
class IVideoLayoutAlgorithm {
public:
    virtual ~IVideoLayoutAlgorithm() = default;
    virtual VideoSize OptimalVideoSize(VideoSize container, VideoSize minimum, uint32_t columnHint, float inset,
                                       float spacing, float aspectRatio, uint32_t videos) const = 0;
    // width = columns, height = rows, both whole numbers.
    virtual VideoSize RowsAndColumns(VideoSize videoSize, VideoSize container, uint32_t columnHint,
                                     uint32_t videos) const = 0;
    virtual bool NeedsScrolling(VideoSize videoSize, VideoSize container, VideoRect screenVisibleFrame, uint32_t videos,
                                uint32_t rows) const = 0;
};

// Two columns at most (or the hint), tiles as wide as the column; at most the rows that fit into a
// third of the screen before a scroller is needed.
class VideoDockedLayout : public IVideoLayoutAlgorithm {
public:
    static const VideoDockedLayout& Instance();

    VideoSize OptimalVideoSize(VideoSize container, VideoSize minimum, uint32_t columnHint, float inset, float spacing,
                               float aspectRatio, uint32_t videos) const override;
    VideoSize RowsAndColumns(VideoSize videoSize, VideoSize container, uint32_t columnHint,
                             uint32_t videos) const override;
    bool NeedsScrolling(VideoSize videoSize, VideoSize container, VideoRect screenVisibleFrame, uint32_t videos,
                        uint32_t rows) const override;
    static uint32_t MaximumNumberOfRows(VideoSize videoSize, VideoRect screenVisibleFrame);

private:
    // A hint of 0 means none; a count of 0 divides as 1.
    static uint32_t Columns(uint32_t columnHint, uint32_t videos);
};

// The docked collection's parameters; every field starts at zero.
class VideoLayout {
public:
    uint32_t forcedNumberOfRows = 0; // kept only; the layout never reads it
    uint32_t forcedNumberOfColumns = 0;
    float minimumVideoWidth = 0;
    float aspectRatio = 0;
    float inset = 0;
    float spacing = 0;
    // The toolkit's vertical scroller width; the Qt view fills it from its style.
    float scrollerWidth = 0;
    const IVideoLayoutAlgorithm* algorithm = nullptr;

    VideoSize MinimumVideoSize() const;
    VideoSize MinimumVideoSizeWithScroller() const;
    // Without an algorithm, an empty layout.
    VideoLayoutInfo LayoutInfo(VideoSize container, uint32_t videos, VideoRect screenVisibleFrame) const;

private:
    VideoSize Height(float width) const;
};

// A tile's size fitted to its picture: the size is first clamped to the tile's largest; then
// either the height follows the width or the width the height, whichever keeps inside the size.
struct VideoTileShape {
    float aspectRatio = 4.0f / 3.0f;
    float horizontalInset = 0; // on each side of the picture
    float videoSpacing = 0;    // below or above the picture
    VideoSize maximumVideoSize{1e9f, 1e9f};

    VideoSize ConstrainToAspectRatio(VideoSize size) const;
};

// The grid of minimised videos: tiles in rows of the grid's width, each row centred, the first
// tile at the right end of the top row and each further one left of the one before. The grid
// reports at most two rows as its own height; further rows lie below it.
class VideoGrid {
public:
    static constexpr uint32_t kMaximumCountedRows = 2;

    struct Measure {
        VideoSize size;
        // Row number (from 1) -> the width of that row's tiles.
        std::map<uint32_t, float> rowWidths;
    };

    static Measure MeasureTiles(float width, float rowHeight, const std::vector<VideoTileShape>& tiles);
    // The tiles' frames, with y growing upward from the grid's bottom (the top row at height - row),
    // in whole pixels.
    static std::vector<VideoRect> LayOut(VideoSize bounds, float rowHeight, const std::vector<VideoTileShape>& tiles);

    // At most `maximum` objects (0: no limit): first those that `keep` keeps, then cut.
    template <class T>
    static std::vector<T> Overflow(std::vector<T> objects, uint32_t maximum, const std::function<bool(const T&)>& keep)
    {
        if (maximum == 0 || objects.size() <= maximum)
            return objects;
        if (keep) {
            std::vector<T> kept;
            for (auto& object : objects)
                if (keep(object))
                    kept.push_back(std::move(object));
            objects = std::move(kept);
        }
        if (objects.size() > maximum)
            objects.resize(maximum);
        return objects;
    }
};

// The undocked widget's least size: room for three minimised videos beside the button bar's own
// least width; a collapsed one is only its header.
VideoSize UndockedMinimumWidgetSize(float buttonBarMinimumWidth, float headerHeight, bool expanded);

} // namespace rdgui
