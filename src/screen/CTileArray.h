// The partner's screen as a grid of square tiles, and the tile lists of tile-array screen updates
// (parameter 25: first index, u16; parameter 27: bit mask of the further tiles). Shared by the
// decoder of tile-array updates and by the recorder, which re-encodes tiles into the same format.
#pragma once

#include "screen/CRect.h"
#include "screen/CTile.h"
#include "screen/CTileCache.h"
#include "screen/JpegHeaderCache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

using TileFactory = std::function<std::shared_ptr<CTile>(const CRect& rectangle, unsigned short index,
                                                         const std::shared_ptr<JpegHeaderCache>& headerCache)>;

class CTileArray {
public:
    static constexpr int32_t kMaxTileSize = 256;
    // Tile indexes are 16-bit.
    static constexpr int64_t kMaxTileCount = 65536;

    // Whether tile size, width and height (all from the partner's display parameters) make a
    // grid: 1 ≤ T ≤ 256, W and H above 0, at most 65536 tiles.
    static bool IsValidGrid(int32_t tileSize, int32_t width, int32_t height);

    // Creates the columns × rows tiles row by row. Callers check IsValidGrid first; an invalid
    // grid is logged and has no tiles.
    CTileArray(const TileFactory& factory, int32_t tileSize, int32_t width, int32_t height, int32_t colorDepth,
               int32_t columns, int32_t rows, std::shared_ptr<CTileCache> tileCache,
               std::shared_ptr<JpegHeaderCache> headerCache);
    CTileArray(const CTileArray&) = delete;
    CTileArray& operator=(const CTileArray&) = delete;

    // Null for an index the grid has no tile for.
    std::shared_ptr<CTile> GetTile(unsigned short index) const;
    // The tiles of parameters 25 and 27, ascending. Empty when parameter 25 is missing or not
    // 2 bytes, and (logged) when the list names a tile beyond the grid: such an update is dropped
    // whole, since its chunks and keys would no longer line up with its tiles. Bits of parameter
    // 27 beyond 65535 further tiles are ignored.
    std::vector<unsigned short> ReadTileList(const rdhelper::BCommand& command);
    // The stream's limiter for the lines a partner's lists cause.
    void SetLogLimiter(std::shared_ptr<rdhelper::LogRepeatLimiter> log) { m_log = std::move(log); }
    bool HasRowChanged() const { return m_rowChanged; }
    // Runs of tiles, in list order, that lie in one grid row with consecutive indexes.
    std::vector<CRect> GetTileStrips(const std::vector<std::shared_ptr<CTile>>& tiles) const;
    // Parameter 25 = the first tile's index; parameter 27 = the bit mask of the others, only when
    // there are any. The tiles must be ascending; an empty list writes nothing.
    static void WriteTileList(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles);
    static void WriteTileList(rdhelper::BCommand& command, const std::vector<unsigned short>& indexes);

    int32_t GetTileSize() const { return m_tileSize; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetColorDepth() const { return m_colorDepth; }
    int32_t GetColumns() const { return m_columns; }
    int32_t GetRows() const { return m_rows; }
    size_t GetTileCount() const { return m_tiles.size(); }
    const std::shared_ptr<CTileCache>& GetTileCache() const { return m_tileCache; }

protected:
    std::vector<std::shared_ptr<CTile>> m_tiles;
    int32_t m_tileSize;
    int32_t m_width;
    int32_t m_height;
    int32_t m_colorDepth;
    int32_t m_columns;
    int32_t m_rows;
    std::shared_ptr<CTileCache> m_tileCache;
    int32_t m_lastFirstRow = -1;
    bool m_rowChanged = true;
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdshared
