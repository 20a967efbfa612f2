// Writes the partner's tile-array screen updates (encodings 10 … 16, 19 and 20) into the 32-bit
// screen bitmap: solid, two-colour, palette, JPEG and planar tiles, the tile cache, and the region
// that the partner sends as video. Every operation unites the rectangles it wrote into the update
// rectangle it is given. The partner's tile lists, chunks and rectangles are checked: nothing is
// written outside the tiles it names that lie inside both the grid and the bitmap.
// One thread only: the one that decodes the partner's screen updates.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CTileArray.h"
#include "screen/CTileDecoder.h"
#include "screen/IVideoDecoder.h"
#include "screen/ResizableBuffer.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace rdshared {

class CTileArrayDecoder : public CTileArray {
public:
    // A tile list names up to 65536 tiles: per cache command and kind of failure, the tiles
    // logged one by one; the rest are counted in one line.
    static constexpr uint32_t kMaxLoggedTileFailures = 8;
    // A tile that has shown a JPEG keeps its decompressor, and one with an image under way holds
    // some 20 KB of library state beside coefficients for the tile's pixels: at most this many
    // tiles, and tiles of at most this many pixels together, keep one; the earliest goes first.
    static constexpr uint32_t kMaxJpegTiles = 4096;
    static constexpr uint64_t kMaxJpegTilePixels = 1u << 24;

    // Null (logged) when the partner's tile size and screen size make no grid (IsValidGrid). Any
    // colour depth but 32 is taken as 16.
    static std::shared_ptr<CTileArrayDecoder> Create(int32_t tileSize, int32_t width, int32_t height,
                                                     int32_t colorDepth, std::shared_ptr<CTileCache> tileCache,
                                                     std::shared_ptr<JpegHeaderCache> headerCache);

    CTileArrayDecoder(int32_t tileSize, int32_t width, int32_t height, int32_t colorDepth, int32_t columns,
                      int32_t rows, std::shared_ptr<CTileCache> tileCache, std::shared_ptr<JpegHeaderCache> headerCache);

    // True for a 32-bit bitmap; otherwise logged. Every operation below starts with it.
    bool ValidateScreenBuffer(const std::shared_ptr<CBitmapBuffer>& bitmap) const;

