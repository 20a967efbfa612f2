#include "screen/CTileArrayDecoder.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "screen/CChunkReader.h"
#include "screen/CColorHash.h"
#include "screen/RunLengthCodes.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace rdshared {

// Named, so that the helpers cannot meet others of the same name in a unity batch.
namespace tilearraydecoder {

uint32_t* PixelRow(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return reinterpret_cast<uint32_t*>(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4);
}

uint32_t Convert16(uint32_t value)
{
    const uint32_t red = (value >> 10) & 0x1F, green = (value >> 5) & 0x1F, blue = value & 0x1F;
    return 0xFF000000u | (red << 3) << 16 | (green << 3) << 8 | (blue << 3);
}

// The B-byte colour value at p, unconverted.
uint32_t ReadValue(const uint8_t* p, uint32_t bytes)
{
    return bytes == 3 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 : uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t ToPixel(uint32_t value, uint32_t bytes)
{
    return bytes == 3 ? 0xFF000000u | (value & 0xFFFFFF) : Convert16(value & 0xFFFF);
}

TileFactory DecoderFactory()
{
    return [](const CRect& rect, unsigned short index, const std::shared_ptr<JpegHeaderCache>& headerCache) {
        return std::static_pointer_cast<CTile>(CreateTileDecoder(rect, index, headerCache));
    };
}

} // namespace tilearraydecoder

std::shared_ptr<CTileArrayDecoder> CTileArrayDecoder::Create(int32_t tileSize, int32_t width, int32_t height,
                                                             int32_t colorDepth, std::shared_ptr<CTileCache> tileCache,
                                                             std::shared_ptr<JpegHeaderCache> headerCache)
{
    if (!IsValidGrid(tileSize, width, height)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTileArrayDecoder::Create(): no grid for tile size %1% and screen %2% x %3%") %
                   tileSize % width % height);
        return nullptr;
    }
    return std::make_shared<CTileArrayDecoder>(tileSize, width, height, colorDepth, (width - 1) / tileSize + 1,
                                               (height - 1) / tileSize + 1, std::move(tileCache),
                                               std::move(headerCache));
}

CTileArrayDecoder::CTileArrayDecoder(int32_t tileSize, int32_t width, int32_t height, int32_t colorDepth,
                                     int32_t columns, int32_t rows, std::shared_ptr<CTileCache> tileCache,
                                     std::shared_ptr<JpegHeaderCache> headerCache)
    : CTileArray(tilearraydecoder::DecoderFactory(), tileSize, width, height, colorDepth == 32 ? 32 : 16, columns, rows,
                 std::move(tileCache), std::move(headerCache))
{
}

bool CTileArrayDecoder::ValidateScreenBuffer(const std::shared_ptr<CBitmapBuffer>& bitmap) const
{
    if (bitmap && bitmap->GetBitsPerPixel() == 32 && bitmap->GetData())
        return true;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CTileArrayDecoder::ValidateScreenBuffer(): invalid buffer bpp = %1%") %
                                          (bitmap ? bitmap->GetBitsPerPixel() : 0));
    return false;
}

CTileDecoder* CTileArrayDecoder::GetTileDecoder(unsigned short index) const
{
    // Every tile comes from DecoderFactory.
    return index < m_tiles.size() ? static_cast<CTileDecoder*>(m_tiles[index].get()) : nullptr;
}

uint32_t CTileArrayDecoder::ReadColor(const uint8_t* p) const
{
    return tilearraydecoder::ToPixel(tilearraydecoder::ReadValue(p, ColorBytes()), ColorBytes());
}

bool CTileArrayDecoder::TileInBitmap(const CRect& rect, const CBitmapBuffer& bitmap) const
{
    // The screen bitmap need not be as large as the partner's screen.
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           uint32_t(rect.right) <= bitmap.GetWidth() && uint32_t(rect.bottom) <= bitmap.GetHeight() &&
           uint64_t(uint32_t(rect.right)) * 4 <= bitmap.GetStride();
}

