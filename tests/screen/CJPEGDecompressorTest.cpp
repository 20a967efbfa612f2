/*
 * Decodes JPEG data into bitmaps, in one call with Read or in pieces with ReadHeader and ReadMore,
 * and checks the function that takes the image size out of a header and puts it back. For the
 * piecewise way, destStride and destRect are set first, the header is patched with its size and
 * passed to ReadHeader, and ReadMore then draws each piece into the rectangle. Read takes
 * rectangles whose right and bottom edges are included, whereas destRect excludes them. Bitmaps
 * are filled with a marker byte beforehand, so that a write outside the rectangle is found.
 */
#include "screen/CJPEGDecompressor.h"
#include "screen/PatchJpegFrameHeader.h"

#include "support/JpegTestImages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace cjpegdecompressortest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::CJPEGDecompressor;
using rdshared::CJpegException;
using rdshared::PatchJpegFrameHeader;
using rdtest::EncodeJpeg;

// A byte counts as changed when it differs from this value, so a stray write of exactly 0xAB would
// go unseen.
constexpr uint8_t kUntouched = 0xAB;

std::shared_ptr<CBitmapBuffer> FilledBitmap(uint32_t width, uint32_t height, uint32_t bits)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, bits);
    std::memset(bitmap->GetData(), kUntouched, bitmap->GetByteSize());
    return bitmap;
}

// At 4 bits two pixels share a byte: x = 10 and x = 11 both give byte 5 of the row.
const uint8_t* Pixel(const CBitmapBuffer& b, uint32_t x, uint32_t y)
{
    return b.GetData() + y * b.GetStride() + x * b.GetBitsPerPixel() / 8;
}

// Bytes of the bitmap outside `rect` (exclusive right and bottom) that changed.
int ChangedOutside(const CBitmapBuffer& b, const CRect& rect)
{
    int changed = 0;
    // Doubled so that 4-bit pixels stay whole numbers: 4, 16 and 32 bits give 1, 4 and 8. Byte 5
    // at 4 bits is then 5 × 2 / 1 = pixel 10, and byte 40 at 32 bits is 80 / 8 = pixel 10.
    const uint32_t bytesPerPixelTimes2 = b.GetBitsPerPixel() / 4;
    for (uint32_t y = 0; y < b.GetHeight(); ++y) {
        for (uint32_t byte = 0; byte < b.GetStride(); ++byte) {
            const uint32_t x = byte * 2 / bytesPerPixelTimes2;
            // At 4 bits a byte is judged by the first of its two pixels, so the rectangle should
            // begin and end at even columns. The casts keep the comparison signed, as a rectangle
            // may have negative edges.
            const bool inside = int32_t(y) >= rect.top && int32_t(y) < rect.bottom && int32_t(x) >= rect.left &&
                                int32_t(x) < rect.right;
            changed += !inside && b.GetData()[y * b.GetStride() + byte] != kUntouched;
        }
    }
    return changed;
}

