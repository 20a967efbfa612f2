#include "session/CTileArraySessionRecorder.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/ScreenUpdateHelpers.h"
#include "session/CChunkWriter.h"
#include "session/CSimpleHash.h"
#include "session/JpegHeaderCache.h"
#include "session/RunLengthCodes.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdshared {

namespace ctilearraysessionrecorder {
namespace {

constexpr uint8_t kEncodingSolid = 10;
constexpr uint8_t kEncodingTwoColor = 11;
constexpr uint8_t kEncodingPalette = 12;
constexpr uint8_t kEncodingPlanar = 20;
constexpr uint8_t kParamPalette = 28;
constexpr uint8_t kParamChunks = 29;
constexpr uint8_t kParamJpegHeader = 17;
constexpr uint8_t kParamJpegHeaderKey = 18;
constexpr uint8_t kParamGeneration = 246;
constexpr uint32_t kPaletteOutputCapacity = 4096;

bool Inside(const CRect& rect, const CBitmapBuffer& bitmap)
{
    return bitmap.GetData() && rect.left >= 0 && rect.top >= 0 && !rect.IsRectEmpty() &&
           uint32_t(rect.right) <= bitmap.GetWidth() && uint32_t(rect.bottom) <= bitmap.GetHeight() &&
           uint64_t(uint32_t(rect.right)) * bitmap.GetBitsPerPixel() / 8 <= bitmap.GetStride();
}

// The command's parameters but one, sharing their bytes.
rdhelper::BCommand WithoutParam(const rdhelper::BCommand& command, uint8_t id)
{
    rdhelper::BCommand copy(command.GetType());
    for (uint32_t k = 0; k <= 0xFF; ++k)
        if (k != id && command.HasParam(uint8_t(k)))
            copy.SetParamBuffer(uint8_t(k), command.GetParam(uint8_t(k)));
    return copy;
}

TileFactory EncoderFactory(const std::shared_ptr<CColorHash>& colorHash)
{
    return [colorHash](const CRect& rect, unsigned short index, const std::shared_ptr<JpegHeaderCache>&) {
        return std::static_pointer_cast<CTile>(std::make_shared<CTileEncoder>(rect, index, colorHash));
    };
}

} // namespace
} // namespace ctilearraysessionrecorder

std::shared_ptr<CTileArraySessionRecorder> CTileArraySessionRecorder::Create(int32_t tileSize, int32_t width,
                                                                             int32_t height, int32_t colorDepth,
                                                                             std::shared_ptr<CTileCache> tileCache,
                                                                             std::shared_ptr<JpegHeaderCache> headerCache)
{
    if (!IsValidGrid(tileSize, width, height)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTileArraySessionRecorder::Create(): no grid for tile size %1% and screen %2% x %3%") %
                   tileSize % width % height);
        return nullptr;
    }
    return std::make_shared<CTileArraySessionRecorder>(tileSize, width, height, colorDepth,
                                                       (width - 1) / tileSize + 1, (height - 1) / tileSize + 1,
                                                       std::move(tileCache), std::move(headerCache));
}

CTileArraySessionRecorder::CTileArraySessionRecorder(int32_t tileSize, int32_t width, int32_t height,
                                                     int32_t colorDepth, int32_t columns, int32_t rows,
                                                     std::shared_ptr<CTileCache> tileCache,
                                                     std::shared_ptr<JpegHeaderCache> headerCache)
    : CTileArraySessionRecorder(tileSize, width, height, colorDepth, columns, rows, std::move(tileCache),
                                std::move(headerCache), std::make_shared<CColorHash>())
{
}