void CTileArrayDecoder::DecodeSolidTiles(const rdhelper::BCommand& command,
                                         const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect)
{
    std::vector<unsigned short> list;
    if (ReadDrawnTiles(10, command, bitmap, list))
        DrawSolidTiles(ReadTileData(command), list, bitmap, updateRect);
}

bool CTileArrayDecoder::ReadDrawnTiles(uint8_t encoding, const rdhelper::BCommand& command,
                                       const std::shared_ptr<CBitmapBuffer>& bitmap, std::vector<unsigned short>& list)
{
    if (!ValidateScreenBuffer(bitmap))
        return false;
    // Commands whose colours are wrong end before their list is read.
    const rdhelper::ByteArrayTuple colors = command.GetParam(28);
    if ((encoding == 10 && (colors.length != ColorBytes() || !colors.data)) ||
        (encoding == 11 && (colors.length != 2 * ColorBytes() || !colors.data)))
        return false;
    list = ReadTileList(command);
    return true;
}

CTileArrayDecoder::TileData CTileArrayDecoder::ReadTileData(const rdhelper::BCommand& command)
{
    return {command.GetParam(28), command.GetParam(29)};
}

void CTileArrayDecoder::DrawTiles(uint8_t encoding, const TileData& data, const std::vector<unsigned short>& list,
                                  const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const
{
    if (encoding == 10)
        DrawSolidTiles(data, list, bitmap, updateRect);
    else if (encoding == 11)
        DrawTwoColorTiles(data, list, bitmap, updateRect);
    else if (encoding == 12)
        DrawPaletteTiles(data, list, bitmap, updateRect);
    else if (encoding == 20) {
        // The planes of a tile are put together in memory of the call's own.
        ResizableBuffer scratch(uint32_t(m_tileSize) * uint32_t(m_tileSize) * 3 + uint32_t(m_tileSize) * 3);
        DrawPlanarTiles(data, list, bitmap, updateRect, scratch);
    }
}

void CTileArrayDecoder::DrawSolidTiles(const TileData& data, const std::vector<unsigned short>& list,
                                       const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const
{
    const uint32_t color = ReadColor(data.colors.data.get());
    for (const unsigned short index : list) {
        CTileDecoder* tile = GetTileDecoder(index);
        if (!tile || !TileInBitmap(tile->GetRect(), *bitmap))
            continue;
        tile->FillSolid(bitmap, color);
        updateRect.UnionRect(updateRect, tile->GetRect());
    }
}

void CTileArrayDecoder::DecodeTwoColorTiles(const rdhelper::BCommand& command,
                                            const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect)
{
    std::vector<unsigned short> list;
    if (ReadDrawnTiles(11, command, bitmap, list))
        DrawTwoColorTiles(ReadTileData(command), list, bitmap, updateRect);
}

void CTileArrayDecoder::DrawTwoColorTiles(const TileData& data, const std::vector<unsigned short>& list,
                                          const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const
{
    const rdhelper::ByteArrayTuple& colors = data.colors;
    const uint32_t bytes = ColorBytes();
    const uint32_t a = tilearraydecoder::ReadValue(colors.data.get(), bytes);
    const uint32_t colorA = tilearraydecoder::ToPixel(a, bytes);
    const uint32_t colorB =
        tilearraydecoder::ToPixel(a + tilearraydecoder::ReadValue(colors.data.get() + bytes, bytes), bytes);
    CChunkReader chunks(data.chunks);
    for (const unsigned short index : list) {
        if (chunks.NextChunk() == 0)
            return;
        CTileDecoder* tile = GetTileDecoder(index);
        if (!tile || !TileInBitmap(tile->GetRect(), *bitmap))
            continue;
        tile->FillTwoColors(bitmap, chunks.GetChunkData(), chunks.GetChunkLength(), colorA, colorB);
        updateRect.UnionRect(updateRect, tile->GetRect());
    }
}

void CTileArrayDecoder::DecodePaletteTiles(const rdhelper::BCommand& command,
                                           const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect)
{
    std::vector<unsigned short> list;
    if (ReadDrawnTiles(12, command, bitmap, list))
        DrawPaletteTiles(ReadTileData(command), list, bitmap, updateRect);
}

void CTileArrayDecoder::DrawPaletteTiles(const TileData& data, const std::vector<unsigned short>& list,
                                         const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const
{
    const rdhelper::ByteArrayTuple& colors = data.colors;
    const uint32_t bytes = ColorBytes();
    const uint32_t n = colors.data ? colors.length / bytes : 0;
    if (n == 0 || list.empty())
        return;
    // Neither code reaches an index above 255: further entries are never looked up.
    std::array<uint32_t, 256> palette;
    const uint32_t entries = std::min<uint32_t>(n, palette.size());
    uint32_t value = tilearraydecoder::ReadValue(colors.data.get(), bytes);
    palette[0] = tilearraydecoder::ToPixel(value, bytes);
    for (uint32_t k = 1; k < entries; ++k) {
        const uint32_t step = tilearraydecoder::ReadValue(colors.data.get() + size_t(k) * bytes, bytes);
        value = bytes == 3 ? palette[k - 1] + step : value + step;
        palette[k] = tilearraydecoder::ToPixel(value, bytes);
    }
    const bool markerCode = ClassifyColorCount(int32_t(std::min<uint32_t>(n, INT32_MAX))) == 4;

    std::vector<std::shared_ptr<CTile>> tiles;
    tiles.reserve(list.size());
    for (const unsigned short index : list)
        tiles.push_back(m_tiles[index]);
    CChunkReader chunks(data.chunks);
    for (const CRect& strip : GetTileStrips(tiles)) {
        if (chunks.NextChunk() == 0)
            return;
        if (!TileInBitmap(strip, *bitmap))
            continue;
        updateRect.UnionRect(updateRect, strip);
        const CRect last(strip.left, strip.top, strip.right - 1, strip.bottom - 1);
        if (markerCode)
            RunLengthDecodeMarker(last, *bitmap, chunks.GetChunkData(), chunks.GetChunkLength(), 1, 0, palette.data(),
                                  entries * 4, kMarkerPaletteIndexes, 1);
        else
            RunLengthDecode128(last, *bitmap, chunks.GetChunkData(), chunks.GetChunkLength(), 1, 0, palette.data(),
                               entries * 4);
    }
}

void CTileArrayDecoder::DecodeJpegTile(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                                       CRect& updateRect, rdhelper::LogRepeatLimiter* log)
{
    JpegTileJob job;
    if (!PrepareJpegTile(command, bitmap, log, job))
        return;
    DecodeJpegTile(job);
    FinishJpegTile(job, updateRect, log);
}

bool CTileArrayDecoder::PrepareJpegTile(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                                        rdhelper::LogRepeatLimiter* log, JpegTileJob& job)
{
    if (!ValidateScreenBuffer(bitmap))
        return false;
    const std::vector<unsigned short> list = ReadTileList(command);
    if (list.empty())
        return false;
    CTileDecoder* tile = GetTileDecoder(list.front());
    if (!tile || IsCoveredByVideo(tile->GetRect()) || !TileInBitmap(tile->GetRect(), *bitmap))
        return false;
    job.tile = tile;
    job.hadDecompressor = tile->HasJpegDecompressor();
    job.decode = tile->PrepareJpegPart(command, bitmap, log, job.part);
    return true;
}

void CTileArrayDecoder::DecodeJpegTile(JpegTileJob& job)
{
    if (job.decode)
        job.tile->DecodeJpegPart(job.part);
}

void CTileArrayDecoder::FinishJpegTile(const JpegTileJob& job, CRect& updateRect, rdhelper::LogRepeatLimiter* log)
{
    if (job.decode)
        CTileDecoder::FinishJpegPart(job.part, log);
    if (m_releaseWholeImageDecompressors && job.tile->HasJpegDecompressor() && BringsWholeImage(job.part)) {
        // Nothing of the image is left under way for a later command to go on with.
        job.tile->ReleaseJpegDecompressor();
        if (job.hadDecompressor)
            m_jpegTiles.erase(std::find(m_jpegTiles.begin(), m_jpegTiles.end(), job.tile->GetIndex()));
    } else if (!job.hadDecompressor && job.tile->HasJpegDecompressor()) {
        KeepJpegTile(job.tile->GetIndex());
    }
    updateRect.UnionRect(updateRect, job.tile->GetRect());
}

bool CTileArrayDecoder::BringsWholeImage(const CTileDecoder::JpegPart& part)
{
    // A header that starts the image and data that run to its end marker: the decompressor has
    // finished the image, or given it up on an error.
    const rdhelper::ByteArrayTuple& data = part.data;
    return part.readHeader && part.readMore && data.data && data.length >= 2 && data.data[data.length - 2] == 0xFF &&
           data.data[data.length - 1] == 0xD9;
}

size_t CTileArrayDecoder::JpegTileLimit() const
{
    const uint64_t tilePixels = uint64_t(m_tileSize) * uint64_t(m_tileSize);
    return size_t(std::min<uint64_t>(kMaxJpegTiles, std::max<uint64_t>(1, kMaxJpegTilePixels / tilePixels)));
}

size_t CTileArrayDecoder::GetJpegTileRoom() const
{
    const size_t limit = JpegTileLimit();
    return m_jpegTiles.size() < limit ? limit - m_jpegTiles.size() : 0;
}

void CTileArrayDecoder::KeepJpegTile(unsigned short index)
{
    m_jpegTiles.push_back(index);
    const size_t limit = JpegTileLimit();
    if (m_jpegTiles.size() <= limit)
        return;
    if (!m_jpegTileDropLogged) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTileArrayDecoder::DecodeJpegTile(): more than %1% tiles with a JPEG decompressor, "
                              L"the earliest ones are dropped (logged once)") %
                   limit);
        m_jpegTileDropLogged = true;
    }
    // Every index in the list has its decompressor: it was added when it got one.
    GetTileDecoder(m_jpegTiles.front())->ReleaseJpegDecompressor();
    m_jpegTiles.pop_front();
}

void CTileArrayDecoder::DecodeVideo(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                                    CRect& updateRect, bool currentDisplay, rdhelper::LogRepeatLimiter* log)
{
    if (!ValidateScreenBuffer(bitmap))
        return;
    const uint8_t status = command.GetParamU8(20).value;
    if (status != 0) {
        const bool concealment = command.GetParamBool(23).value;
        const uint32_t fragmentsPerFrame = command.GetParamU32(24).value;
        const uint32_t codec = command.GetParamU8(0).value;
        if ((!m_videoDecoder || m_videoDecoder->GetCodecType() != codec) && status != 4 && status != 6)
            m_videoDecoder = IVideoDecoder::Create(codec, uint32_t(m_width), uint32_t(m_height), concealment,
                                                   fragmentsPerFrame);
        if (currentDisplay) {
            m_videoState = status;
            if ((status == 2 || status == 5) && m_videoDecoder)
                m_videoDecoder->Reset();
            m_currentVideoRect = updateRect;
        } else {
            m_otherVideoRect = updateRect;
        }
        m_videoRect.IntersectRect(m_currentVideoRect, m_otherVideoRect);
        return;
    }
    if (!m_videoDecoder) {
        RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::DecodeVideo() before video status", rdhelper::LogLevel::Error,
                          L"CTileArrayDecoder::DecodeVideo() received video data before video status");
        return;
    }
    if (m_videoState == 4)
        return;
    // The video decoder draws only a rectangle that lies inside its frame and the bitmap.
    m_videoDecoder->Decode(bitmap, m_videoRect, command.GetParamByteBuffer(29), command.GetParamU32(21).value,
                           uint8_t(command.GetParamU8(22).value + 1));
    updateRect = m_videoRect;
}