TEST(CJPEGDecompressor, ReadWritesTheRectangleInEachDepthAndByteOrder)
{
    struct Case {
        const char* name;
        uint32_t bits;
        bool rgbOrder, rgb565;
        rdtest::TestImage image;
        std::vector<uint8_t> want; // one destination pixel
    };
    const auto orange = rdtest::SolidImage(20, 20, 200, 100, 50);
    const auto white = rdtest::SolidImage(20, 20, 255, 255, 255);
    const auto gray = rdtest::SolidImage(20, 20, 200, 200, 200);
    // The wanted bytes stand in memory order. White is 0xFFFF with six bits of green and 0x7FFF
    // with five, low byte first. Gray 200 becomes 12 at 4 bits, and a byte holds two such pixels,
    // hence 0xCC.
    const Case cases[] = {
        {"32 RGB", 32, true, false, orange, {200, 100, 50, 255}},
        {"32 BGR", 32, false, false, orange, {50, 100, 200, 255}},
        {"16 565", 16, true, true, white, {0xFF, 0xFF}},
        {"16 555", 16, true, false, white, {0xFF, 0x7F}},
        {"4 gray", 4, true, false, gray, {0xCC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = EncodeJpeg(c.image, 100, false);
        auto bitmap = FilledBitmap(40, 48, c.bits);
        CJPEGDecompressor decompressor(c.rgbOrder);
        // Both edges are included here: 10 to 29 are the 20 columns of the image. Afterwards
        // destRect shows the same area with exclusive edges, 30 and 40.
        ASSERT_TRUE(decompressor.Read(*bitmap, CRect(10, 20, 29, 39), jpeg.data(), uint32_t(jpeg.size()), c.rgb565));
        EXPECT_EQ(decompressor.destRect, CRect(10, 20, 30, 40));
        // The first and last pixel of the rectangle and one inside it.
        for (const auto& [x, y] : {std::pair{10u, 20u}, std::pair{29u, 39u}, std::pair{18u, 31u}}) {
            const uint8_t* p = Pixel(*bitmap, x, y);
            for (size_t i = 0; i < c.want.size(); ++i) {
                // At 32 bits the small loss of JPEG shows, so 3 levels are allowed. The lower
                // depths must match exactly, since such a loss vanishes in the dropped bits: gray
                // 192 to 207 all give 12.
                EXPECT_NEAR(p[i], c.want[i], c.bits == 32 ? 3 : 0) << x << "," << y << " byte " << i;
            }
        }
        EXPECT_EQ(ChangedOutside(*bitmap, CRect(10, 20, 30, 40)), 0);
    }
}

TEST(CJPEGDecompressor, ReadRefusesDataThatIsBrokenOrDoesNotFit)
{
    const auto jpeg = EncodeJpeg(rdtest::DetailedImage(32, 32), 80, false);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        CRect rect;
        bool mayWriteInside;
    };
    // Only the image cut in its scan may have drawn something before the failure. The others must
    // be refused before the first pixel. In the fourth case, columns 0 to 30 are 31, one fewer
    // than the image has.
    const Case cases[] = {
        {"cut in the header", {jpeg.begin(), jpeg.begin() + 100}, CRect(0, 0, 31, 31), false},
        {"cut in the scan", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}, CRect(0, 0, 31, 31), true},
        {"not a JPEG", std::vector<uint8_t>(64, 0x5A), CRect(0, 0, 31, 31), false},
        {"image wider than the rectangle", jpeg, CRect(0, 0, 30, 31), false},
        {"rectangle past the bitmap", jpeg, CRect(20, 20, 51, 51), false},
        {"rectangle left of the bitmap", jpeg, CRect(-1, 0, 30, 31), false},
    };
    CJPEGDecompressor decompressor(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = FilledBitmap(48, 48, 32);
        EXPECT_FALSE(decompressor.Read(*bitmap, c.rect, c.data.data(), uint32_t(c.data.size()), false));
        // An empty rectangle has no inside, so with it the whole bitmap must be untouched.
        EXPECT_EQ(ChangedOutside(*bitmap, c.mayWriteInside ? CRect(0, 0, 32, 32) : CRect()), 0);
        // The failure leaves nothing behind for the next image.
        EXPECT_TRUE(decompressor.Read(*bitmap, CRect(0, 0, 31, 31), jpeg.data(), uint32_t(jpeg.size()), false));
    }
    // The pointer form knows no bitmap but still keeps rows within the stride.
    std::vector<uint8_t> memory(32 * 4 * 32);
    // A row of 32 pixels needs 128 bytes. A stride of 100 is refused, and 128 is just enough.
    EXPECT_FALSE(decompressor.Read(100, CRect(0, 0, 31, 31), 32, memory.data(), jpeg.data(), uint32_t(jpeg.size()),
                                   false));
    EXPECT_TRUE(decompressor.Read(128, CRect(0, 0, 31, 31), 32, memory.data(), jpeg.data(), uint32_t(jpeg.size()),
                                  false));
}

