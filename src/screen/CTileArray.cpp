#include "screen/CTileArray.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdshared {

bool CTileArray::IsValidGrid(int32_t tileSize, int32_t width, int32_t height)
{
    if (tileSize < 1 || tileSize > kMaxTileSize || width <= 0 || height <= 0)
        return false;
    const int64_t columns = (int64_t(width) - 1) / tileSize + 1;
    const int64_t rows = (int64_t(height) - 1) / tileSize + 1;
    return columns * rows <= kMaxTileCount;
}

CTileArray::CTileArray(const TileFactory& factory, int32_t tileSize, int32_t width, int32_t height,
                       int32_t colorDepth, int32_t columns, int32_t rows, std::shared_ptr<CTileCache> tileCache,
                       std::shared_ptr<JpegHeaderCache> headerCache)
    : m_tileSize(tileSize), m_width(width), m_height(height), m_colorDepth(colorDepth), m_columns(columns),
      m_rows(rows), m_tileCache(std::move(tileCache))
{
    // The grid comes from the partner's display parameters; a grid other than the one its sizes
    // make could put tiles outside the screen or beyond 16-bit indexes.
    if (!IsValidGrid(tileSize, width, height) || columns != (width - 1) / tileSize + 1 ||
        rows != (height - 1) / tileSize + 1 || !factory) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CTileArray: no grid of %1% x %2% tiles of %3% for %4% x %5%") %
                                              columns % rows % tileSize % width % height);
        m_columns = m_rows = 0;
        return;
    }
    m_tiles.reserve(size_t(columns) * size_t(rows));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const CRect rect(c * tileSize, r * tileSize, std::min((c + 1) * tileSize, width),
                             std::min((r + 1) * tileSize, height));
            m_tiles.push_back(factory(rect, static_cast<unsigned short>(r * columns + c), headerCache));
        }
}

std::shared_ptr<CTile> CTileArray::GetTile(unsigned short index) const
{
    return index < m_tiles.size() ? m_tiles[index] : nullptr;
}

std::vector<unsigned short> CTileArray::ReadTileList(const rdhelper::BCommand& command)
{
    std::vector<unsigned short> list;
    const auto first = command.GetParamU16(25);
    if (first.length != 2)
        return list;
    list.push_back(first.value);
    const rdhelper::ByteArrayTuple mask = command.GetParam(27);
    // Offsets 1 … 65535 name every other 16-bit index once; bits beyond would repeat the list.
    const uint32_t bytes = mask.data ? std::min<uint32_t>(mask.length, 8192) : 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint8_t bits = mask.data[i];
        if (bits == 0)
            continue;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t offset = 1 + 8 * i + j;
            if ((bits >> j & 1) && offset <= 0xFFFF)
                list.push_back(static_cast<unsigned short>((first.value + offset) & 0xFFFF));
        }
    }
    for (const unsigned short index : list)
        if (index >= m_tiles.size()) {
            RD_LOG_LIMITED_IF(m_log.get(), L"CTileArray::ReadTileList(): tile beyond the grid",
                              rdhelper::LogLevel::Error,
                              boost::wformat(L"CTileArray::ReadTileList(): tile %1% beyond the %2% tiles of the grid") %
                                  index % m_tiles.size());
            return {};
        }
    const int32_t firstRow = first.value / m_columns;
    m_rowChanged = firstRow != m_lastFirstRow;
    m_lastFirstRow = firstRow;
    return list;
}

std::vector<CRect> CTileArray::GetTileStrips(const std::vector<std::shared_ptr<CTile>>& tiles) const
{
    std::vector<CRect> strips;
    const CTile* previous = nullptr;
    for (const auto& tile : tiles) {
        if (!tile)
            continue;
        const unsigned short index = tile->GetIndex();
        if (previous && m_columns > 0 && index == previous->GetIndex() + 1 &&
            index / m_columns == previous->GetIndex() / m_columns) {
            strips.back().right = tile->GetRect().right;
            strips.back().bottom = tile->GetRect().bottom;
        } else {
            strips.push_back(tile->GetRect());
        }
        previous = tile.get();
    }
    return strips;
}

void CTileArray::WriteTileList(rdhelper::BCommand& command, const std::vector<unsigned short>& indexes)
{
    if (indexes.empty())
        return;
    const unsigned short first = indexes.front();
    command.SetParamU16(25, first);
    if (indexes.size() == 1)
        return;
    const uint32_t last = uint32_t(indexes.back() - first) & 0xFFFF;
    std::vector<uint8_t> mask((last - 1) / 8 + 1, 0);
    for (size_t k = 1; k < indexes.size(); ++k) {
        const uint32_t offset = (uint32_t(indexes[k] - first) & 0xFFFF) - 1;
        if (offset / 8 < mask.size())
            mask[offset / 8] |= uint8_t(1u << (offset % 8));
    }
    command.SetParam(27, mask.data(), int32_t(mask.size()));
}

void CTileArray::WriteTileList(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles)
{
    std::vector<unsigned short> indexes;
    indexes.reserve(tiles.size());
    for (const auto& tile : tiles)
        if (tile)
            indexes.push_back(tile->GetIndex());
    WriteTileList(command, indexes);
}

} // namespace rdshared