CTileArraySessionRecorder::CTileArraySessionRecorder(int32_t tileSize, int32_t width, int32_t height,
                                                     int32_t colorDepth, int32_t columns, int32_t rows,
                                                     std::shared_ptr<CTileCache> tileCache,
                                                     std::shared_ptr<JpegHeaderCache> headerCache,
                                                     std::shared_ptr<CColorHash> colorHash)
    : CTileArray(ctilearraysessionrecorder::EncoderFactory(colorHash), tileSize, width, height,
                 colorDepth == 32 ? 32 : 16, columns, rows, std::move(tileCache), headerCache),
      m_colorHash(std::move(colorHash)), m_headerCache(std::move(headerCache)),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CTileArraySessionRecorder"); }))
{
    if (m_colorDepth == 16 && !m_tiles.empty())
        m_copy16 = std::make_shared<CBitmapBuffer>(uint32_t(width), uint32_t(height), 16);
    SetJpegQuality(kDefaultJpegQuality);
}

CTileArraySessionRecorder::~CTileArraySessionRecorder() = default;

CTileEncoder* CTileArraySessionRecorder::GetTileEncoder(unsigned short index) const
{
    // Every tile comes from EncoderFactory.
    return index < m_tiles.size() ? static_cast<CTileEncoder*>(m_tiles[index].get()) : nullptr;
}

void CTileArraySessionRecorder::SetJpegQuality(uint32_t quality)
{
    m_jpegQuality = quality;
    for (const auto& tile : m_tiles)
        static_cast<CTileEncoder&>(*tile).compressor.quality = int32_t(std::min<uint32_t>(quality, 100));
}

void CTileArraySessionRecorder::EncodeTiles(const rdhelper::BCommand& trigger,
                                            const std::shared_ptr<CBitmapBuffer>& screen,
                                            std::vector<rdhelper::BCommand>& output)
{
    if (!screen || screen->GetBitsPerPixel() != 32 || !screen->GetData()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CTileArraySessionRecorder::EncodeTiles(): invalid screen bpp = %1%") %
                   (screen ? screen->GetBitsPerPixel() : 0));
        return;
    }
    if (m_copy16 && !m_copy16->GetData()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CTileArraySessionRecorder::EncodeTiles(): no 16-bit copy of the screen");
        return;
    }
    const std::vector<unsigned short> list = ReadTileList(trigger);
    const auto generation = trigger.GetParamU32(ctilearraysessionrecorder::kParamGeneration);
    for (const unsigned short index : list) {
        CTileEncoder* encoder = GetTileEncoder(index);
        if (!encoder || !ctilearraysessionrecorder::Inside(encoder->GetRect(), *screen))
            continue;
        const std::vector<std::shared_ptr<CTile>> tiles{m_tiles[index]};
        const CBitmapBuffer* source = screen.get();
        if (m_copy16) {
            if (!rdgui::ConvertBitmapDepth(*screen, *m_copy16, encoder->GetRect()))
                continue;
            source = m_copy16.get();
        }
        encoder->ChooseTileKind(*source);
        // The whole tile in one command, at the last stage of the progression.
        encoder->region = encoder->GetRect();
        encoder->state = CTileEncoder::kStateStart;
        encoder->passIndex = CTileEncoder::kLastPass;

        rdhelper::BCommand command(2, 4);
        if (generation.length == 4)
            command.SetParamU32(ctilearraysessionrecorder::kParamGeneration, generation.value);
        switch (encoder->kind) {
        case 1:
            EncodeSolidTiles(command, tiles, *m_colorHash);
            break;
        case 2:
            EncodeTwoColorTiles(command, tiles, *source, *m_colorHash);
            break;
        case 3:
        case 4:
            EncodePaletteTiles(command, tiles, *source, *m_colorHash);
            break;
        case 5:
            if (m_jpegQuality >= 100) {
                EncodePlanarTiles(command, tiles, *source);
            } else {
                command = encoder->CreateUpdateProgressiveJpeg(*source);
                if (command.GetType() == 0)
                    continue;
                AddJpegHeader(command);
            }
            break;
        default:
            continue;
        }
        output.push_back(std::move(command));
    }
}

void CTileArraySessionRecorder::MakeHeaderKnown(uint32_t key)
{
    // The keys come with the recorded stream; the set must not grow with every new one.
    if (m_knownHeaders.size() >= kMaxKnownHeaders)
        m_knownHeaders.clear();
    m_knownHeaders.insert(key);
}

