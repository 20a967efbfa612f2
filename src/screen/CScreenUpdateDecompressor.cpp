/*
 * Turns update commands into pixels of a bitmap and tells the owner, through the invalidate
 * callback, which area to redraw. DecompressScreenUpdate answers acknowledge requests, settles the
 * payload with the update cache and picks a decoder by encoding number. With a thread pool, tile
 * encodings 11, 12, 13 and 20 are queued in m_pendingTiles and drawn on other threads, while their
 * completion, marks and reports stay on the calling thread, in queue order. Whatever may touch the
 * same pixels, the caches, the grid or the pool has to complete the queue first.
 */
#include "screen/CScreenUpdateDecompressor.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "screen/BitmapHelper.h"
#include "screen/CJPEGDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/CacheControlCommand.h"
#include "screen/RectParam.h"
#include "screen/RunLengthCodes.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rdshared {

using rdhelper::BCommand;

namespace {

// Cut to 32 bits, so times are compared by unsigned subtraction, which survives the wrap: from
// 0xFFFFFFF0 to 0x10 is 0x20, 32 ms.
uint32_t NowMs() { return uint32_t(rdhelper::GetMonotonicMilliseconds()); }

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Right and bottom taken as the last column and row, as the pixel decoders read them.
bool InsideInclusive(const CBitmapBuffer& bitmap, const CRect& rect)
{
    return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
           uint32_t(rect.right) < bitmap.GetWidth() && uint32_t(rect.bottom) < bitmap.GetHeight();
}

// A 4-bit bitmap seen as bytes of two pixels, so the byte decoders can address its columns.
std::unique_ptr<CBitmapBuffer> ByteView(const CBitmapBuffer& bitmap)
{
    const uint32_t columns = (bitmap.GetWidth() * 4 + 7) / 8;
    return std::make_unique<CBitmapBuffer>(bitmap.GetData(), columns, bitmap.GetHeight(), 8, bitmap.GetStride());
}

void LogDropped(rdhelper::LogRepeatLimiter& limiter, const wchar_t* what, const CRect& rect)
{
    RD_LOG_LIMITED(limiter, what, rdhelper::LogLevel::Error,
                   boost::wformat(L"CScreenUpdateDecompressor: %1% (%2%, %3%, %4%, %5%) dropped") % what % rect.left %
                       rect.top % rect.right % rect.bottom);
}

} // namespace

CScreenUpdateDecompressor::CScreenUpdateDecompressor()
    : m_jpegDecompressor(std::make_unique<CJPEGDecompressor>(true)), m_caches(std::make_unique<CCacheSet>()),
      m_log(std::make_shared<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CScreenUpdateDecompressor"); },
                                                         kLogLinesPerWindow))
{
    m_caches->SetLogLimiter(m_log);
    m_jpegDecompressor->messageLog = m_log.get();
}

CScreenUpdateDecompressor::~CScreenUpdateDecompressor()
{
    // Threads still drawing hold plain pointers to the queue's entries and to the tile decoder, so
    // they finish before anything is released. With an empty callback the last tiles are completed
    // without a report.
    CompleteTiles({});
    m_caches.reset();
    m_jpegDecompressor.reset();
    m_tileArrayDecoder.reset();
}

std::shared_ptr<BCommand> CScreenUpdateDecompressor::ApplyCacheControlCommand(
    const BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap, const InvalidateCallback& invalidate)
{
    CompleteTiles(invalidate);
    return rdshared::ApplyCacheControlCommand(*m_caches, command, bitmap, invalidate);
}

void CScreenUpdateDecompressor::SetTileArrayDecoder(std::shared_ptr<CTileArrayDecoder> decoder)
{
    // The tiles under way belong to the grid that goes.
    CompleteTiles({});
    m_tileArrayDecoder = std::move(decoder);
    if (m_tileArrayDecoder)
        m_tileArrayDecoder->SetLogLimiter(m_log);
}

