// Decodes JPEG data from the partner into screen pixels: a whole image at once (Read), or a
// progressive image piece by piece as it arrives, showing the best image so far after each piece
// (ReadHeader, then ReadMore). Destinations of 32, 16 (RGB 555 or 565) and 4 bits (gray) a pixel.
//
// The image must fit in the destination rectangle, and the rectangle in the bitmap where one is
// given; data that breaks this is refused before a pixel is written.
#pragma once

#include "screen/CBitmapBuffer.h"
#include "screen/CJPEGBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

class CJPEGDecompressor : public CJPEGBase {
public:
    // Every scan costs the work of the whole image, and a scan of a few bytes may repeat: an image
    // with more scans than this is refused. The sender counts the scans of its script in a byte.
    static constexpr int kMaxScans = 255;

    explicit CJPEGDecompressor(bool rgbOrder);
    ~CJPEGDecompressor();

    // `rect` has inclusive right and bottom. False when libjpeg reported an error, the image was
    // incomplete, or it does not fit the rectangle; the decompressor is then ready for the next image.
    bool Read(uint32_t destStride, const CRect& rect, uint32_t destBitsPerPixel, uint8_t* dest, const uint8_t* data,
              uint32_t length, bool rgb565);
    // As above, with the destination's stride, depth and pixels from the bitmap; the rectangle must
    // lie inside it. Refusals are logged through `log` when one is given.
    bool Read(const CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* data, uint32_t length, bool rgb565,
              rdhelper::LogRepeatLimiter* log = nullptr);

    // Starts a progressive image from its header; an unfinished earlier image is dropped. The
    // caller sets destStride and destRect first. Returns jpeg_read_header's result.
    int ReadHeader(const CBitmapBuffer& bitmap, uint32_t length, const uint8_t* data);
    // Takes the next piece (whole scans) and draws the image of every scan so far into the bitmap.
    // A piece that ends inside a scan is completed as if the scan ended there; a first piece that
    // holds a whole sequential image to its end marker is decoded in one pass. Does nothing when no
    // image is under way. libjpeg's errors and a destination that cannot hold the image leave as
    // CJpegException.
    void ReadMore(const std::shared_ptr<CBitmapBuffer>& bitmap, uint32_t length, const uint8_t* data);

    jpeg_decompress_struct jpeg{};
    jpeg_source_mgr source{};
    // When set, libjpeg's warnings are kept here instead of being logged, for the thread that
    // owns the stream's log to write them in order (LogMessage).
    std::vector<std::string>* heldMessages = nullptr;
    // The line of one of libjpeg's warnings.
    // Through the partner's limiter where there is one: a partner repeats its broken images at will.
    static void LogMessage(const std::string& message, rdhelper::LogRepeatLimiter* log);
    // The limiter of the messages that are not held (see above); not owned.
    rdhelper::LogRepeatLimiter* messageLog = nullptr;

private:
    bool Read(uint32_t destStride, const CRect& rect, uint32_t destBitsPerPixel, uint8_t* dest, const uint8_t* data,
              uint32_t length, bool rgb565, uint64_t byteSize, rdhelper::LogRepeatLimiter* log);
    void PointSourceAt(const uint8_t* data, uint32_t length);
    void SetOutputColorSpace();
    // Refuses an image that does not fit destRect, or a destRect that does not fit `byteSize`
    // bytes (0: not known) at destStride.
    void CheckDestination(uint64_t byteSize);
    void WriteRows(uint8_t* dest, bool rgb565);
    bool ConsumeAfterInsertedMarker();
    // Whether the piece after the header holds a whole image of one scan.
    bool HoldsWholeSequentialImage() const;
    // Such an image in one pass, the decompressor back at its start after it.
    void ReadWholeImage(const CBitmapBuffer& bitmap);
    // Leaves as CJpegException once the image has more than kMaxScans scans.
    static void CheckScanCount(j_common_ptr cinfo);
    static void OutputMessage(j_common_ptr cinfo);

    jpeg_progress_mgr m_progress{};

    std::vector<uint8_t> m_row;
    std::vector<JSAMPROW> m_rowPointers;
    std::vector<uint8_t> m_tail;
};

} // namespace rdshared