void CTileArraySessionRecorder::AddJpegHeader(rdhelper::BCommand& command)
{
    const auto key = command.GetParamU32(ctilearraysessionrecorder::kParamJpegHeaderKey);
    const uint32_t headerKey = key.length == 4 ? key.value : 0;
    const rdhelper::ByteArrayTuple header = command.GetParam(ctilearraysessionrecorder::kParamJpegHeader);
    if (headerKey != 0 && !IsJpegHeaderKnown(headerKey)) {
        MakeHeaderKnown(headerKey);
        if (!header.empty())
            return;
        const rdhelper::ByteArrayTuple cached = m_headerCache ? m_headerCache->Get(headerKey) : rdhelper::ByteArrayTuple();
        if (cached.empty() || !cached.data) {
            RD_LOG_LIMITED(*m_logLimiter, L"JPEG Header not found", rdhelper::LogLevel::Error,
                           L"CTileArraySessionRecorder: JPEG Header not found!");
            return;
        }
        command = ctilearraysessionrecorder::WithoutParam(command, ctilearraysessionrecorder::kParamJpegHeaderKey);
        command.SetParamBuffer(ctilearraysessionrecorder::kParamJpegHeader, cached);
        return;
    }
    if (!header.empty() && header.data)
        MakeHeaderKnown(JpegHeaderCache::ComputeKey(header.data.get(), header.length));
}

void CTileArraySessionRecorder::EncodeSolidTiles(rdhelper::BCommand& command,
                                                 const std::vector<std::shared_ptr<CTile>>& tiles, CColorHash& hash)
{
    command.SetParamU8(0, ctilearraysessionrecorder::kEncodingSolid);
    WriteTileList(command, tiles);
    command.SetParamBuffer(ctilearraysessionrecorder::kParamPalette, hash.BuildPalette(uint32_t(m_colorDepth)));
}

void CTileArraySessionRecorder::EncodeTwoColorTiles(rdhelper::BCommand& command,
                                                    const std::vector<std::shared_ptr<CTile>>& tiles,
                                                    const CBitmapBuffer& bitmap, CColorHash& hash)
{
    command.SetParamU8(0, ctilearraysessionrecorder::kEncodingTwoColor);
    WriteTileList(command, tiles);
    const rdhelper::ByteArrayTuple palette = hash.BuildPalette(uint32_t(m_colorDepth));
    command.SetParamBuffer(ctilearraysessionrecorder::kParamPalette, palette);
    if (palette.empty() || !palette.data)
        return;
    // The mask marks colour A, the palette's first (smallest) colour.
    const uint8_t* p = palette.data.get();
    const uint32_t colorA = m_colorDepth == 32 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                               : uint32_t(p[0]) | uint32_t(p[1]) << 8;
    m_output.Reserve(ctilearraysessionrecorder::kPaletteOutputCapacity, 0);
    CChunkWriter chunks(m_output);
    for (const auto& tile : tiles) {
        chunks.BeginChunk(1);
        static_cast<const CTileEncoder&>(*tile).BuildMask(bitmap, m_output, colorA);
        chunks.EndChunk();
    }
    command.SetParam(ctilearraysessionrecorder::kParamChunks, chunks.GetData(), int32_t(chunks.GetLength()));
}

void CTileArraySessionRecorder::EncodePaletteTiles(rdhelper::BCommand& command,
                                                   const std::vector<std::shared_ptr<CTile>>& tiles,
                                                   const CBitmapBuffer& bitmap, CColorHash& hash)
{
    command.SetParamU8(0, ctilearraysessionrecorder::kEncodingPalette);
    WriteTileList(command, tiles);
    // Renumbers the colours to their palette positions, which the codes below then write.
    command.SetParamBuffer(ctilearraysessionrecorder::kParamPalette, hash.BuildPalette(uint32_t(m_colorDepth)));
    const bool code128 = ClassifyColorCount(hash.GetCount()) == 3;
    m_output.Reserve(ctilearraysessionrecorder::kPaletteOutputCapacity, 0);
    CChunkWriter chunks(m_output);
    for (const CRect& strip : GetTileStrips(tiles)) {
        chunks.BeginChunk(1);
        if (code128)
            RunLengthEncode128(strip, bitmap, m_output, 1, 0, hash);
        else
            RunLengthEncodeMarker(strip, bitmap, m_output, 1, 0, hash, kMarkerPaletteIndexes);
        chunks.EndChunk();
    }
    command.SetParam(ctilearraysessionrecorder::kParamChunks, chunks.GetData(), int32_t(chunks.GetLength()));
}