// Echoes the acknowledge number, adds the generation only when it is not 0, and tells of a lost
// video frame once, since the flag is cleared as it is read. Setting m_lastFlush to 0 lets the
// next update start a new flush interval.
std::shared_ptr<BCommand> CScreenUpdateDecompressor::AnswerAcknowledgeRequest(const BCommand& command,
                                                                             const InvalidateCallback& invalidate)
{
    m_lastWasAcknowledgeRequest = true;
    auto reply = std::make_shared<BCommand>(kTypeUpdateReply, uint8_t(BCommand::ClassSession));
    reply->SetParamU32(kReplyAcknowledge, command.GetParamU32(kParamAcknowledge).value);
    const uint32_t generation = command.GetParamU32(kParamGeneration).value;
    if (generation != 0)
        reply->SetParamU32(kReplyGeneration, generation);
    if (m_tileArrayDecoder && m_tileArrayDecoder->HasLostVideoFrame()) {
        m_tileArrayDecoder->ClearLostVideoFrame();
        reply->SetParamU8(kReplyLostVideoFrame, 1);
    }
    if (invalidate)
        invalidate(CRect(), true, m_content);
    m_content = true;
    m_lastFlush = 0;
    return reply;
}

// Returns a reply only for an acknowledge request; an update gives an empty pointer whether it was
// drawn, queued or dropped. The order matters: the payload is settled, queued tiles that could
// collide are completed, the encoding is decoded, and last come the timed flush and the report of
// rect as the decoder left it.
std::shared_ptr<BCommand> CScreenUpdateDecompressor::DecompressScreenUpdate(const BCommand& command,
                                                                           const std::shared_ptr<CBitmapBuffer>& bitmap,
                                                                           const InvalidateCallback& invalidate,
                                                                           bool currentGeneration)
{
    if (command.GetParamU32(kParamAcknowledge).value != 0) {
        // The frame is whole only once its tiles are.
        CompleteTiles(invalidate);
        return AnswerAcknowledgeRequest(command, invalidate);
    }

    m_lastWasAcknowledgeRequest = false;
    const uint8_t encoding = command.GetParamU8(kParamEncoding).value;
    const bool noRedraw = command.GetParamBool(kParamNoRedraw).value;
    CRect rect = ReadRectParam(command, CScreenUpdateDecompressor::kParamRect);
    rdhelper::ByteArrayTuple payload = command.GetParam(kParamPayload);

    if (m_caches->IsActive()) {
        const auto cachedKey = command.GetParamU32(kParamCachedKey);
        // Presence is told by the length, so a key of 0 is a key too. A key that is not found ends
        // the command here: nothing is drawn and nothing reported.
        if (cachedKey.length != 0) {
            std::shared_ptr<uint8_t[]> data;
            uint32_t size = 0;
            if (!m_caches->GetUpdateCache()->Lookup(int32_t(cachedKey.value), data, size)) {
                RD_LOG_LIMITED(*m_log, L"not found in cache", rdhelper::LogLevel::Error,
                               boost::wformat(L"RDCmdUpdate_DataCached - not found in cache: %1%") %
                                   int32_t(cachedKey.value));
                return {};
            }
            payload = rdhelper::ByteArrayTuple(size, std::move(data));
        } else if (!command.HasParam(kParamDoNotCache) && payload.length != 0 &&
                   payload.length >= m_caches->GetUpdateCache()->GetMinEntrySize()) {
            // A received command's parameters may share its whole message, which the cache would
            // keep alive without counting it: the cache gets bytes of its own.
            auto own = std::make_shared_for_overwrite<uint8_t[]>(payload.length);
            std::memcpy(own.get(), payload.data.get(), payload.length);
            m_caches->GetUpdateCache()->Store(own, payload.length);
        }
    }

    const uint8_t* data = payload.data.get();
    const uint32_t length = payload.length;
    CBitmapBuffer& target = *bitmap;
    bool deferred = false;
    if (!m_pendingTiles.empty()) {
        // The tile encodings touch only the tiles they list; the others may touch anything.
        const bool perTile = m_tileArrayDecoder && (encoding == 10 || encoding == 11 || encoding == 12 ||
                                                    encoding == 13 || encoding == 15 || encoding == 16 ||
                                                    encoding == 20);
        // A command that lists a tile still in the queue has to wait for it, or two threads could
        // write the same pixels in either order. Encoding 4 also reads pixels from elsewhere in
        // the bitmap, so it cannot run beside queued tiles at all.
        if (!perTile || NamesPendingTile(command))
            CompleteTiles(invalidate);
    }
    switch (encoding) {
    case 1:
    case 2:
        m_content = true;
        if (length != 0)
            DecodeWordStream(target, rect, data, length, encoding == 1);
        break;
    case 4: {
        m_content = true;
        const CPoint source(int32_t(command.GetParamU32(kParamSourceX).value),
                            int32_t(command.GetParamU32(kParamSourceY).value));
        BitmapHelper::CopyRectangle(target, source, rect, m_log.get());
        break;
    }
    case 5:
        m_content = true;
        if (length != 0)
            DecodeJpeg(target, rect, data, length);
        break;
    case 7:
        m_content = true;
        OpenPlaneGroup(command, rect);
        break;
    case 8:
        m_content = true;
        DecodePlane(command, target, data, length, noRedraw, invalidate);
        break;
    case 9:
        m_content = true;
        if (length != 0)
            DecodeRunLengthRect(command, target, rect, data, length);
        break;
    case 13:
        m_content = true;
        if (m_tilePool && m_tileArrayDecoder)
            deferred = DeferJpegTile(command, bitmap, rect, noRedraw, invalidate);
        else
            DecodeTileEncoding(encoding, command, bitmap, rect, currentGeneration);
        break;
    case 11:
    case 12:
    case 20:
        m_content = true;
        if (m_tilePool && m_tileArrayDecoder)
            deferred = DeferTiles(encoding, command, bitmap, rect, noRedraw, invalidate);
        else
            DecodeTileEncoding(encoding, command, bitmap, rect, currentGeneration);
        break;
    // A solid tile costs about what handing it to a thread would.
    case 10:
        m_content = true;
        DecodeTileEncoding(encoding, command, bitmap, rect, currentGeneration);
        break;
    case 14:
    case 15:
    case 16:
    case 19:
        DecodeTileEncoding(encoding, command, bitmap, rect, currentGeneration);
        break;
    default:
        RD_LOG_LIMITED(*m_log, L"unknown encoding", rdhelper::LogLevel::Info,
                       boost::wformat(L"unknown encoding %1%") % uint32_t(encoding));
        break;
    }

    const uint32_t now = NowMs();
    // 0 means no interval has begun, so this update only starts the clock. A later flush needs
    // more than kFlushIntervalMs, a command that wants redrawing and, with a grid, a changed row.
    if (m_lastFlush == 0) {
        m_lastFlush = now;
    } else if (uint32_t(now - m_lastFlush) > kFlushIntervalMs && invalidate && !noRedraw &&
               (!m_tileArrayDecoder || TileRowChanged())) {
        // What is flushed has been drawn.
        CompleteTiles(invalidate);
        invalidate(CRect(), true, m_content);
        m_lastFlush = now;
    }
    // A deferred tile is reported when it is done.
    if (!deferred && !noRedraw && !rect.IsRectNull() && invalidate) {
        // Three cases for an area drawn here. If it overlaps a queued tile, the whole queue is
        // completed first, so reports keep their order there. If a tile is merely being drawn
        // close by, the report joins the queue. Otherwise it goes out now, ahead of queued tiles
        // elsewhere, which it does not touch.
        if (MeetsPendingTile(rect)) {
            CompleteTiles(invalidate);
        } else if (TileUnderWayAround(rect, nullptr)) {
            // Reported with the tiles before it, by when those beside it are drawn.
            ReportLater(rect, invalidate);
            return {};
        }
        invalidate(rect, false, false);
    }
    return {};
}

