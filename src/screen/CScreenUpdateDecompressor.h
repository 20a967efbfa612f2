// The decoding state of one screen-update stream: turns the partner's screen-update commands into
// pixels of a bitmap, keeps the stream's caches, reports the changed rectangles through the
// owner's callback and answers acknowledgement requests with an update reply. One per controlling
// session and one per host-side recorder; called from one thread, no lock.
//
// Everything in a command comes from the partner: rectangles, intervals, counts and indexes are
// checked against the bitmap, the payload and the tables, and a command that does not fit stops
// decoding at the first violation, leaving the rest of the bitmap as it was.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CCacheSet.h"
#include "screen/CRect.h"

#include "screen/CTileArrayDecoder.h"
#include "screen/TileDecodePool.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

class CJPEGDecompressor;

// (rectangle, flush, content): flush false reports a changed rectangle; flush true, with the
// all-zero rectangle, asks the owner to redraw everything reported so far. May be empty.
using InvalidateCallback = std::function<void(const CRect&, bool, bool)>;

class CScreenUpdateDecompressor {
public:
    // Screen commands of class 4.
    static constexpr uint8_t kTypeScreenUpdate = 2;
    static constexpr uint8_t kTypeScreenUpdateAlternate = 25;
    static constexpr uint8_t kTypeUpdateReply = 3;

    // Parameters of a screen-update command.
    static constexpr uint8_t kParamEncoding = 0;       // byte
    static constexpr uint8_t kParamRect = 1;           // 4 × i32: left, top, right, bottom
    static constexpr uint8_t kParamPayload = 5;        // bytes
    static constexpr uint8_t kParamAcknowledge = 6;    // u32; non-zero: acknowledgement request
    static constexpr uint8_t kParamSourceX = 8;        // u32, encoding 4
    static constexpr uint8_t kParamSourceY = 9;        // u32, encoding 4
    static constexpr uint8_t kParamColorTable = 11;    // bytes, encodings 7 and 9
    static constexpr uint8_t kParamMarker = 12;        // byte, encoding 8
    static constexpr uint8_t kParamRowInterval = 13;   // byte: encoding 7 interval, encoding 8 first row
    static constexpr uint8_t kParamCachedKey = 14;     // u32: the payload is in the update cache
    static constexpr uint8_t kParamDoNotCache = 16;    // any
    static constexpr uint8_t kParamNoRedraw = 35;      // bool
    static constexpr uint8_t kParamGeneration = 246;   // u32, display generation

    // Parameters of the update reply.
    static constexpr uint8_t kReplyAcknowledge = 0;    // u32
    static constexpr uint8_t kReplyGeneration = 1;     // u32, only when non-zero
    static constexpr uint8_t kReplyLostVideoFrame = 2; // byte 1, only after a lost frame

    // Redraw of everything at most this often between acknowledgement requests.
    static constexpr uint32_t kFlushIntervalMs = 500;
    // How far around a reported rectangle the owner reads (its view copies the rectangle grown by
    // as much): a tile still being drawn that near is finished before the report.
    static constexpr int32_t kReportReadMargin = 4;

    // Of each line that a partner's malformed update causes here, this many are logged per
    // minute and the rest counted.
    static constexpr uint32_t kLogLinesPerWindow = 16;

    CScreenUpdateDecompressor();
    ~CScreenUpdateDecompressor();
    CScreenUpdateDecompressor(const CScreenUpdateDecompressor&) = delete;
    CScreenUpdateDecompressor& operator=(const CScreenUpdateDecompressor&) = delete;

    // Decodes one screen-update command into bitmap (which must not be empty). Returns the update
    // reply for an acknowledgement request, else an empty pointer. currentGeneration: the command
    // belongs to the display generation in force (used by the video encodings only).
    std::shared_ptr<rdhelper::BCommand> DecompressScreenUpdate(const rdhelper::BCommand& command,
                                                               const std::shared_ptr<CBitmapBuffer>& bitmap,
                                                               const InvalidateCallback& invalidate,
                                                               bool currentGeneration);

    // The cache-control command of the same stream; it configures GetCacheSet(). The bitmap may
    // be empty. Returns the answer, or an empty pointer. Forwards to the cache-control command.
    std::shared_ptr<rdhelper::BCommand> ApplyCacheControlCommand(const rdhelper::BCommand& command,
                                                                 const std::shared_ptr<CBitmapBuffer>& bitmap,
                                                                 const InvalidateCallback& invalidate);

    // Decodes the two-colour, palette, JPEG and planar tiles on this many threads besides the
    // caller's; 0 decodes them in the call.
    void SetTileThreads(uint32_t threads);
    uint32_t GetTileThreads() const;
    // Waits for the tiles under way and reports their rectangles (when a callback is given).
    void CompleteTiles(const InvalidateCallback& invalidate);
    // The same for the earliest `count` commands under way only, in their order.
    void CompleteEarliestTiles(size_t count, const InvalidateCallback& invalidate);

    CCacheSet& GetCacheSet() { return *m_caches; }
    const CCacheSet& GetCacheSet() const { return *m_caches; }

