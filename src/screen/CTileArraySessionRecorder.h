// Makes the tile-array updates of a recording stand on their own. A recording may begin in the
// middle of a session, so two kinds of update can name data it does not carry: a cache-restore
// update (encoding 16) names its tiles only by cache key, and a JPEG tile (encoding 13) may name
// its header only by key. The recorder keeps a grid of tile encoders over the recorded screen,
// re-encodes the tiles of a cache-restore update from the current screen pixels into one
// self-contained command per tile, and puts the JPEG header back into the first JPEG tile of the
// recording that refers to it.
// Not thread-safe: the session recorder calls it under its recording lock.
#pragma once

#include "core/BCommand.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CColorHash.h"
#include "screen/CTileArray.h"
#include "screen/CTileEncoder.h"
#include "screen/TileKindCoder.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {

class CTileArraySessionRecorder : public CTileArray {
public:
    static constexpr uint32_t kDefaultJpegQuality = 75;
    // Keys of headers the recording carries; past this many the set starts afresh, which at worst
    // puts some headers into the recording once more.
    static constexpr size_t kMaxKnownHeaders = 1024;

    // Null (logged) when tile size and screen size make no grid (IsValidGrid). Any colour depth
    // but 32 is taken as 16, as the tile-array decoder that replays the recording takes it; for 16
    // the recorder keeps a 16-bit copy of the screen to code from.
    static std::shared_ptr<CTileArraySessionRecorder> Create(int32_t tileSize, int32_t width, int32_t height,
                                                             int32_t colorDepth, std::shared_ptr<CTileCache> tileCache,
                                                             std::shared_ptr<JpegHeaderCache> headerCache);

    CTileArraySessionRecorder(int32_t tileSize, int32_t width, int32_t height, int32_t colorDepth, int32_t columns,
                              int32_t rows, std::shared_ptr<CTileCache> tileCache,
                              std::shared_ptr<JpegHeaderCache> headerCache);
    ~CTileArraySessionRecorder();

    // Quality of re-encoded JPEG tiles, given to every tile encoder; 100 and above codes busy tiles
    // losslessly (planar) instead.
    void SetJpegQuality(uint32_t quality);
    uint32_t GetJpegQuality() const { return m_jpegQuality; }

    // Appends one screen-update command per tile of the trigger's tile list, coded from the
    // 32-bit screen as it is now: solid, two-colour, palette, planar or JPEG by what the tile
    // holds. Nothing for a trigger without a valid tile list or a screen that is not 32 bits;
    // a tile that does not lie inside the screen is left out.
    void EncodeTiles(const rdhelper::BCommand& trigger, const std::shared_ptr<CBitmapBuffer>& screen,
                     std::vector<rdhelper::BCommand>& output);

    // For a JPEG tile (encoding 13) that names its header only by a key the recording does not
    // carry yet: puts the header from the header cache in (parameter 17) and drops the key
    // (parameter 18). A command that carries its header makes that header's key known.
    void AddJpegHeader(rdhelper::BCommand& command);
    // The headers appear in the recording again after this point.
    void ResetJpegHeaders() { m_knownHeaders.clear(); }
    bool IsJpegHeaderKnown(uint32_t key) const { return m_knownHeaders.count(key) != 0; }

    // The coders of the tile kinds. Each writes parameter 0 (encoding), the tile list and its own
    // parameters into the command; the tiles are ascending and the colour hash is the one the
    // tiles were analysed with.
    void EncodeSolidTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                          CColorHash& hash);
    void EncodeTwoColorTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                             const CBitmapBuffer& bitmap, CColorHash& hash);
    void EncodePaletteTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                            const CBitmapBuffer& bitmap, CColorHash& hash);
    void EncodePlanarTiles(rdhelper::BCommand& command, const std::vector<std::shared_ptr<CTile>>& tiles,
                           const CBitmapBuffer& bitmap);

    // Null unless the recorded depth is 16.
    const std::shared_ptr<CBitmapBuffer>& Get16BitCopy() const { return m_copy16; }

private:
    CTileArraySessionRecorder(int32_t tileSize, int32_t width, int32_t height, int32_t colorDepth, int32_t columns,
                              int32_t rows, std::shared_ptr<CTileCache> tileCache,
                              std::shared_ptr<JpegHeaderCache> headerCache, std::shared_ptr<CColorHash> colorHash);

    CTileEncoder* GetTileEncoder(unsigned short index) const;
    void MakeHeaderKnown(uint32_t key);

    // One colour table for all tiles: EncodeTiles analyses and codes one tile at a time.
    std::shared_ptr<CColorHash> m_colorHash;
    std::shared_ptr<JpegHeaderCache> m_headerCache;
    std::shared_ptr<CBitmapBuffer> m_copy16;
    std::set<uint32_t> m_knownHeaders;
    uint32_t m_jpegQuality = kDefaultJpegQuality;
    TileKindCoder m_coder{*this};
    // The recorded stream names the keys: a missing header is logged at most a few times a minute.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

} // namespace rdshared