// Fills the rectangle with 32-bit words from the stream, row by row. A word is a literal unless it
// equals kMarker32BitPixels, after which come a count and the value to repeat, so a pixel word
// equal to the marker can only be sent as a run. A stream that ends early leaves the remaining
// pixels as they were.
void CScreenUpdateDecompressor::DecodeWordStream(CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* data,
                                                 uint32_t length, bool xorMode)
{
    if (rect.top > rect.bottom)
        return;
    if (!InsideInclusive(bitmap, rect) || !bitmap.GetData()) {
        LogDropped(*m_log, L"word stream outside the bitmap", rect);
        return;
    }
    const uint32_t bits = bitmap.GetBitsPerPixel();
    const size_t rowBytes = bitmap.GetStride() - bitmap.GetStride() % 4;
    // Pixel columns become word columns, so the area widens to whole words. At 8 bits, left 5 and
    // right 10 give words 1 and 2, which are pixels 4 to 11.
    const uint32_t first = uint32_t(uint64_t(uint32_t(rect.left)) * bits / 32);
    const uint32_t last = uint32_t(uint64_t(uint32_t(rect.right)) * bits / 32);
    // Word columns past the row's whole words, or past the pixel memory, are not the bitmap's.
    if ((uint64_t(last) + 1) * 4 > rowBytes ||
        uint64_t(uint32_t(rect.bottom)) * rowBytes + (uint64_t(last) + 1) * 4 > bitmap.GetByteSize()) {
        LogDropped(*m_log, L"word stream outside the bitmap", rect);
        return;
    }
    uint32_t position = 0;
    auto next = [&](uint32_t& word) {
        if (length - position < 4)
            return false;
        word = ReadU32(data + position);
        position += 4;
        return true;
    };
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        uint8_t* row = bitmap.GetData() + size_t(y) * rowBytes;
        for (uint32_t column = first; column <= last;) {
            uint32_t word;
            if (!next(word))
                return;
            uint32_t count = 1, value = word;
            if (word == kMarker32BitPixels) {
                uint32_t n;
                if (!next(n) || !next(value))
                    return;
                // A run stays within its row; a negative count is not a run.
                if (int32_t(n) < 0 || n > last - column + 1) {
                    LogDropped(*m_log, L"word-stream run beyond its row", rect);
                    return;
                }
                // At column 4 with last 8, at most 5 words remain. A count of 0 is accepted and
                // writes nothing; the loop still ends, because its three words were consumed.
                count = n;
            }
            for (uint32_t i = 0; i < count; ++i, ++column) {
                uint8_t* p = row + size_t(column) * 4;
                uint32_t out = value;
                // Encoding 1 sends the difference to the old pixels: a word of 0 leaves them
                // alone, and 0xFF over 0x0F gives 0xF0. Earlier updates must therefore already be
                // in the bitmap.
                if (xorMode) {
                    uint32_t old;
                    std::memcpy(&old, p, 4);
                    out ^= old;
                }
                std::memcpy(p, &out, 4);
            }
        }
    }
}

