/*
 * Encodes listed tiles of a 32-bit screen bitmap into commands, at most one command per listed
 * tile, appended to the caller's output. EncodeTiles lets a tile's encoder choose a kind from the
 * pixels, then builds a JPEG, planar or simple tile command from them. With a 16-bit colour depth
 * the tile is first reduced into m_copy16, and that copy is encoded instead of the screen. JPEG
 * commands also pass through AddJpegHeader, which puts a cached header into the first command that
 * names an unknown key. The colour hash and the set of known header keys live on from call to
 * call, so what a command holds can depend on those before it.
 */
#include "screen/CTileArraySessionRecorder.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/PixelDepthConversion.h"
#include "screen/JpegHeaderCache.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdshared {

namespace ctilearraysessionrecorder {
namespace {

constexpr uint8_t kParamJpegHeader = 17;
constexpr uint8_t kParamJpegHeaderKey = 18;
constexpr uint8_t kParamGeneration = 246;

// The order matters: left and top at or above zero in a non-empty rectangle make right and bottom
// positive, so the casts to unsigned keep their values. The product is taken in 64 bits and
// compared with the stride: a right edge of 1920 at 32 bits needs 1920 * 32 / 8 = 7680 bytes per
// row.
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
    // The counter is wider than the id, since a uint8_t would wrap from 255 to 0 and the loop
    // would never end.
    for (uint32_t k = 0; k <= 0xFF; ++k)
        if (k != id && command.HasParam(uint8_t(k)))
            copy.SetParamBuffer(uint8_t(k), command.GetParam(uint8_t(k)));
    return copy;
}

// The lambda holds its own reference to the hash, so all tiles of the grid share one. It ignores
// the header cache it is offered. GetTileEncoder and SetJpegQuality cast without a check and rely
// on this factory making nothing but CTileEncoder objects.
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
    // Columns and rows are rounded up so that a partial tile at the edge counts. Width 1920 with
    // tiles of 64 gives 1919 / 64 + 1 = 30 columns; height 1080 gives 1079 / 64 + 1 = 17 rows, the
    // last one 56 pixels high.
    return std::make_shared<CTileArraySessionRecorder>(tileSize, width, height, colorDepth,
                                                       (width - 1) / tileSize + 1, (height - 1) / tileSize + 1,
                                                       std::move(tileCache), std::move(headerCache));
}

// The base class is built before any member, and its factory already needs the colour hash. The
// hash is therefore made here and handed on as an argument.
CTileArraySessionRecorder::CTileArraySessionRecorder(int32_t tileSize, int32_t width, int32_t height,
                                                     int32_t colorDepth, int32_t columns, int32_t rows,
                                                     std::shared_ptr<CTileCache> tileCache,
                                                     std::shared_ptr<JpegHeaderCache> headerCache)
    : CTileArraySessionRecorder(tileSize, width, height, colorDepth, columns, rows, std::move(tileCache),
                                std::move(headerCache), std::make_shared<CColorHash>())
{
}