    void DecodeSolidTiles(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                          CRect& updateRect);
    void DecodeTwoColorTiles(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                             CRect& updateRect);
    void DecodePaletteTiles(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                            CRect& updateRect);
    // The tile's JPEG refusals are logged through `log` when one is given.
    void DecodeJpegTile(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                        CRect& updateRect, rdhelper::LogRepeatLimiter* log = nullptr);
    // The solid, two-colour, palette and planar tiles (encodings 10 … 12 and 20) in two steps, so that the drawing
    // can run on another thread: ReadDrawnTiles on the stream's thread reads the tile list (false:
    // the command draws nothing), DrawTiles touches nothing but the listed tiles' pixels.
    bool ReadDrawnTiles(uint8_t encoding, const rdhelper::BCommand& command,
                        const std::shared_ptr<CBitmapBuffer>& bitmap, std::vector<unsigned short>& list);
    struct TileData {
        rdhelper::ByteArrayTuple colors; // parameter 28
        rdhelper::ByteArrayTuple chunks; // parameter 29
    };
    static TileData ReadTileData(const rdhelper::BCommand& command);
    void DrawTiles(uint8_t encoding, const TileData& data, const std::vector<unsigned short>& list,
                   const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const;

    // DecodeJpegTile in three steps, so that the libjpeg work of several tiles (Decode) can run on
    // other threads while the stream's thread goes on; Prepare and Finish stay on that thread.
    // Between the steps, nothing else may write or read the tile or replace the bitmap.
    struct JpegTileJob {
        CTileDecoder* tile = nullptr;
        bool hadDecompressor = false;
        bool decode = false;
        CTileDecoder::JpegPart part;
    };
    // False when the command draws nothing and reports no tile; else the tile's rectangle is the
    // one to report, after Finish.
    bool PrepareJpegTile(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                         rdhelper::LogRepeatLimiter* log, JpegTileJob& job);
    static void DecodeJpegTile(JpegTileJob& job);
    // How many more tiles may get a decompressor before the earliest one is dropped.
    size_t GetJpegTileRoom() const;
    // Off by default: a partner's stream reuses a tile's decompressor from image to image, and a
    // progressive image needs it between its pieces. Where every JPEG tile comes as a whole image
    // in one command (the sender's decode of what it sent), holding one per tile only costs
    // memory: with this on, a tile's decompressor goes once a command has brought it a whole image.
    void SetReleaseWholeImageDecompressors(bool release) { m_releaseWholeImageDecompressors = release; }
    // Tests: how many tiles keep a decompressor.
    size_t GetJpegTileCount() const { return m_jpegTiles.size(); }
    void FinishJpegTile(const JpegTileJob& job, CRect& updateRect, rdhelper::LogRepeatLimiter* log);

    // Encodings 14 and 19. A status command takes the update rectangle as the video region of the
    // current display (flag set) or of the other one; a data command decodes into the meeting of
    // both and sets the update rectangle to it. The refusals of these and of the cache commands
    // are logged through `log` when one is given.
    void DecodeVideo(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                     CRect& updateRect, bool currentDisplay, rdhelper::LogRepeatLimiter* log = nullptr);
    void StoreTilesInCache(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                           rdhelper::LogRepeatLimiter* log = nullptr);
    void RestoreTilesFromCache(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                               CRect& updateRect, rdhelper::LogRepeatLimiter* log = nullptr);
    void DecodePlanarTiles(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                           CRect& updateRect);

    // False while the video state is 0 or 4; otherwise whether rect meets the video rectangle.
    bool IsCoveredByVideo(const CRect& rect) const;
    bool HasLostVideoFrame() const;
    void ClearLostVideoFrame();

    int32_t GetVideoState() const { return m_videoState; }
    const CRect& GetVideoRect() const { return m_videoRect; }
    const std::shared_ptr<IVideoDecoder>& GetVideoDecoder() const { return m_videoDecoder; }
    uint32_t GetScratchCapacity() const { return m_scratch.GetCapacity(); }

private:
    CTileDecoder* GetTileDecoder(unsigned short index) const;
    // The pixel of the colour value at p (3 bytes for a 32-bit partner, 2 for a 16-bit one).
    uint32_t ReadColor(const uint8_t* p) const;
    uint32_t ColorBytes() const { return m_colorDepth == 32 ? 3 : 2; }
    bool TileInBitmap(const CRect& rect, const CBitmapBuffer& bitmap) const;
    // The part starts an image with its header and holds its data through the end marker.
    static bool BringsWholeImage(const CTileDecoder::JpegPart& part);
    // Counts the tile's new decompressor, dropping the earliest one beyond the bounds.
    void KeepJpegTile(unsigned short index);
    size_t JpegTileLimit() const;
    void DrawSolidTiles(const TileData& data, const std::vector<unsigned short>& list,
                        const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const;
    void DrawTwoColorTiles(const TileData& data, const std::vector<unsigned short>& list,
                           const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const;
    void DrawPaletteTiles(const TileData& data, const std::vector<unsigned short>& list,
                          const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect) const;
    void DrawPlanarTiles(const TileData& data, const std::vector<unsigned short>& list,
                         const std::shared_ptr<CBitmapBuffer>& bitmap, CRect& updateRect,
                         ResizableBuffer& scratch) const;
    void DecodePlanarTile32(const CRect& rect, const uint8_t* data, uint32_t length, CBitmapBuffer& bitmap,
                            ResizableBuffer& scratch) const;
    void DecodePlanarTile16(const CRect& rect, const uint8_t* data, uint32_t length, CBitmapBuffer& bitmap,
                            ResizableBuffer& scratch) const;

    std::shared_ptr<IVideoDecoder> m_videoDecoder;
    CRect m_currentVideoRect;
    CRect m_otherVideoRect;
    CRect m_videoRect;
    int32_t m_videoState = 0;
    // The planes of a planar tile, made with the first one: most streams send none, and every
    // session of the desktop process holds a decoder.
    ResizableBuffer m_scratch;
    // The tiles that keep a JPEG decompressor, earliest first.
    std::deque<unsigned short> m_jpegTiles;
    bool m_jpegTileDropLogged = false;
    bool m_releaseWholeImageDecompressors = false;
};

} // namespace rdshared