void CTileArraySessionRecorder::EncodePlanarTiles(rdhelper::BCommand& command,
                                                  const std::vector<std::shared_ptr<CTile>>& tiles,
                                                  const CBitmapBuffer& bitmap)
{
    command.SetParamU8(0, ctilearraysessionrecorder::kEncodingPlanar);
    WriteTileList(command, tiles);
    const uint32_t tileBytes = uint32_t(m_tileSize) * uint32_t(m_tileSize);
    m_output.Reserve(tileBytes * 6 * std::max<uint32_t>(uint32_t(tiles.size()), 1), 0);
    CChunkWriter chunks(m_output);
    for (const auto& tile : tiles) {
        chunks.BeginChunk(1);
        if (m_colorDepth == 32)
            WritePlanarTile32(tile->GetRect(), bitmap);
        else
            RunLengthEncodeMarker(tile->GetRect(), bitmap, m_output, 1, 0, static_cast<const CSimpleHash*>(nullptr),
                                  kMarker16BitPixels);
        chunks.EndChunk();
    }
    command.SetParam(ctilearraysessionrecorder::kParamChunks, chunks.GetData(), int32_t(chunks.GetLength()));
}

// Six planes of nibbles, each h rows of W2 / 2 bytes: planes 0 … 2 the high nibbles of blue, green
// and red, planes 3 … 5 their low nibbles; each byte holds a pair of neighbouring pixels.
void CTileArraySessionRecorder::WritePlanarTile32(const CRect& rect, const CBitmapBuffer& bitmap)
{
    if (!ctilearraysessionrecorder::Inside(rect, bitmap) || bitmap.GetBitsPerPixel() != 32)
        return;
    const uint32_t w = uint32_t(rect.Width()), h = uint32_t(rect.Height());
    const uint32_t w2 = w + w % 2;
    const uint32_t half = w2 / 2;
    m_scratch.Reserve(std::max(uint32_t(m_tileSize) * uint32_t(m_tileSize) * 3, 3 * h * w2), 0);
    uint8_t* planes = m_scratch.GetData();
    const size_t planeBytes = size_t(h) * half;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.GetData() + size_t(rect.top + int32_t(y)) * bitmap.GetStride() + size_t(rect.left) * 4;
        for (uint32_t i = 0; i < half; ++i) {
            const uint8_t* first = row + size_t(2 * i) * 4;
            const bool pair = 2 * i + 1 < w;
            for (uint32_t c = 0; c < 3; ++c) {
                uint8_t* high = planes + c * planeBytes + size_t(y) * half + i;
                uint8_t* low = planes + (c + 3) * planeBytes + size_t(y) * half + i;
                if (pair) {
                    const uint8_t second = first[4 + c];
                    *high = uint8_t((first[c] & 0xF0) | second >> 4);
                    *low = uint8_t((first[c] & 0x0F) << 4 | (second & 0x0F));
                } else {
                    *high = uint8_t(first[c] & 0xF0);
                    *low = uint8_t(first[c] & 0x0F);
                }
            }
        }
    }
    const CBitmapBuffer planeBitmap(planes, w2, 3 * h, 8, w2);
    RunLengthEncodeMarker(CRect(0, 0, int32_t(w2), int32_t(3 * h)), planeBitmap, m_output, 1, 0,
                          static_cast<const CSimpleHash*>(nullptr), kMarkerPlanarNibbles);
}

} // namespace rdshared