// The base takes copies of the hash and the header cache, and only afterwards are the arguments
// moved into the members. A move in the base initializer would leave m_headerCache null.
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
    // The copy covers the whole screen, so a tile's rectangle is valid in both bitmaps without
    // shifting. It stays null for 32 bits, and EncodeTiles takes its presence as the sign to
    // reduce pixels.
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
    // The value is kept unclamped while the compressors get at most 100. With 150, they hold 100
    // and EncodeTiles takes the planar path, as it does from 100 upwards. The constructor calls
    // this once the base has made the tiles.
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
    // Checked once ahead of the loop: without pixels in the copy no tile could be reduced, so the
    // whole call gives up and leaves the output untouched.
    if (m_copy16 && !m_copy16->GetData()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CTileArraySessionRecorder::EncodeTiles(): no 16-bit copy of the screen");
        return;
    }
    const std::vector<unsigned short> list = ReadTileList(trigger);
    const auto generation = trigger.GetParamU32(ctilearraysessionrecorder::kParamGeneration);
    for (const unsigned short index : list) {
        CTileEncoder* encoder = GetTileEncoder(index);
        // An index outside the grid gives no encoder. The rectangle is tested against this screen
        // because the grid was sized at construction and the bitmap passed in may be smaller. Such
        // a tile is skipped and the rest of the list goes on.
        if (!encoder || !ctilearraysessionrecorder::Inside(encoder->GetRect(), *screen))
            continue;
        // The coder takes lists of tiles; a list of one keeps each tile in a command of its own.
        const std::vector<std::shared_ptr<CTile>> tiles{m_tiles[index]};
        const CBitmapBuffer* source = screen.get();
        if (m_copy16) {
            // Just this tile's area is refreshed; the rest of the copy may be stale from earlier
            // calls, so nothing outside the rectangle may be read from it.
            if (!rdgui::ReduceBitmapRect(*screen, *m_copy16, encoder->GetRect()))
                continue;
            source = m_copy16.get();
        }
        // The choice is made on the same pixels that are encoded below, after any reduction to 16
        // bits, and must come before kind is read.
        encoder->ChooseTileKind(*source);
        // The whole tile in one command, at the last stage of the progression.
        encoder->region = encoder->GetRect();
        // Set anew for each tile, so that an encoder used in an earlier call does not carry on
        // from where it stood.
        encoder->state = CTileEncoder::kStateStart;
        encoder->passIndex = CTileEncoder::kLastPass;

        rdhelper::BCommand command(2, 4);
        if (generation.length == 4)
            command.SetParamU32(ctilearraysessionrecorder::kParamGeneration, generation.value);
        if (encoder->kind == 5) {
            // Kind 5 goes out as planar data from quality 100 on and as JPEG below that.
            if (m_jpegQuality >= 100) {
                EncodePlanarTiles(command, tiles, *source);
            } else {
                command = encoder->CreateUpdateProgressiveJpeg(*source);
                // Type 0 means that no command was made, so the tile adds nothing to the output.
                if (command.GetType() == 0)
                    continue;
                AddJpegHeader(command);
            }
        } else if (!m_coder.EncodeSimpleTile(command, tiles.front(), encoder->kind, *source, *m_colorHash)) {
            continue;
        }
        output.push_back(std::move(command));
    }
}

// Emptying the whole set costs no more than repetition: a key that was known before counts as new
// again, and AddJpegHeader looks its header up in the cache once more.
void CTileArraySessionRecorder::MakeHeaderKnown(uint32_t key)
{
    // The keys come with the recorded stream; the set must not grow with every new one.
    if (m_knownHeaders.size() >= kMaxKnownHeaders)
        m_knownHeaders.clear();
    m_knownHeaders.insert(key);
}

// A command naming an unknown key keeps its own header if it has one, otherwise it gets the cached
// one in place of the key. A command naming a known key goes out unchanged. For example, two tiles
// in a row naming key 7 without a header: the first leaves with the cached header, the second with
// just the key.
void CTileArraySessionRecorder::AddJpegHeader(rdhelper::BCommand& command)
{
    const auto key = command.GetParamU32(ctilearraysessionrecorder::kParamJpegHeaderKey);
    // Zero stands for "no key", which also covers a parameter that is not four bytes long.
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
        // The command is rebuilt without the key first, then given the header bytes.
        command = ctilearraysessionrecorder::WithoutParam(command, ctilearraysessionrecorder::kParamJpegHeaderKey);
        command.SetParamBuffer(ctilearraysessionrecorder::kParamJpegHeader, cached);
        return;
    }
    // Reached without a key or with a known one. The header is recorded under the key computed
    // from its bytes, so a later command naming that key is left as it is.
    if (!header.empty() && header.data)
        MakeHeaderKnown(JpegHeaderCache::ComputeKey(header.data.get(), header.length));
}

// This method and the three after it forward to m_coder. The hash used is the caller's argument,
// not m_colorHash.
void CTileArraySessionRecorder::EncodeSolidTiles(rdhelper::BCommand& command,
                                                 const std::vector<std::shared_ptr<CTile>>& tiles, CColorHash& hash)
{
    m_coder.EncodeSolidTiles(command, tiles, hash);
}

void CTileArraySessionRecorder::EncodeTwoColorTiles(rdhelper::BCommand& command,
                                                    const std::vector<std::shared_ptr<CTile>>& tiles,
                                                    const CBitmapBuffer& bitmap, CColorHash& hash)
{
    m_coder.EncodeTwoColorTiles(command, tiles, bitmap, hash);
}

void CTileArraySessionRecorder::EncodePaletteTiles(rdhelper::BCommand& command,
                                                   const std::vector<std::shared_ptr<CTile>>& tiles,
                                                   const CBitmapBuffer& bitmap, CColorHash& hash)
{
    m_coder.EncodePaletteTiles(command, tiles, bitmap, hash);
}

void CTileArraySessionRecorder::EncodePlanarTiles(rdhelper::BCommand& command,
                                                  const std::vector<std::shared_ptr<CTile>>& tiles,
                                                  const CBitmapBuffer& bitmap)
{
    m_coder.EncodePlanarTiles(command, tiles, bitmap);
}

} // namespace rdshared
