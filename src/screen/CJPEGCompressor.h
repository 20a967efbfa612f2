// Compresses screen pixels (32, 16 or 4 bits a pixel) into JPEG, written straight into a growing
// ResizableBuffer: a whole image at once (Write), or a progressive image handed out in parts of
// whole scans (StartWriteProgressive, then WriteNextProgressive), so that a tile's picture can get
// sharper over several screen updates.
//
// A progressive image is compressed once, in full, when it starts; its parts are cut from that
// stream at scan boundaries. The first part starts with the header (through the frame header); the
// part that reaches the last scan ends with the end-of-image marker.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CJPEGBase.h"
#include "screen/ResizableBuffer.h"

#include <cstdint>
#include <vector>

namespace rdshared {

class CJPEGCompressor : public CJPEGBase {
public:
    explicit CJPEGCompressor(bool rgbOrder);
    ~CJPEGCompressor();

    // 0 library default; 1: 2 × 2, 2: 2 × 1, 3: 1 × 1, 4: 4 × 1 (component 0; the others 1 × 1).
    int32_t samplingType = 0;
    // 0 to 100; mapped onto the library's scale by LibraryQuality.
    int32_t quality = 75;

    // One whole image of `rect` (right and bottom one past the image) from `pixels` at `stride`.
    // Library errors are logged and leave `output` empty.
    void Write(uint32_t stride, const CRect& rect, uint32_t bitsPerPixel, const uint8_t* pixels, int32_t quality,
               ResizableBuffer& output, bool progressive);
    // As above with the bitmap's stride, depth and pixels, always progressive; a rectangle outside
    // the bitmap counts as a library error.
    void Write(const CBitmapBuffer& bitmap, const CRect& rect, int32_t quality, ResizableBuffer& output);

    // Starts a progressive image of destRect from the bitmap (destStride and destBitsPerPixel are
    // taken from it) at `quality`, and appends its header and its scans up to `scanLimit` to
    // `output`. A limit of 0 still gives the first scan, since a part without a scan cannot be
    // shown; a limit at or past the last scan finishes the image. Library errors leave as
    // CJpegException; an unfinished earlier image is dropped.
    void StartWriteProgressive(const CBitmapBuffer& bitmap, ResizableBuffer& output, uint32_t scanLimit);
    // Appends the scans after those handed out so far up to `scanLimit` (nothing when the limit
    // is not past them). Without an unfinished image: CJpegException.
    void WriteNextProgressive(const CBitmapBuffer& bitmap, ResizableBuffer& output, uint32_t scanLimit);

    // Scans in the progression script of the current progressive image.
    uint8_t GetTotalScans() const { return m_totalScans; }
    // Scans handed out of the current progressive image; 0 when none is under way.
    uint8_t GetScansWritten() const { return m_scansWritten; }

    // The library's quality for ours: 100 − (7000 − 70 × quality) / 80.
    static int LibraryQuality(int32_t quality);

    jpeg_compress_struct cinfo{};
    jpeg_destination_mgr dest{};

private:
    void Compress(const uint8_t* pixels, bool progressive);
    void FeedRows(const uint8_t* pixels);
    void EmitScans(ResizableBuffer& output, uint32_t scanLimit);

    static void InitDestination(j_compress_ptr cinfo);
    static boolean EmptyOutputBuffer(j_compress_ptr cinfo);
    static void TermDestination(j_compress_ptr cinfo);

    ResizableBuffer* m_output = nullptr;
    uint8_t* m_writeStart = nullptr;

    // The progressive image from m_tailStart on (the bytes not in its first part), where each of
    // its scans ends (the last one with the end-of-image marker) and how far it has been handed
    // out; all offsets from the image's first byte.
    std::vector<uint8_t> m_tail;
    std::vector<uint32_t> m_scanEnds;
    uint32_t m_tailStart = 0;
    uint32_t m_sentEnd = 0;
    uint8_t m_totalScans = 0;
    uint8_t m_scansWritten = 0;
    std::vector<uint8_t> m_row;
};

} // namespace rdshared