void CScreenUpdateDecompressor::DecodeJpeg(CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* data,
                                           uint32_t length)
{
    if (!InsideInclusive(bitmap, rect)) {
        LogDropped(*m_log, L"JPEG update outside the bitmap", rect);
        return;
    }
    m_jpegDecompressor->Read(bitmap, rect, data, length, false, m_log.get());
}

// Encoding 7 draws nothing; it sets the rectangle, row interval and colour table that the
// following encoding 8 commands decode with. A command without a table keeps the one of an earlier
// group.
void CScreenUpdateDecompressor::OpenPlaneGroup(const BCommand& command, const CRect& rect)
{
    m_planeRect = rect;
    m_planeInterval = command.GetParamU8(kParamRowInterval).value;
    rdhelper::ByteArrayTuple table = command.GetParam(kParamColorTable);
    if (table.length != 0) {
        m_planeColorTable = std::move(table.data);
        m_planeColorTableSize = table.length;
    }
}

// Draws one plane of the group opened by encoding 7. The parameter that gives the interval there
// gives the first row here. A marker selects RunLengthDecodeMarker, else a stored colour table
// selects RunLengthDecode128; with neither, or at a depth other than 4 or 8 bits, nothing is
// drawn, yet the group's rectangle is still reported.
void CScreenUpdateDecompressor::DecodePlane(const BCommand& command, CBitmapBuffer& bitmap, const uint8_t* data,
                                            uint32_t length, bool noRedraw, const InvalidateCallback& invalidate)
{
    const uint32_t bits = bitmap.GetBitsPerPixel();
    const uint8_t firstRow = command.GetParamU8(kParamRowInterval).value;
    const auto marker = command.GetParamU8(kParamMarker);
    if (length != 0 && (bits == 4 || bits == 8)) {
        // An interval of 0 would never leave the first row.
        if (m_planeInterval == 0) {
            LogDropped(*m_log, L"plane with row interval 0 in", m_planeRect);
        } else {
            std::unique_ptr<CBitmapBuffer> view = bits == 4 ? ByteView(bitmap) : nullptr;
            CBitmapBuffer& bytes = view ? *view : bitmap;
            if (marker.length != 0)
                RunLengthDecodeMarker(m_planeRect, bytes, data, length, m_planeInterval, firstRow, nullptr, 0,
                                      marker.value, 1, m_log.get());
            else if (m_planeColorTable)
                RunLengthDecode128(m_planeRect, bytes, data, length, m_planeInterval, firstRow,
                                   m_planeColorTable.get(), m_planeColorTableSize, m_log.get());
        }
    }
    if (!noRedraw && invalidate) {
        CRect report = m_planeRect;
        // At 4 bits the group's columns count bytes of two pixels: byte columns 3 to 5 are
        // reported as pixels 6 to 11.
        if (bits == 4) {
            // Doubled in 64 bits and kept in range: the partner's edges may lie anywhere.
            report.left = int32_t(std::clamp<int64_t>(int64_t(report.left) * 2, INT32_MIN, INT32_MAX));
            report.right = int32_t(std::clamp<int64_t>(int64_t(report.right) * 2 + 1, INT32_MIN, INT32_MAX));
        }
        invalidate(report, false, false);
    }
}