    const std::shared_ptr<CTileArrayDecoder>& GetTileArrayDecoder() const { return m_tileArrayDecoder; }
    void SetTileArrayDecoder(std::shared_ptr<CTileArrayDecoder> decoder);

    bool LastWasAcknowledgeRequest() const { return m_lastWasAcknowledgeRequest; }
    // True once anything was drawn or acknowledged; never cleared.
    bool HasContent() const { return m_content; }
    // Monotonic milliseconds (32 bits) of the last periodic flush; 0 before the first update and
    // after each acknowledgement request.
    uint32_t GetLastFlush() const { return m_lastFlush; }

private:
    std::shared_ptr<rdhelper::BCommand> AnswerAcknowledgeRequest(const rdhelper::BCommand& command,
                                                                 const InvalidateCallback& invalidate);
    void DecodeWordStream(CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* data, uint32_t length,
                          bool xorMode);
    void DecodeJpeg(CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* data, uint32_t length);
    void OpenPlaneGroup(const rdhelper::BCommand& command, const CRect& rect);
    void DecodePlane(const rdhelper::BCommand& command, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                     bool noRedraw, const InvalidateCallback& invalidate);
    void DecodeRunLengthRect(const rdhelper::BCommand& command, CBitmapBuffer& bitmap, const CRect& rect,
                             const uint8_t* data, uint32_t length);
    // Encodings 10 to 16, 19 and 20; nothing without a tile-array decoder.
    void DecodeTileEncoding(uint8_t encoding, const rdhelper::BCommand& command,
                            const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& rect, bool currentGeneration);
    bool TileRowChanged() const;
    // Encoding 13 handed to the pool; false when the command was decoded (or refused) here.
    bool DeferJpegTile(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& rect,
                       bool noRedraw, const InvalidateCallback& invalidate);
    // Encodings 11, 12 and 20 (10 too, where a caller wants) handed to the pool; false when the command was decoded (or refused) here.
    bool DeferTiles(uint8_t encoding, const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                    CRect& rect, bool noRedraw, const InvalidateCallback& invalidate);
    // Whether the command's tile list names a tile under way.
    bool NamesPendingTile(const rdhelper::BCommand& command) const;
    bool MeetsPendingTile(const CRect& rect) const;
    // The rectangle with what its owner reads around it.
    static CRect ReadAround(const CRect& rect);
    void MarkPending(unsigned short index, bool on);
    struct PendingTile;
    // Whether the command's report meets tiles of a later command that may still be drawing.
    bool ReportMeetsDrawnTile(const PendingTile& pending) const;
    // Whether tiles under way (but `own`'s) lie where the owner reads around the report, and the
    // wait for them.
    bool TileUnderWayAround(const CRect& report, const PendingTile* own) const;
    void WaitForTilesAround(const CRect& report, const PendingTile* own) const;
    // A report of pixels drawn here, queued behind the tiles under way.
    void ReportLater(const CRect& rect, const InvalidateCallback& invalidate);
    // Makes room for one more command of `tiles` tiles under way.
    void MakeRoomForTiles(size_t tiles, const InvalidateCallback& invalidate);

    struct PendingTile {
        uint8_t encoding = 0;
        // Encoding 13.
        CTileArrayDecoder::JpegTileJob job;
        // Encodings 10 … 12 and 20: the command's colours and chunks, and its tiles.
        CTileArrayDecoder::TileData data;
        std::vector<unsigned short> tiles;
        // The command's own rectangle, which the drawn tiles are added to.
        CRect report;
        // What the command's tiles cover.
        CRect area;
        bool noRedraw = false;
        // Set by the pool's job as its last step; from then on the stream's thread owns the tile.
        std::atomic<bool> done{false};
    };
    // At most this many commands, and tiles, wait or decode at once; each holds its command's bytes.
    // At the bound the earliest quarter is taken in, while the threads go on with the rest.
    static constexpr size_t kMaxPendingTiles = 64;
    static constexpr size_t kMaxPendingTileCount = 1024;
    std::unique_ptr<TileDecodePool> m_tilePool;
    // Stable while the pool works on them: only appended to until CompleteTiles clears it.
    std::deque<PendingTile> m_pendingTiles;
    size_t m_pendingTileCount = 0;
    // Per tile of the grid: under way.
    std::vector<uint8_t> m_pendingMarks;

    std::shared_ptr<CTileArrayDecoder> m_tileArrayDecoder;
    std::unique_ptr<CJPEGDecompressor> m_jpegDecompressor;
    std::unique_ptr<CCacheSet> m_caches;
    CRect m_planeRect;
    std::shared_ptr<uint8_t[]> m_planeColorTable;
    uint32_t m_planeColorTableSize = 0;
    uint8_t m_planeInterval = 0;
    uint32_t m_lastFlush = 0;
    bool m_content = false;
    bool m_lastWasAcknowledgeRequest = false;
    // The lines a partner's malformed updates cause: a few of each, then a count.
    // Shared with the caches, which the partner's commands drive too.
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdshared
