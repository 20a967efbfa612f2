// Draws one tile of the partner's tile array: one colour, two colours by a bit mask, or a
// progressive JPEG image that arrives in several parts and keeps its decoder state in between.
#pragma once

#include "core/ByteArrayTuple.h"
#include "screen/CJPEGDecompressor.h"
#include "screen/CTile.h"
#include "screen/JpegHeaderCache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

class CTileDecoder : public CTile {
public:
    CTileDecoder(const CRect& rectangle, unsigned short index, std::shared_ptr<JpegHeaderCache> headerCache);

    // Both fills draw nothing (logged) when the tile does not lie inside a 32-bit bitmap.
    void FillSolid(const std::shared_ptr<CBitmapBuffer>& bitmap, uint32_t color);
    // Bit k of the mask (LSB first) chooses color1 (set) or color2 for pixel k in row order;
    // pixels past the end of the mask keep their values.
    void FillTwoColors(const std::shared_ptr<CBitmapBuffer>& bitmap, const uint8_t* mask, uint32_t maskLength,
                       uint32_t color1, uint32_t color2);
    // One part of a progressive image; JPEG errors are logged (through `log` when given) and affect
    // only this tile. The same as PrepareJpegPart, DecodeJpegPart and FinishJpegPart in a row.
    void ProcessProgressiveJpeg(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                                rdhelper::LogRepeatLimiter* log = nullptr);

    // The part of an image that a command brings, split so that the libjpeg work of tiles can run
    // on other threads: what touches the stream's state (the header cache, the log, the tile's
    // area) is done by the stream's thread before and after.
    struct JpegPart {
        std::shared_ptr<CBitmapBuffer> bitmap;
        // Starts a new image from this header (empty: only ends the one under way).
        bool readHeader = false;
        rdhelper::ByteArrayTuple header;
        bool readMore = false;
        rdhelper::ByteArrayTuple data;
        // libjpeg's warnings and refusal, logged by FinishJpegPart.
        std::vector<std::string> messages;
        bool failed = false;
        std::string failure;
    };
    // On the stream's thread: false when the command leaves nothing to decode (its refusals logged).
    bool PrepareJpegPart(const rdhelper::BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
                         rdhelper::LogRepeatLimiter* log, JpegPart& part);
    // On any thread, one part of a tile at a time; writes only the tile's pixels.
    void DecodeJpegPart(JpegPart& part);
    // On the stream's thread, after DecodeJpegPart.
    static void FinishJpegPart(const JpegPart& part, rdhelper::LogRepeatLimiter* log);
    // The header to start an image with: the sent one (and cached) or the cached one of the CRC,
    // copied, with the image area's size in its frame header. Empty when neither is at hand.
    rdhelper::ByteArrayTuple PrepareJpegHeader(const rdhelper::ByteArrayTuple& header, uint32_t headerCrc,
                                               rdhelper::LogRepeatLimiter* log = nullptr);
    bool HasJpegDecompressor() const { return m_jpegDecompressor != nullptr; }
    // Drops the decompressor with any image under way; the tile's next header makes a new one.
    void ReleaseJpegDecompressor() { m_jpegDecompressor.reset(); }

private:
    bool Drawable(const CBitmapBuffer* bitmap, const wchar_t* what) const;

    // Made with the tile's first JPEG header: a partner's grid may have 65536 tiles, and a
    // decompressor holds some 3 KB of library state from its creation.
    std::unique_ptr<CJPEGDecompressor> m_jpegDecompressor;
    // Where the current image goes: the tile or the sub-rectangle its first part named.
    CRect m_jpegArea;
    std::shared_ptr<JpegHeaderCache> m_headerCache;
};

std::shared_ptr<CTileDecoder> CreateTileDecoder(const CRect& rectangle, unsigned short index,
                                                const std::shared_ptr<JpegHeaderCache>& headerCache);

} // namespace rdshared
