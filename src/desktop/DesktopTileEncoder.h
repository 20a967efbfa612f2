// The desktop process's coder of a frame's tiles: one screen-update command per tile of the
// trigger's tile list, coded from the 32-bit screen as it is now. Solid, two-colour and palette
// tiles are classified and coded as the session recorder codes them, byte for byte; the busy
// tiles go as whole baseline JPEG images (standard Huffman tables, 4:4:4), each carrying its
// frame header in the one command, which costs a fraction of the recorder's progressive images.
//
// The tiles are coded by the calling thread and up to kMaxThreads - 1 threads of a pool that the
// process's encoders share, each taking the next tile of the list until none is left; while
// another encoder has the pool, the calling thread codes alone. Each tile's command depends on its
// pixels alone, so the commands come out in list order and the same whatever the thread count.
// One caller at a time.
//
// While the process holds more than one encoder (the sessions of a display), a JPEG tile's image
// is coded once for all of them: its command is kept, under the tile's place, quality and a 128-bit
// hash of its pixels, for the other encoders that meet the same pixels, and so is the first decode
// of it that a sender publishes. The kept images are few (a budget of bytes, the oldest go first).
#pragma once

#include "core/BCommand.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CColorHash.h"
#include "screen/CTileArray.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rdshared {

// A tile's command as coded once for every encoder of the process, and the pixels a decode of it
// draws (the tile's rows, width × 4 bytes each) once a sender has published them, with the tile's
// share of the frame sum of a decoded screen of the publisher's size.
class SharedTile {
public:
    explicit SharedTile(rdhelper::BCommand coded) : command(std::move(coded)) {}
    const rdhelper::BCommand command;

    // Copies the published decode into the tile's place of the bitmap, and gives the share of the
    // sum where it was published for a bitmap of this size; false when no decode is yet.
    bool DrawDecode(CBitmapBuffer& bitmap, const CRect& tile, std::optional<uint32_t>& share) const;
    // Keeps the tile's place of the bitmap as the decode, with its share if known, unless a
    // decode is kept already.
    void PublishDecode(const CBitmapBuffer& bitmap, const CRect& tile, std::optional<uint32_t> share);

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_decoded;
    std::optional<uint32_t> m_share;
    uint32_t m_shareWidth = 0, m_shareHeight = 0;
};

class DesktopTileEncoder : public CTileArray {
public:
    // The bytes of the JPEG tiles kept for the other encoders, decodes included.
    static constexpr size_t kSharedTileBytes = size_t(4) << 20;
    // The JPEG quality until the partner asks for another.
    static constexpr int32_t kJpegQuality = 75;
    static constexpr uint32_t kMaxThreads = 4;

    // The processors this process may run on, at most kMaxThreads and at least 1.
    static uint32_t DefaultThreadCount();

    // Null (logged) when tile size and screen size make no grid. `threads` (clamped to 1 …
    // kMaxThreads) is how many threads at most code the tiles of one call.
    static std::unique_ptr<DesktopTileEncoder> Create(int32_t tileSize, int32_t width, int32_t height,
                                                      uint32_t threads = DefaultThreadCount());
    ~DesktopTileEncoder();

    // Appends the commands of the trigger's tiles in list order. Nothing for a trigger without a
    // valid tile list or a screen that is not 32 bits; a tile that does not lie inside the screen,
    // or whose JPEG image fails, is left out. The generation (parameter 246) of the trigger goes
    // into every command but the JPEG tiles', as the recorder writes them.
    void EncodeTiles(const rdhelper::BCommand& trigger, const std::shared_ptr<CBitmapBuffer>& screen,
                     std::vector<rdhelper::BCommand>& output);
    // The same commands in the same order, each handed to the sink on the calling thread as soon
    // as it and all before it are coded, while the other threads code on. A sink that returns
    // false gets nothing more, and the call returns false.
    using Sink = std::function<bool(rdhelper::BCommand& command)>;
    bool EncodeTiles(const rdhelper::BCommand& trigger, const std::shared_ptr<CBitmapBuffer>& screen,
                     const Sink& sink);

    // 1 … 100; the next call's busy tiles are coded with it.
    void SetJpegQuality(int32_t quality) { m_jpegQuality = std::clamp(quality, 1, 100); }
    // Tests: a busy tile for which this holds gets no JPEG image, as when the library fails. Asked
    // on the threads that code the tiles.
    using JpegFault = std::function<bool(unsigned short tile)>;
    void SetJpegFault(JpegFault fault) { m_jpegFault = std::move(fault); }
    int32_t GetJpegQuality() const { return m_jpegQuality; }

    // While the sink has a JPEG tile's command: the image shared with the other encoders, or null
    // (no other encoder, another kind of tile).
    const std::shared_ptr<SharedTile>& GetHandedShared() const { return m_handedShared; }
    // Tests: how many JPEG images the process's encoders coded (each once, whoever shares it).
    static uint64_t GetTileImagesCoded();

    uint32_t GetThreadCount() const { return uint32_t(m_coders.size()); }
    // The threads of the shared pool, started by the first call that can use them.
    static uint32_t GetPoolThreadCount();

private:
    struct Coder;

    DesktopTileEncoder(int32_t tileSize, int32_t width, int32_t height, int32_t columns, int32_t rows,
                       uint32_t threads);

    // Takes tiles of the current call until none is left; the caller's coder hands on what is
    // ready between its tiles.
    void CodeTiles(Coder& coder, bool caller);
    // Hands the coded commands in list order to the sink, as far as all are coded.
    void HandOnReady();
    rdhelper::BCommand CodeTile(Coder& coder, unsigned short index, std::shared_ptr<SharedTile>& shared);

    // One per thread that may code a call's tiles; the first is the caller's.
    std::vector<std::unique_ptr<Coder>> m_coders;

    // The current EncodeTiles call, read by the pool's threads while it runs.
    const std::vector<unsigned short>* m_list = nullptr;
    const CBitmapBuffer* m_screen = nullptr;
    uint32_t m_generation = 0;
    bool m_hasGeneration = false;
    std::vector<rdhelper::BCommand> m_results;
    // Per result: coded (set by the thread that coded it once the result is in place).
    std::unique_ptr<std::atomic<bool>[]> m_coded;
    // Per result: its shared JPEG image, if any.
    std::vector<std::shared_ptr<SharedTile>> m_shared;
    std::shared_ptr<SharedTile> m_handedShared;
    const Sink* m_sink = nullptr;
    size_t m_handedOn = 0;
    bool m_sinkFailed = false;
    std::atomic<size_t> m_next{0};
    int32_t m_jpegQuality = kJpegQuality;
    JpegFault m_jpegFault;
};

} // namespace rdshared