void CScreenUpdateDecompressor::DecodeRunLengthRect(const BCommand& command, CBitmapBuffer& bitmap,
                                                    const CRect& rect, const uint8_t* data, uint32_t length)
{
    const uint32_t bits = bitmap.GetBitsPerPixel();
    if (bits == 4) {
        // Unlike in DecodePlane, these edges are pixels: 3 to 8 become byte columns 1 to 4, so
        // pixels 2 to 9 are covered.
        const CRect bytes(rect.left / 2, rect.top, rect.right / 2, rect.bottom);
        RunLengthDecodeMarker(bytes, *ByteView(bitmap), data, length, 1, 0, nullptr, 0, kMarkerPaletteIndexes, 1,
                              m_log.get());
        return;
    }
    if (bits != 16 && bits != 32)
        return;
    const rdhelper::ByteArrayTuple table = command.GetParam(kParamColorTable);
    // A partial last entry is cut off: 42 bytes at 32 bits give 10 entries. With none, the stream
    // holds full pixels and a pixel-sized marker; 1 to 128 use RunLengthDecode128, 129 to 254 use
    // palette indexes with a marker, and more draw nothing.
    const uint32_t entries = uint32_t(uint64_t(table.length) * 8 / bits);
    if (entries == 0) {
        RunLengthDecodeMarker(rect, bitmap, data, length, 1, 0, nullptr, 0,
                              bits == 32 ? kMarker32BitPixels : kMarker16BitPixels, bits / 8, m_log.get());
        return;
    }
    if (entries >= 255)
        return;
    // The command's bytes may be shared with other holders: opaque alpha goes into a copy.
    std::vector<uint8_t> colours(table.begin(), table.begin() + size_t(entries) * (bits / 8));
    if (bits == 32)
        for (uint32_t i = 0; i < entries; ++i)
            colours[size_t(i) * 4 + 3] = 0xFF;
    const uint32_t tableBytes = uint32_t(colours.size());
    if (entries <= 128)
        RunLengthDecode128(rect, bitmap, data, length, 1, 0, colours.data(), tableBytes, m_log.get());
    else
        RunLengthDecodeMarker(rect, bitmap, data, length, 1, 0, colours.data(), tableBytes, kMarkerPaletteIndexes, 1,
                              m_log.get());
}

// Decodes on the calling thread, for lack of a pool or for encodings that are not deferred.
// Without a grid the command is ignored. The caller must have completed the queued tiles this
// command may touch.
void CScreenUpdateDecompressor::DecodeTileEncoding(uint8_t encoding, const BCommand& command,
                                                   const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& rect,
                                                   bool currentGeneration)
{
    if (!m_tileArrayDecoder)
        return;
    CTileArrayDecoder& tiles = *m_tileArrayDecoder;
    switch (encoding) {
    case 10:
        tiles.DecodeSolidTiles(command, bitmap, rect);
        break;
    case 11:
        tiles.DecodeTwoColorTiles(command, bitmap, rect);
        break;
    case 12:
        tiles.DecodePaletteTiles(command, bitmap, rect);
        break;
    case 13:
        tiles.DecodeJpegTile(command, bitmap, rect, m_log.get());
        break;
    case 14:
    case 19:
        tiles.DecodeVideo(command, bitmap, rect, currentGeneration, m_log.get());
        break;
    case 15:
        tiles.StoreTilesInCache(command, bitmap, m_log.get());
        break;
    case 16:
        tiles.RestoreTilesFromCache(command, bitmap, rect, m_log.get());
        break;
    case 20:
        tiles.DecodePlanarTiles(command, bitmap, rect);
        break;
    default:
        break;
    }
}

// The queue is emptied while the old pool still exists, since completing waits on it; entries in
// m_pendingTiles therefore imply a pool. 0 threads turns deferral off.
void CScreenUpdateDecompressor::SetTileThreads(uint32_t threads)
{
    CompleteTiles({});
    m_tilePool = threads == 0 ? nullptr : std::make_unique<TileDecodePool>(threads);
}

uint32_t CScreenUpdateDecompressor::GetTileThreads() const { return m_tilePool ? m_tilePool->GetThreadCount() : 0; }

// Handles one JPEG tile in three parts: preparation here, DecodeJpegTile on a pool thread, and
// FinishJpegTile back on the calling thread when CompleteEarliestTiles reaches the entry. True
// means queued; false leaves the report to the caller.
bool CScreenUpdateDecompressor::DeferJpegTile(const BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                                              CRect& rect, bool noRedraw, const InvalidateCallback& invalidate)
{
    MakeRoomForTiles(1, invalidate);
    // Tiles that get their first decompressor may push out the earliest ones, which must then have
    // finished: near that bound the tiles decode here, one by one.
    size_t newcomers = 0;
    for (const PendingTile& pending : m_pendingTiles)
        newcomers += pending.encoding == 13 && !pending.job.hadDecompressor ? 1 : 0;
    // With room for 4 and 3 queued newcomers, this tile could be the fourth, so the queue is
    // completed and the tile decoded here.
    if (newcomers + 1 >= m_tileArrayDecoder->GetJpegTileRoom()) {
        CompleteTiles(invalidate);
        m_tileArrayDecoder->DecodeJpegTile(command, bitmap, rect, m_log.get());
        return false;
    }
    // The entry is made before its job is prepared because the thread works on it in place through
    // a plain pointer; it must not move until it is removed.
    PendingTile& pending = m_pendingTiles.emplace_back();
    if (!m_tileArrayDecoder->PrepareJpegTile(command, bitmap, m_log.get(), pending.job)) {
        m_pendingTiles.pop_back();
        return false;
    }
    pending.encoding = 13;
    pending.report = rect;
    pending.noRedraw = noRedraw;
    pending.tiles.push_back(pending.job.tile->GetIndex());
    pending.area = pending.job.tile->GetRect();
    MarkPending(pending.job.tile->GetIndex(), true);
    ++m_pendingTileCount;
    if (pending.job.decode) {
        PendingTile* job = &pending;
        m_tilePool->Submit([job] {
            CTileArrayDecoder::DecodeJpegTile(job->job);
            // This store is the thread's last access to the entry, which may be removed right
            // after. Release pairs with the acquire loads, so whoever sees done also sees the
            // pixels.
            job->done.store(true, std::memory_order_release);
        });
    } else {
        pending.done.store(true, std::memory_order_relaxed);
    }
    return true;
}

bool CScreenUpdateDecompressor::DeferTiles(uint8_t encoding, const BCommand& command,
                                           const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& rect, bool noRedraw,
                                           const InvalidateCallback& invalidate)
{
    std::vector<unsigned short> list;
    if (!m_tileArrayDecoder->ReadDrawnTiles(encoding, command, bitmap, list))
        return false;
    // MakeRoomForTiles could not make such a list fit even by emptying the queue, so it is drawn
    // here after what came before it.
    if (list.size() > kMaxPendingTileCount) {
        CompleteTiles(invalidate);
        m_tileArrayDecoder->DrawTiles(encoding, CTileArrayDecoder::ReadTileData(command), list, bitmap, rect);
        return false;
    }
    MakeRoomForTiles(list.size(), invalidate);
    PendingTile& pending = m_pendingTiles.emplace_back();
    pending.encoding = encoding;
    // Shared with the command, which may go once this call returns.
    pending.data = CTileArrayDecoder::ReadTileData(command);
    pending.tiles = std::move(list);
    pending.report = rect;
    pending.noRedraw = noRedraw;
    for (const unsigned short index : pending.tiles) {
        MarkPending(index, true);
        if (const auto tile = m_tileArrayDecoder->GetTile(index))
            pending.area.UnionRect(pending.area, tile->GetRect());
    }
    m_pendingTileCount += pending.tiles.size();
    PendingTile* job = &pending;
    const CTileArrayDecoder* tiles = m_tileArrayDecoder.get();
    // The job owns a share of the bitmap but only a plain pointer to the decoder, which is why
    // SetTileArrayDecoder empties the queue first. job->report belongs to the thread until done is
    // set and must not be read before.
    m_tilePool->Submit([job, tiles, bitmap] {
        tiles->DrawTiles(job->encoding, job->data, job->tiles, bitmap, job->report);
        job->done.store(true, std::memory_order_release);
    });
    return true;
}

// Finishes and reports everything queued. The test for an empty queue also covers a missing pool,
// which is dereferenced only when there are entries.
void CScreenUpdateDecompressor::CompleteTiles(const InvalidateCallback& invalidate)
{
    if (m_pendingTiles.empty())
        return;
    m_tilePool->Wait();
    CompleteEarliestTiles(m_pendingTiles.size(), invalidate);
}