void CTileArrayDecoder::StoreTilesInCache(const rdhelper::BCommand& command,
                                          const std::shared_ptr<CBitmapBuffer>& bitmap, rdhelper::LogRepeatLimiter* log)
{
    if (!ValidateScreenBuffer(bitmap))
        return;
    const std::vector<unsigned short> list = ReadTileList(command);
    const rdhelper::ByteArrayTuple keys = command.GetParam(30);
    if (keys.length / 4 != list.size() || (!keys.data && !list.empty())) {
        RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::StoreTilesInCache tiles don't match", rdhelper::LogLevel::Error,
                          L"CTileArrayDecoder::StoreTilesInCache tiles don't match");
        return;
    }
    if (!m_tileCache)
        return;
    uint32_t videoTiles = 0, refused = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const CTile* tile = m_tiles[list[k]].get();
        if (!tile)
            continue;
        if (IsCoveredByVideo(tile->GetRect()) && ++videoTiles <= kMaxLoggedTileFailures)
            RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::StoreTilesInCache video tile", rdhelper::LogLevel::Error,
                              L"CTileArrayDecoder::StoreTilesInCache tried to cache video tile.");
        const rdhelper::ByteArrayTuple rows = tile->GetTileData(*bitmap);
        if (rows.empty())
            continue;
        int32_t key;
        std::memcpy(&key, keys.data.get() + 4 * k, 4);
        if (!m_tileCache->StoreTile(key, tile->GetRect(), rows, refused < kMaxLoggedTileFailures))
            ++refused;
    }
    if (videoTiles > kMaxLoggedTileFailures)
        RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::StoreTilesInCache video tiles", rdhelper::LogLevel::Error,
                          boost::wformat(L"CTileArrayDecoder::StoreTilesInCache: %1% video tiles, only the first %2% "
                                         L"logged") %
                              videoTiles % kMaxLoggedTileFailures);
    if (refused > kMaxLoggedTileFailures)
        RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::StoreTilesInCache not stored", rdhelper::LogLevel::Error,
                          boost::wformat(L"CTileArrayDecoder::StoreTilesInCache: %1% tiles not stored, only the first "
                                         L"%2% logged") %
                              refused % kMaxLoggedTileFailures);
}

void CTileArrayDecoder::RestoreTilesFromCache(const rdhelper::BCommand& command,
                                              const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect,
                                              rdhelper::LogRepeatLimiter* log)
{
    if (!ValidateScreenBuffer(bitmap))
        return;
    const std::vector<unsigned short> list = ReadTileList(command);
    const rdhelper::ByteArrayTuple keys = command.GetParam(30);
    if (keys.length / 4 != list.size() || (!keys.data && !list.empty())) {
        RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::RestoreTilesFromCache tiles don't match", rdhelper::LogLevel::Error,
                          L"CTileArrayDecoder::RestoreTilesFromCache tiles don't match");
        return;
    }
    if (!m_tileCache)
        return;
    uint32_t failed = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const CTile* tile = m_tiles[list[k]].get();
        if (!tile || IsCoveredByVideo(tile->GetRect()) || !TileInBitmap(tile->GetRect(), *bitmap))
            continue;
        int32_t key;
        std::memcpy(&key, keys.data.get() + 4 * k, 4);
        if (!m_tileCache->RestoreTile(key, *tile, bitmap, failed < kMaxLoggedTileFailures))
            ++failed;
        updateRect.UnionRect(updateRect, tile->GetRect());
    }
    if (failed > kMaxLoggedTileFailures)
        RD_LOG_LIMITED_IF(log, L"CTileArrayDecoder::RestoreTilesFromCache not restored", rdhelper::LogLevel::Error,
                          boost::wformat(L"CTileArrayDecoder::RestoreTilesFromCache: %1% tiles not restored, only the "
                                         L"first %2% logged") %
                              failed % kMaxLoggedTileFailures);
}