// A baseline tile sent as header and data, as the desktop side sends its tiles: whole (decoded in
// one pass) or without its end marker (decoded as a progressive piece), it shows the pixels that
// one Read of the image does.
TEST(CJPEGDecompressor, ABaselineTileInOnePieceDrawsAsAWholeReadDoes)
{
    const rdtest::TestImage image = rdtest::DetailedImage(64, 64);
    const std::vector<uint8_t> jpeg = EncodeJpeg(image, 75, false);
    const CRect tile(32, 16, 96, 80);
    const auto whole = FilledBitmap(128, 96, 32);
    CJPEGDecompressor reader(false);
    // The exclusive edges of the tile are reduced by one, as Read includes them.
    ASSERT_TRUE(reader.Read(*whole, CRect(tile.left, tile.top, tile.right - 1, tile.bottom - 1), jpeg.data(),
                            uint32_t(jpeg.size()), false));
    std::vector<uint8_t> header = jpeg;
    int32_t headerLength = 0;
    // Without a size the call sets the size fields to zero and reports where the header ends. That
    // is right behind the frame header, so the tables and the scan that follow travel with the
    // data.
    PatchJpegFrameHeader(header.data(), int32_t(header.size()), nullptr, &headerLength);
    header.resize(size_t(headerLength));
    const CSize size(64, 64);
    // Given a size, the same function writes it back. Without this the header would announce an
    // image of 0 × 0.
    PatchJpegFrameHeader(header.data(), int32_t(header.size()), &size, nullptr);
    CJPEGDecompressor decompressor(false);
    // Cutting 2 bytes removes the end marker. Both rounds use one decompressor, so the first must
    // leave it ready for the second.
    for (const size_t cut : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(cut);
        const auto pieces = FilledBitmap(128, 96, 32);
        decompressor.destStride = pieces->GetStride();
        decompressor.destRect = tile;
        // JPEG_SUSPENDED is the good result here: libjpeg has used up the header and waits for
        // more input.
        EXPECT_EQ(decompressor.ReadHeader(*pieces, uint32_t(header.size()), header.data()), JPEG_SUSPENDED);
        decompressor.ReadMore(pieces, uint32_t(jpeg.size() - size_t(headerLength) - cut),
                              jpeg.data() + headerLength);
        EXPECT_EQ(std::memcmp(pieces->GetData(), whole->GetData(), whole->GetByteSize()), 0);
        // Done with the image: a further piece draws nothing.
        decompressor.ReadMore(pieces, 4, jpeg.data() + headerLength);
        // The comparison covers the whole bitmap, including the marker bytes around the tile.
        EXPECT_EQ(std::memcmp(pieces->GetData(), whole->GetData(), whole->GetByteSize()), 0);
    }
}

// A 64 × 64 progressive tile as the tile decoder gets it: a header without the size, which is put
// back before decoding, then pieces of whole scans.
class ProgressiveTile : public testing::Test {
protected:
    // image must stay declared before jpeg, which is encoded from it. The bitmap and the tile have
    // their values from their declarations by the time the body uses them.
    ProgressiveTile() : image(rdtest::DetailedImage(64, 64)), jpeg(EncodeJpeg(image, 90, true))
    {
        // The patch zeroes the size in the buffer it is given, so it works on a copy. jpeg must
        // stay complete for the scan search and for the one-shot reads.
        std::vector<uint8_t> probe = jpeg;
        PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
        scanEnds = rdtest::ScanEnds(jpeg);
        decompressor.destStride = bitmap->GetStride();
        decompressor.destRect = tile;
    }

    // Offsets count from the start of the whole stream, and the end is exclusive.
    std::vector<uint8_t> Bytes(size_t from, size_t to) const { return {jpeg.begin() + from, jpeg.begin() + to}; }

    void Feed(const std::vector<uint8_t>& piece) { decompressor.ReadMore(bitmap, uint32_t(piece.size()), piece.data()); }

    void StartImage()
    {
        auto header = Bytes(0, size_t(headerLength));
        const CSize size(64, 64);
        PatchJpegFrameHeader(header.data(), int32_t(header.size()), &size, nullptr);
        EXPECT_EQ(decompressor.ReadHeader(*bitmap, uint32_t(header.size()), header.data()), JPEG_SUSPENDED);
    }

    // Sum of differences between the tile (B, G, R, 255) and the image encoded.
    uint64_t Error() const
    {
        uint64_t sum = 0;
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const uint8_t* p = Pixel(*bitmap, tile.left + x, tile.top + y);
                // The image holds R, G, B and the tile B, G, R, so the first and third component
                // are compared crosswise.
                const uint8_t* want = image.pixels.data() + (y * 64 + x) * 3;
                sum += uint64_t(std::abs(p[0] - want[2]) + std::abs(p[1] - want[1]) + std::abs(p[2] - want[0]));
                // The fourth byte must be 255 everywhere, so Error may be called only after a
                // piece has been drawn: an untouched pixel still holds the marker.
                EXPECT_EQ(p[3], 255);
            }
        }
        return sum;
    }

    const CRect tile = CRect(32, 16, 96, 80);
    rdtest::TestImage image;
    std::vector<uint8_t> jpeg;
    int32_t headerLength = 0;
    std::vector<size_t> scanEnds;
    std::shared_ptr<CBitmapBuffer> bitmap = FilledBitmap(128, 96, 32);
    CJPEGDecompressor decompressor{false};
};