// Takes entries from the front: wait for the thread, finish a JPEG, make sure nobody draws where
// the owner will read, report, then clear the marks. The entry is removed last, since the steps
// before it still refer to it.
void CScreenUpdateDecompressor::CompleteEarliestTiles(size_t count, const InvalidateCallback& invalidate)
{
    // In the order the commands came, as the tiles would have been decoded one by one.
    for (; count != 0 && !m_pendingTiles.empty(); --count) {
        PendingTile& pending = m_pendingTiles.front();
        m_tilePool->WaitFor(pending.done);
        if (pending.encoding == 13)
            m_tileArrayDecoder->FinishJpegTile(pending.job, pending.report, m_log.get());
        // The owner reads what is reported: no later command may still be drawing there.
        if (ReportMeetsDrawnTile(pending))
            m_tilePool->Wait();
        else
            WaitForTilesAround(pending.report, &pending);
        if (!pending.noRedraw && !pending.report.IsRectNull() && invalidate)
            invalidate(pending.report, false, false);
        for (const unsigned short index : pending.tiles)
            MarkPending(index, false);
        m_pendingTileCount -= pending.tiles.size();
        m_pendingTiles.pop_front();
    }
}

// Tells whether another thread may still be drawing inside what is about to be reported. area is a
// box around tiles, so with 64-pixel tiles an entry holding tiles 0 and 2 of the top row spans 0
// to 192 and also counts for tile 1; that costs a wait, not a wrong report.
bool CScreenUpdateDecompressor::ReportMeetsDrawnTile(const PendingTile& pending) const
{
    // A command's own tiles are no other's under way; a report of one tile is only that tile.
    if (pending.tiles.size() == 1 && pending.report == pending.area)
        return false;
    CRect meet;
    for (const PendingTile& other : m_pendingTiles)
        if (&other != &pending && !other.done.load(std::memory_order_acquire) &&
            meet.IntersectRect(pending.report, other.area))
            return true;
    return false;
}

bool CScreenUpdateDecompressor::TileUnderWayAround(const CRect& report, const PendingTile* own) const
{
    const CRect read = ReadAround(report);
    CRect meet;
    for (const PendingTile& other : m_pendingTiles)
        if (&other != own && !other.done.load(std::memory_order_acquire) && meet.IntersectRect(read, other.area))
            return true;
    return false;
}

// Waits only for the neighbours being drawn and leaves them queued: their finishing and report
// come in their own turn.
void CScreenUpdateDecompressor::WaitForTilesAround(const CRect& report, const PendingTile* own) const
{
    const CRect read = ReadAround(report);
    CRect meet;
    for (const PendingTile& other : m_pendingTiles)
        if (&other != own && !other.done.load(std::memory_order_acquire) && meet.IntersectRect(read, other.area))
            m_tilePool->WaitFor(other.done);
}

// Queues an entry with no tiles that is already done: it only holds a place, so that the area is
// reported after the tiles before it. Room is asked for 0 tiles, since only the number of entries
// grows.
void CScreenUpdateDecompressor::ReportLater(const CRect& rect, const InvalidateCallback& invalidate)
{
    MakeRoomForTiles(0, invalidate);
    PendingTile& report = m_pendingTiles.emplace_back();
    report.report = rect;
    report.done.store(true, std::memory_order_relaxed);
}

// Keeps both limits, on entries and on tiles. A full queue gives up its earliest quarter at once,
// so that the next calls may find room without waiting: of 64 entries 16 go, of 3 just 1. Then
// single entries go until the tiles fit. More tiles than kMaxPendingTileCount would empty the
// queue and still not fit, so DeferTiles tests for that first.
void CScreenUpdateDecompressor::MakeRoomForTiles(size_t tiles, const InvalidateCallback& invalidate)
{
    if (m_pendingTiles.size() < kMaxPendingTiles && m_pendingTileCount + tiles <= kMaxPendingTileCount)
        return;
    CompleteEarliestTiles(std::max<size_t>(1, m_pendingTiles.size() / 4), invalidate);
    while (!m_pendingTiles.empty() && m_pendingTileCount + tiles > kMaxPendingTileCount)
        CompleteEarliestTiles(1, invalidate);
}

// Keeps a flag per tile index, not a count: a command naming a marked tile completes the queue
// before it adds its own entry, so one entry at a time owns the flag. The table grows on demand,
// at least to the grid's tile count.
void CScreenUpdateDecompressor::MarkPending(unsigned short index, bool on)
{
    if (index >= m_pendingMarks.size())
        m_pendingMarks.resize(std::max<size_t>(size_t(index) + 1, m_tileArrayDecoder->GetTileCount()), 0);
    m_pendingMarks[index] = on ? 1 : 0;
}