void CTileArrayDecoder::DecodePlanarTiles(const rdhelper::BCommand& command,
                                          const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect)
{
    std::vector<unsigned short> list;
    if (!ReadDrawnTiles(20, command, bitmap, list))
        return;
    m_scratch.Reserve(uint32_t(m_tileSize) * uint32_t(m_tileSize) * 3, 50);
    DrawPlanarTiles(ReadTileData(command), list, bitmap, updateRect, m_scratch);
}

void CTileArrayDecoder::DrawPlanarTiles(const TileData& data, const std::vector<unsigned short>& list,
                                        const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect,
                                        ResizableBuffer& scratch) const
{
    CChunkReader chunks(data.chunks);
    for (const unsigned short index : list) {
        if (chunks.NextChunk() == 0)
            return;
        const CTile* tile = m_tiles[index].get();
        if (!tile || !TileInBitmap(tile->GetRect(), *bitmap))
            continue;
        if (m_colorDepth == 32)
            DecodePlanarTile32(tile->GetRect(), chunks.GetChunkData(), chunks.GetChunkLength(), *bitmap, scratch);
        else
            DecodePlanarTile16(tile->GetRect(), chunks.GetChunkData(), chunks.GetChunkLength(), *bitmap, scratch);
        updateRect.UnionRect(updateRect, tile->GetRect());
    }
}