TEST_F(ProgressiveTile, EachPieceOfWholeScansShowsASharperImage)
{
    // The cuts use scanEnds[4], and with at least six scans the last piece is sure to hold one
    // more whole scan.
    ASSERT_GE(scanEnds.size(), 6u);
    StartImage();
    // The pieces hold scans 1 and 2, scans 3 to 5, and the rest with the end marker.
    const size_t cuts[] = {size_t(headerLength), scanEnds[1], scanEnds[4], jpeg.size()};
    // Starting from the largest value lets the first piece pass. From then on the error must fall
    // strictly.
    uint64_t previous = UINT64_MAX;
    for (int piece = 0; piece < 3; ++piece) {
        Feed(Bytes(cuts[piece], cuts[piece + 1]));
        const uint64_t error = Error();
        EXPECT_LT(error, previous) << "piece " << piece;
        previous = error;
        EXPECT_EQ(ChangedOutside(*bitmap, tile), 0);
    }
    // The last piece finished the image: it equals a one-shot decode.
    auto oneShot = FilledBitmap(128, 96, 32);
    // 95 and 79 are the included edges of the tile that ends before 96 and 80.
    ASSERT_TRUE(CJPEGDecompressor(false).Read(*oneShot, CRect(32, 16, 95, 79), jpeg.data(), uint32_t(jpeg.size()),
                                              false));
    EXPECT_EQ(std::memcmp(oneShot->GetData(), bitmap->GetData(), bitmap->GetByteSize()), 0);
    // Back in its start state, the libjpeg object can take the header of another image.
    EXPECT_EQ(decompressor.jpeg.global_state, rdshared::jpegstate::kStart);

    // Without a new header, a further piece draws nothing.
    std::memset(bitmap->GetData(), kUntouched, bitmap->GetByteSize());
    // These bytes were drawable a moment ago, but the finished image has ended, and it takes
    // ReadHeader to begin another.
    Feed(Bytes(size_t(headerLength), scanEnds[1]));
    EXPECT_EQ(ChangedOutside(*bitmap, CRect()), 0);
}

TEST_F(ProgressiveTile, APieceEndingInsideAScanIsCompletedAndDecodingGoesOn)
{
    ASSERT_GE(scanEnds.size(), 6u);
    StartImage();
    Feed(Bytes(size_t(headerLength), scanEnds[0]));
    const uint64_t afterFirstScan = Error();

    // The second scan (the first of the luma detail) arrives only halfway; what did arrive is
    // shown at once.
    const size_t middle = (scanEnds[0] + scanEnds[1]) / 2;
    // The piece stops in the middle of scan 2. Its error must already be lower, so the decoder
    // does not hold the data back until the scan is complete.
    Feed(Bytes(scanEnds[0], middle));
    const uint64_t afterHalfScan = Error();
    EXPECT_LT(afterHalfScan, afterFirstScan);

    // This piece begins with scan 3: the second half of scan 2 is left out for good. The decoder
    // must close the broken scan and find its way into the next one.
    Feed(Bytes(scanEnds[1], jpeg.size()));
    EXPECT_LT(Error(), afterHalfScan);
    EXPECT_EQ(decompressor.jpeg.global_state, rdshared::jpegstate::kStart);
    EXPECT_EQ(ChangedOutside(*bitmap, tile), 0);
}

TEST_F(ProgressiveTile, RefusedOrDamagedPiecesThrowAndLeaveTheDecompressorAtItsStart)
{
    // A tile larger than its rectangle, and a piece that libjpeg cannot read.
    const std::vector<uint8_t> damaged = {0xFF, 0x01, 0x00, 0x04, 0x00, 0x00};
    for (const bool tooSmall : {true, false}) {
        SCOPED_TRACE(tooSmall ? "too small" : "damaged");
        // 95 is exclusive here, which leaves 63 columns for an image of 64.
        decompressor.destRect = tooSmall ? CRect(32, 16, 95, 80) : tile;
        StartImage();
        // In pieces a failure is an exception, where Read returns false.
        EXPECT_THROW(Feed(tooSmall ? Bytes(size_t(headerLength), scanEnds[1]) : damaged), CJpegException);
        // Nothing may be drawn, neither outside the tile nor inside it.
        EXPECT_EQ(ChangedOutside(*bitmap, CRect()), 0);
        // The second round starts a new image on the same decompressor, which works only from this
        // state.
        EXPECT_EQ(decompressor.jpeg.global_state, rdshared::jpegstate::kStart);
    }
}