bool CScreenUpdateDecompressor::NamesPendingTile(const BCommand& command) const
{
    // The list as CTileArray::ReadTileList reads it, without its side effects: the first index,
    // then a bit for each offset from it.
    const auto pending = [this](uint32_t index) { return index < m_pendingMarks.size() && m_pendingMarks[index]; };
    const auto first = command.GetParamU16(25);
    if (first.length != 2)
        return false;
    if (pending(first.value))
        return true;
    const rdhelper::ByteArrayTuple mask = command.GetParam(27);
    const uint32_t bytes = mask.data ? std::min<uint32_t>(mask.length, 8192) : 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint8_t bits = mask.data[i];
        for (uint32_t j = 0; bits != 0 && j < 8; ++j) {
            // With first index 10, a first mask byte of 5 has bits 0 and 2 set and names tiles 11
            // and 13. The index wraps at 16 bits, so 65535 with offset 1 means tile 0.
            const uint32_t offset = 1 + 8 * i + j;
            if ((bits >> j & 1) && offset <= 0xFFFF && pending((first.value + offset) & 0xFFFF))
                return true;
        }
    }
    return false;
}

CRect CScreenUpdateDecompressor::ReadAround(const CRect& rect)
{
    const auto grow = [](int32_t edge, int32_t by) {
        return int32_t(std::clamp<int64_t>(int64_t(edge) + by, INT32_MIN, INT32_MAX));
    };
    return CRect(grow(rect.left, -kReportReadMargin), grow(rect.top, -kReportReadMargin),
                 grow(rect.right, kReportReadMargin), grow(rect.bottom, kReportReadMargin));
}

// Tells whether the rectangle overlaps a tile still in the queue. A tile whose thread is done
// counts too, since its completion and report are outstanding.
bool CScreenUpdateDecompressor::MeetsPendingTile(const CRect& rect) const
{
    // An empty rectangle meets nothing.
    if (m_pendingTiles.empty() || !m_tileArrayDecoder || rect.left >= rect.right || rect.top >= rect.bottom)
        return false;
    CRect meet;
    // A tile's update covers a tile or a few: the grid cells under it are looked up in the marks
    // instead of going through every tile under way.
    const CTileArrayDecoder& grid = *m_tileArrayDecoder;
    const int64_t size = grid.GetTileSize();
    if (size > 0 && grid.GetColumns() > 0 && grid.GetRows() > 0) {
        const auto cell = [size](int32_t edge, int32_t cells) {
            return std::clamp<int64_t>(int64_t(edge) / size, 0, cells - 1);
        };
        // The right edge lies one past the end, so the last cell comes from the edge less 1: with
        // 64-pixel tiles, 64 to 128 is cell 1 alone. Edges outside the grid are clamped to its
        // border cells, and the intersection test below rejects tiles that do not really overlap.
        const int64_t left = cell(rect.left, grid.GetColumns()), right = cell(rect.right - 1, grid.GetColumns());
        const int64_t top = cell(rect.top, grid.GetRows()), bottom = cell(rect.bottom - 1, grid.GetRows());
        // The grid walk is taken only when it visits no more cells than there are queued tiles; a
        // larger rectangle goes through the queue instead.
        if (uint64_t(right - left + 1) * uint64_t(bottom - top + 1) <= m_pendingTileCount) {
            for (int64_t row = top; row <= bottom; ++row)
                for (int64_t column = left; column <= right; ++column) {
                    const auto index = static_cast<unsigned short>(row * grid.GetColumns() + column);
                    if (index < m_pendingMarks.size() && m_pendingMarks[index])
                        if (const auto tile = grid.GetTile(index); tile && meet.IntersectRect(rect, tile->GetRect()))
                            return true;
                }
            return false;
        }
    }
    for (const PendingTile& pending : m_pendingTiles)
        for (const unsigned short index : pending.tiles)
            if (const auto tile = m_tileArrayDecoder->GetTile(index); tile && meet.IntersectRect(rect, tile->GetRect()))
                return true;
    return false;
}

// False without a grid; the flush test asks for a missing grid separately, so updates without one
// are still flushed by time.
bool CScreenUpdateDecompressor::TileRowChanged() const
{
    return m_tileArrayDecoder && m_tileArrayDecoder->HasRowChanged();
}

} // namespace rdshared