void CTileArrayDecoder::DecodePlanarTile32(const CRect& rect, const uint8_t* data, uint32_t length,
                                           CBitmapBuffer& bitmap, ResizableBuffer& scratch) const
{
    const uint32_t w = uint32_t(rect.Width()), h = uint32_t(rect.Height());
    const uint32_t w2 = w + w % 2;
    const uint32_t half = w2 / 2;
    // An odd tile size needs one column more than T × T × 3 bytes.
    scratch.Reserve(3 * h * w2, 50);
    CBitmapBuffer planes(scratch.GetData(), w2, 3 * h, 8, w2);
    // A chunk that ends early leaves the tile as it was rather than showing the last tile's planes.
    if (!RunLengthDecodeMarker(CRect(0, 0, int32_t(w2) - 1, int32_t(3 * h) - 1), planes, data, length, 1, 0, nullptr, 0,
                               kMarkerPlanarNibbles, 1))
        return;
    const uint8_t* base = scratch.GetData();
    const size_t planeBytes = size_t(h) * half;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* p[6];
        for (uint32_t k = 0; k < 6; ++k)
            p[k] = base + k * planeBytes + size_t(y) * half;
        uint32_t* out = tilearraydecoder::PixelRow(bitmap, rect.left, rect.top + int32_t(y));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = x / 2;
            uint32_t component[3];
            if (x % 2 == 1) {
                for (uint32_t c = 0; c < 3; ++c)
                    component[c] = (p[c][i] & 0x0F) << 4 | (p[c + 3][i] & 0x0F);
            } else if (x + 1 < w) {
                for (uint32_t c = 0; c < 3; ++c)
                    component[c] = (p[c][i] & 0xF0) | p[c + 3][i] >> 4;
            } else {
                // The odd last pixel: high nibbles in the high halves, low nibbles in the low halves.
                for (uint32_t c = 0; c < 3; ++c)
                    component[c] = (p[c][i] & 0xF0) | (p[c + 3][i] & 0x0F);
            }
            out[x] = 0xFF000000u | component[2] << 16 | component[1] << 8 | component[0];
        }
    }
}

void CTileArrayDecoder::DecodePlanarTile16(const CRect& rect, const uint8_t* data, uint32_t length,
                                           CBitmapBuffer& bitmap, ResizableBuffer& scratch) const
{
    const uint32_t w = uint32_t(rect.Width()), h = uint32_t(rect.Height());
    scratch.Reserve(2 * w * h, 50);
    CBitmapBuffer values(scratch.GetData(), w, h, 16, 2 * w);
    if (!RunLengthDecodeMarker(CRect(0, 0, int32_t(w) - 1, int32_t(h) - 1), values, data, length, 1, 0, nullptr, 0,
                               kMarker16BitPixels, 2))
        return;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = scratch.GetData() + size_t(y) * 2 * w;
        uint32_t* out = tilearraydecoder::PixelRow(bitmap, rect.left, rect.top + int32_t(y));
        for (uint32_t x = 0; x < w; ++x)
            out[x] = tilearraydecoder::Convert16(uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8);
    }
}

bool CTileArrayDecoder::IsCoveredByVideo(const CRect& rect) const
{
    if (m_videoState == 0 || m_videoState == 4)
        return false;
    CRect meet;
    return meet.IntersectRect(rect, m_videoRect);
}

bool CTileArrayDecoder::HasLostVideoFrame() const { return m_videoDecoder && m_videoDecoder->IsFrameLost(); }

void CTileArrayDecoder::ClearLostVideoFrame()
{
    if (m_videoDecoder)
        m_videoDecoder->ClearFrameLost();
}

} // namespace rdshared