// A partner can repeat a scan of a few bytes without end, and every scan costs the work of the
// whole image: more scans than any encoder makes are refused, in one go and piece by piece.
TEST_F(ProgressiveTile, AnImageWithTooManyScansIsRefused)
{
    ASSERT_GE(scanEnds.size(), 6u);
    std::vector<uint8_t> forged = Bytes(0, scanEnds[1]);
    const auto scan = Bytes(scanEnds[0], scanEnds[1]);
    // Two scans are already there, so the image ends up with kMaxScans + 2. Each copy is a valid
    // scan, so it must be the number that leads to the refusal.
    for (uint32_t i = 0; i < CJPEGDecompressor::kMaxScans; ++i)
        forged.insert(forged.end(), scan.begin(), scan.end());
    // The end marker completes the stream, so the refusal can't come from missing data.
    forged.insert(forged.end(), {0xFF, 0xD9});
    EXPECT_FALSE(CJPEGDecompressor(false).Read(*bitmap, CRect(32, 16, 95, 79), forged.data(),
                                               uint32_t(forged.size()), false));

    StartImage();
    // Everything behind the header goes in as one piece, so the count has to be checked while the
    // piece is being decoded, not just between pieces.
    std::vector<uint8_t> piece(forged.begin() + headerLength, forged.end());
    EXPECT_THROW(Feed(piece), CJpegException);
    EXPECT_EQ(decompressor.jpeg.global_state, rdshared::jpegstate::kStart);
    // A piece of an ordinary image after the refusal decodes again.
    StartImage();
    // The unforged stream in one piece must run to its end on the same decompressor.
    Feed(Bytes(size_t(headerLength), jpeg.size()));
    EXPECT_EQ(decompressor.jpeg.global_state, rdshared::jpegstate::kStart);
}

TEST(PatchJpegFrameHeader, ZeroesOrWritesTheSizeOfTheFirstFrameHeader)
{
    const auto jpeg = EncodeJpeg(rdtest::SolidImage(24, 16, 9, 9, 9), 75, false);
    size_t sof = 0;
    // Looks for the baseline frame header marker. The loop has no bound of its own and relies on
    // the encoder having written a baseline image.
    while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) {
        ++sof;
    }
    // The length field is stored high byte first and counts itself but not the two marker bytes,
    // hence the extra 2.
    const size_t sofEnd = sof + 2 + size_t(jpeg[sof + 2] << 8 | jpeg[sof + 3]);

    auto stripped = jpeg;
    int32_t headerLength = -1;
    PatchJpegFrameHeader(stripped.data(), int32_t(stripped.size()), nullptr, &headerLength);
    EXPECT_EQ(headerLength, int32_t(sofEnd));
    // Behind the marker (2 bytes), the length (2) and the sample precision (1) come the height and
    // the width with two bytes each, at offsets 5 to 8.
    EXPECT_EQ(std::vector<uint8_t>(stripped.begin() + sof + 5, stripped.begin() + sof + 9),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    // Putting the four bytes back must give the original, which shows that nothing else was
    // changed.
    stripped[sof + 5] = jpeg[sof + 5];
    stripped[sof + 6] = jpeg[sof + 6];
    stripped[sof + 7] = jpeg[sof + 7];
    stripped[sof + 8] = jpeg[sof + 8];
    EXPECT_EQ(stripped, jpeg);

    auto sized = jpeg;
    const CSize size(640, 480);
    PatchJpegFrameHeader(sized.data(), int32_t(sized.size()), &size, nullptr);
    // The height comes first, high byte first: 480 is 0x01E0 and 640 is 0x0280.
    EXPECT_EQ(std::vector<uint8_t>(sized.begin() + sof + 5, sized.begin() + sof + 9),
              (std::vector<uint8_t>{0x01, 0xE0, 0x02, 0x80}));

    // An APP1 segment first, a frame header cut short, or no data: nothing changes.
    std::vector<uint8_t> app1 = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 1, 2};
    app1.insert(app1.end(), jpeg.begin() + 2, jpeg.end());
    // The data ends after the first byte of the height, so the size fields are incomplete and must
    // not be touched.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + sof + 6);
    for (auto* data : {&app1, &cut}) {
        const auto before = *data;
        // -1 is not a possible length, so finding it again shows that the function reported
        // nothing.
        headerLength = -1;
        PatchJpegFrameHeader(data->data(), int32_t(data->size()), nullptr, &headerLength);
        EXPECT_EQ(*data, before);
        EXPECT_EQ(headerLength, -1);
    }
    // The pointer is valid but the length is 0, which must be enough to stop before the first
    // read. The -1 is still the one from the last round.
    PatchJpegFrameHeader(cut.data(), 0, nullptr, &headerLength);
    EXPECT_EQ(headerLength, -1);
}

} // namespace
} // namespace cjpegdecompressortest
