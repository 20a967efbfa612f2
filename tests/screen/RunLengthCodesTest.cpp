/*
 * Checks a run-length encoder and decoder for bitmaps, plus the growable buffer and the chunk
 * framing, against byte sequences written out by hand. The encoders turn a rectangle of pixels
 * into bytes in a ResizableBuffer, and the decoders turn such bytes back into pixels in memory
 * that a CBitmapBuffer views. Encoder rectangles exclude their right and bottom edges while
 * decoder rectangles include them, so a whole 4 × 2 bitmap is (0, 0, 4, 2) for one and (0, 0, 3,
 * 1) for the other. The last test generates streams from a fixed seed and compares each store
 * width with PlainReader, a byte-by-byte decoder kept simple enough to serve as the reference.
 */
#include "screen/CChunkReader.h"
#include "screen/CChunkWriter.h"
#include "screen/RunLengthCodes.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace runlengthcodestest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::CChunkReader;
using rdshared::CChunkWriter;
using rdshared::ResizableBuffer;

// Copies the bytes up to the buffer's length, not its capacity, so space that was reserved or
// handed out but not advanced over does not show up in comparisons.
std::vector<uint8_t> Contents(const ResizableBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetLength());
}

TEST(ResizableBufferTest, ReserveGrowsByThePercentAndKeepsTheBytes)
{
    ResizableBuffer buffer(4096);
    // GetWritePointer makes room but leaves the length alone; the bytes count as content once
    // Advance has moved past them. The pair is used this way throughout.
    std::memset(buffer.GetWritePointer(3), 7, 3);
    buffer.Advance(3);
    // 1000 already fits in 4096, so the percentage is not applied and the capacity stays.
    buffer.Reserve(1000, 50);
    EXPECT_EQ(buffer.GetCapacity(), 4096u);
    // 5000 does not fit, so the new capacity is 5000 plus 50 percent, 7500, and the three bytes
    // have to survive the move.
    buffer.Reserve(5000, 50);
    EXPECT_EQ(buffer.GetCapacity(), 7500u);
    EXPECT_EQ(Contents(buffer), (std::vector<uint8_t>{7, 7, 7}));

    // A write that does not fit grows to 1.5 × what it needs.
    buffer.GetWritePointer(7500);
    // The need is counted from the length: 3 + 7500 = 7503 bytes, and 7503 × 3 / 2 rounds down to
    // 11254. The 7500 bytes are not advanced over, so the length is still 3 here.
    EXPECT_EQ(buffer.GetCapacity(), (3u + 7500u) * 3 / 2);
    buffer.Clear();
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), (3u + 7500u) * 3 / 2);
}

// A chunk with a payload of n bytes of value 0xA5, written through the chunk writer.
std::vector<uint8_t> Chunk(uint32_t n, uint8_t kind)
{
    // Starting at 16 bytes makes the larger payloads grow the buffer between BeginChunk and
    // EndChunk, so the framing must hold when the storage moves.
    ResizableBuffer buffer(16);
    CChunkWriter writer(buffer);
    writer.BeginChunk(kind);
    std::memset(writer.GetBuffer().GetWritePointer(n), 0xA5, n);
    writer.GetBuffer().Advance(n);
    writer.EndChunk();
    // The result is copied out because the buffer is local and its memory goes away on return.
    return std::vector<uint8_t>(writer.GetData(), writer.GetData() + writer.GetLength());
}

TEST(CChunkWriterTest, KindOneChunkWidensPastItsTwoByteLength)
{
    // The framing is one kind byte and then a little-endian payload length, two bytes wide for
    // kind 1 and four for kind 2. The length counts the payload alone, so an empty chunk still
    // takes 3 or 5 bytes.
    EXPECT_EQ(Chunk(0, 1), (std::vector<uint8_t>{0x01, 0x00, 0x00}));
    EXPECT_EQ(Chunk(0, 2), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Chunk(2, 1), (std::vector<uint8_t>{0x01, 0x02, 0x00, 0xA5, 0xA5}));

    // 65533 is 0xFFFD, the largest payload that keeps the two-byte form; one byte more switches
    // the chunk to kind 2.
    const std::vector<uint8_t> kept = Chunk(65533, 1);
    ASSERT_EQ(kept.size(), 3u + 65533u);
    EXPECT_EQ((std::vector<uint8_t>(kept.begin(), kept.begin() + 3)), (std::vector<uint8_t>{0x01, 0xFD, 0xFF}));

    const std::vector<uint8_t> widened = Chunk(65534, 1);
    // Widening adds two header bytes after the payload is in place, so the payload has to end up
    // two bytes further on. The count below checks that all 65534 bytes arrived there intact.
    ASSERT_EQ(widened.size(), 5u + 65534u);
    EXPECT_EQ((std::vector<uint8_t>(widened.begin(), widened.begin() + 5)),
              (std::vector<uint8_t>{0x02, 0xFE, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(std::count(widened.begin() + 5, widened.end(), 0xA5), 65534);
}

TEST(CChunkReaderTest, ReadsWhatTheWriterWrote)
{
    ResizableBuffer buffer(4);
    CChunkWriter writer(buffer);
    // The three sizes cover a small chunk, an empty one and one that must widen. All are begun as
    // kind 1, yet the last is read back as kind 2.
    for (const uint32_t n : {3u, 0u, 70000u}) {
        writer.BeginChunk(1);
        // The pointer is fetched anew for each chunk, since growth may move the storage and leave
        // an earlier pointer dangling.
        uint8_t* out = writer.GetBuffer().GetWritePointer(n);
        // Adding n to the pattern gives each payload its own starting value, so reading from the
        // wrong chunk or offset shows as a mismatch.
        for (uint32_t i = 0; i < n; ++i)
            out[i] = uint8_t(i * 7 + n);
        writer.GetBuffer().Advance(n);
        writer.EndChunk();
    }
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(writer.GetLength());
    std::memcpy(bytes.data.get(), writer.GetData(), writer.GetLength());

    CChunkReader reader(bytes);
    for (const auto& [kind, n] : {std::pair<uint8_t, uint32_t>{1, 3}, {1, 0}, {2, 70000}}) {
        ASSERT_EQ(reader.NextChunk(), kind);
        ASSERT_EQ(reader.GetChunkLength(), n);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(reader.GetChunkData()[i], uint8_t(i * 7 + n));
    }
    // Kind 0 stands for the end of the data as well as for a chunk that cannot be read, so a
    // caller cannot tell the two apart by this value.
    EXPECT_EQ(reader.NextChunk(), 0);
}

TEST(CChunkReaderTest, RefusesChunksThatDoNotFit)
{
    // The last entry guards the bounds check against wrap-around: in 32 bits, 5 header bytes plus
    // a length of 0xFFFFFFFF gives 4, which would seem to fit in the 6 bytes present.
    const std::vector<std::vector<uint8_t>> broken = {
        {0x01, 0x05, 0x00, 1, 2, 3, 4},    // payload one byte short
        {0x03, 0x00, 0x00},                // unknown kind
        {0x01, 0x00},                      // length field cut
        {0x02, 0x01, 0x00, 0x00},          // four-byte length field cut
        {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 1}, // length near 4 GiB
    };
    for (const auto& bytes : broken) {
        rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
        CChunkReader reader(tuple);
        EXPECT_EQ(reader.NextChunk(), 0) << int(bytes[0]);
    }
    // After a good chunk a broken one fails, and the reader stays failed.
    const std::vector<uint8_t> bytes = {0x01, 0x01, 0x00, 9, 0x01, 0x09, 0x00, 0x01, 0x00, 0x00};
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    CChunkReader reader(tuple);
    EXPECT_EQ(reader.NextChunk(), 1);
    EXPECT_EQ(reader.GetChunkData()[0], 9);
    EXPECT_EQ(reader.NextChunk(), 0);
    EXPECT_EQ(reader.NextChunk(), 0);
    // A default-constructed tuple reads like an exhausted one.
    EXPECT_EQ(CChunkReader(rdhelper::ByteArrayTuple()).NextChunk(), 0);
}

// An 8-bit bitmap whose rows are exactly its width.
struct Bytes8 {
    // The bitmap is built from pixels.data(), so pixels must stay declared before it: members are
    // initialised in declaration order. The bitmap views the vector, which therefore must not be
    // resized afterwards.
    Bytes8(uint32_t width, uint32_t height, std::vector<uint8_t> values)
        : pixels(std::move(values)), bitmap(pixels.data(), width, height, 8, width)
    {
    }
    std::vector<uint8_t> pixels;
    CBitmapBuffer bitmap;
};

// Encodes the whole bitmap with one-byte units. A width of 0 means a single row holding all
// values; otherwise the number of values should be a multiple of the width. An empty vector with
// width 0 is not allowed, as the height would divide by zero.
std::vector<uint8_t> EncodeBytes(std::vector<uint8_t> values, uint32_t marker, uint32_t width = 0)
{
    // Both sizes are taken before values is moved from.
    const uint32_t w = width ? width : uint32_t(values.size());
    const uint32_t h = uint32_t(values.size()) / w;
    Bytes8 source(w, h, std::move(values));
    // A capacity of 1 forces the encoder to grow the output itself.
    ResizableBuffer out(1);
    EXPECT_TRUE(rdshared::RunLengthEncodeMarker(CRect(0, 0, int32_t(w), int32_t(h)), source.bitmap, out, 1, 0,
                                                nullptr, marker));
    return Contents(out);
}

TEST(RunLengthEncodeMarkerTest, RunsLoneValuesAndTheMarkerItself)
{
    struct Case {
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> coded;
    };
    // A run is written as marker, value, count. Two equal pixels stay plain, because three units
    // would be longer than two, and three or more become a run. A pixel equal to the marker needs
    // the run form even when alone, or a decoder would take it for the start of a run: 15 becomes
    // 15, 15, 1.
    const Case cases[] = {
        {{7, 7, 7, 7}, {15, 7, 4}},
        {{15, 9}, {15, 15, 1, 9}},
        {{9, 9}, {9, 9}},
        {{15, 15}, {15, 15, 2}},
        {{1, 2, 2, 2, 3}, {1, 15, 2, 3, 3}},
        // The run's starting value is the first pixel's complement, so 0xFF does not join it.
        {{0xFF}, {0xFF}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeBytes(c.pixels, 15), c.coded) << c.pixels.size();

    // A one-byte count holds at most 255, so 300 equal pixels split into 255 + 45. With rows of
    // 100 this also shows that a run passes over row ends.
    std::vector<uint8_t> coded = EncodeBytes(std::vector<uint8_t>(300, 4), 15, 100);
    EXPECT_EQ(coded, (std::vector<uint8_t>{15, 4, 255, 15, 4, 45}));
}

TEST(RunLengthEncodeMarkerTest, SixteenAndThirtyTwoBitUnitsAreLittleEndian)
{
    std::vector<uint16_t> pixels = {0x1234, 0x1234, 0x1234, 0xB09E, 0x0001};
    CBitmapBuffer bitmap(reinterpret_cast<uint8_t*>(pixels.data()), 5, 1, 16, 10);
    ResizableBuffer out(1);
    ASSERT_TRUE(rdshared::RunLengthEncodeMarker(CRect(0, 0, 5, 1), bitmap, out, 1, 0, nullptr,
                                                rdshared::kMarker16BitPixels));
    // The run takes six bytes: the marker 0xB09E as 9E B0, the value 0x1234 as 34 12 and the count
    // 3 as 3 0. The fourth pixel equals the marker and is escaped with a count of 1, and the last
    // is a plain unit.
    EXPECT_EQ(Contents(out), (std::vector<uint8_t>{0x9E, 0xB0, 0x34, 0x12, 3, 0, 0x9E, 0xB0, 0x9E, 0xB0, 1, 0, 1, 0}));

    // Through a simple hash the coded units are the pixels' numbers.
    std::vector<uint32_t> wide = {0xFF00FF00, 0xFF00FF00, 0xFFFFFFFF};
    CBitmapBuffer wideBitmap(reinterpret_cast<uint8_t*>(wide.data()), 3, 1, 32, 12);
    rdshared::CSimpleHash hash(4096);
    // The number a pixel is coded as is given explicitly here, so the table a decoder would need
    // is ordered by these numbers and not by insertion.
    hash.Insert(0xFF00FF00, 0);
    hash.Insert(0xFFFFFFFF, 1);
    ResizableBuffer numbered(1);
    ASSERT_TRUE(rdshared::RunLengthEncodeMarker(CRect(0, 0, 3, 1), wideBitmap, numbered, 1, 0, &hash,
                                                rdshared::kMarker32BitPixels));
    // Three four-byte units: 0 twice, as two equal pixels do not make a run, and then 1.
    EXPECT_EQ(Contents(numbered), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

// A 32-bit bitmap of the given pixels, palette-numbered through a colour hash.
struct Palette32 {
    explicit Palette32(uint32_t width, std::vector<uint32_t> values)
        : pixels(std::move(values)),
          bitmap(reinterpret_cast<uint8_t*>(pixels.data()), width, uint32_t(pixels.size()) / width, 32, width * 4)
    {
        // Pixels are numbered in order of first appearance, and inserting one again neither
        // renumbers it nor uses up a number. For 0x10, 0x11, 0x33, 0x33, 0x12 the numbers are 0,
        // 1, 2, 2, 3. Decode tables in these tests must list their colours in that order.
        for (const uint32_t pixel : pixels)
            hash.Insert(pixel);
    }
    std::vector<uint32_t> pixels;
    CBitmapBuffer bitmap;
    rdshared::CColorHash hash;
};

TEST(RunLengthEncode128Test, IndexesAndRunsOfAtMost127)
{
    // Index 5 is the sixth colour inserted.
    Palette32 palette(10, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA5, 0xA5, 0xA1, 0xA0});
    ResizableBuffer out(1);
    // The right edge 9 is excluded, so pixels 5 to 8 are coded: three of index 5 and one of index
    // 1. A run is 0x80 | index followed by its count, giving 0x85, 3, and a lone pixel is the bare
    // index.
    ASSERT_TRUE(rdshared::RunLengthEncode128(CRect(5, 0, 9, 1), palette.bitmap, out, 1, 0, palette.hash));
    EXPECT_EQ(Contents(out), (std::vector<uint8_t>{0x85, 0x03, 0x01}));

    Palette32 flat(128, std::vector<uint32_t>(128, 0xA5));
    ResizableBuffer runs(1);
    ASSERT_TRUE(rdshared::RunLengthEncode128(CRect(0, 0, 128, 1), flat.bitmap, runs, 1, 0, flat.hash));
    // 128 equal pixels exceed the encoder's longest run by one, so the last is written as a lone
    // index 0.
    EXPECT_EQ(Contents(runs), (std::vector<uint8_t>{0x80, 127, 0x00}));
}

TEST(RunLengthCodesTest, RunAcrossTheRowEndIsWrittenOnceAndDecodedAcrossIt)
{
    // Two rows of 4: the last two pixels of row 0 and the first three of row 1 are one run.
    const std::vector<uint32_t> pixels = {0x10, 0x11, 0x33, 0x33, 0x33, 0x33, 0x33, 0x12};
    Palette32 palette(4, pixels);
    ResizableBuffer out(1);
    ASSERT_TRUE(rdshared::RunLengthEncodeMarker(CRect(0, 0, 4, 2), palette.bitmap, out, 1, 0, palette.hash,
                                                rdshared::kMarkerPaletteIndexes));
    // The run's count of 5 covers both rows, so decoding row 1 depends on what is left over from
    // row 0.
    EXPECT_EQ(Contents(out), (std::vector<uint8_t>{0, 1, 255, 2, 5, 3}));

    const std::vector<uint32_t> table = {0xFF000010, 0xFF000011, 0xFF000033, 0xFF000012};
    // The filler differs from all four table colours, so a pixel the decoder skips is noticed.
    std::vector<uint32_t> decoded(8, 0xDEADBEEF);
    CBitmapBuffer target(reinterpret_cast<uint8_t*>(decoded.data()), 4, 2, 32, 16);
    // The table length is given in bytes, 16 for four 32-bit entries. The final 255 and 1 are the
    // marker and the bytes per unit, which must match those used for encoding.
    EXPECT_TRUE(rdshared::RunLengthDecodeMarker(CRect(0, 0, 3, 1), target, out.GetData(), out.GetLength(), 1, 0,
                                                table.data(), 16, 255, 1));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(decoded[i], 0xFF000000 | pixels[i]) << i;

    ResizableBuffer code128(1);
    ASSERT_TRUE(rdshared::RunLengthEncode128(CRect(0, 0, 4, 2), palette.bitmap, code128, 1, 0, palette.hash));
    EXPECT_EQ(Contents(code128), (std::vector<uint8_t>{0, 1, 0x82, 5, 3}));
    // Cleared so that the second decoder cannot pass on pixels left by the first.
    std::fill(decoded.begin(), decoded.end(), 0);
    EXPECT_TRUE(rdshared::RunLengthDecode128(CRect(0, 0, 3, 1), target, code128.GetData(), code128.GetLength(), 1, 0,
                                             table.data(), 16));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(decoded[i], 0xFF000000 | pixels[i]) << i;
}

TEST(RunLengthDecodeMarkerTest, StepOffsetAndUnitsWithoutATable)
{
    // Rows 1 and 3 of a 2 × 4 16-bit bitmap; a run of 3 carries from row 1 into row 3.
    std::vector<uint16_t> pixels(8, 0x5555);
    CBitmapBuffer target(reinterpret_cast<uint8_t*>(pixels.data()), 2, 4, 16, 4);
    // The units are 1, then marker, 2, 3. Row 1 receives 1 and 2, row 3 receives the remaining two
    // 2s, and rows 0 and 2 keep 0x5555.
    const std::vector<uint8_t> coded = {0x01, 0x00, 0x9E, 0xB0, 0x02, 0x00, 0x03, 0x00};
    EXPECT_TRUE(rdshared::RunLengthDecodeMarker(CRect(0, 0, 1, 3), target, coded.data(), uint32_t(coded.size()), 2, 1,
                                                nullptr, 0, rdshared::kMarker16BitPixels, 2));
    EXPECT_EQ(pixels, (std::vector<uint16_t>{0x5555, 0x5555, 1, 2, 0x5555, 0x5555, 2, 2}));

    // A 32-bit pixel without a table gets an opaque top byte; the marker then a count of 0 is
    // no pixel.
    std::vector<uint32_t> wide(2, 0);
    CBitmapBuffer wideTarget(reinterpret_cast<uint8_t*>(wide.data()), 2, 1, 32, 8);
    // In order: a run of 0x01010101 with count 0, which is consumed without output; the lone value
    // 0x00123456; and a run of value 2 with count 1. The two pixels therefore come from the second
    // and third symbols.
    const std::vector<uint8_t> words = {0x9E, 0xB0, 0x93, 0x76, 1, 1, 1, 1, 0, 0, 0, 0,
                                        0x56, 0x34, 0x12, 0x00, 0x9E, 0xB0, 0x93, 0x76, 2, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(rdshared::RunLengthDecodeMarker(CRect(0, 0, 1, 0), wideTarget, words.data(), uint32_t(words.size()), 1,
                                                0, nullptr, 0, rdshared::kMarker32BitPixels, 4));
    EXPECT_EQ(wide, (std::vector<uint32_t>{0xFF123456, 0xFF000002}));
}

TEST(RunLengthDecodeTest, StopsAtTheEndOfItsBytesAndAtIndexesBeyondTheTable)
{
    const std::vector<uint8_t> table = {10, 20, 30};
    struct Case {
        const char* name;
        std::vector<uint8_t> coded;
        bool code128;
        std::vector<uint8_t> expected;
    };
    // 0xEE marks pixels that must stay untouched. A symbol that is cut short or whose index is 3
    // or more writes nothing, while the symbols before it remain written. A run longer than the
    // space left is clipped to the rectangle and still counts as complete.
    const Case cases[] = {
        {"stream ends", {0, 1}, false, {10, 20, 0xEE, 0xEE}},
        {"run cut", {0, 255, 1}, false, {10, 0xEE, 0xEE, 0xEE}},
        {"index beyond", {2, 3, 0}, false, {30, 0xEE, 0xEE, 0xEE}},
        {"run index beyond", {1, 255, 3, 3}, false, {20, 0xEE, 0xEE, 0xEE}},
        {"run left over", {255, 2, 9}, false, {30, 30, 30, 30}},
        {"128 stream ends", {0x81, 2, 2}, true, {20, 20, 30, 0xEE}},
        {"128 index beyond", {0, 0x83, 1}, true, {10, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(4, 0xEE);
        CBitmapBuffer target(pixels.data(), 4, 1, 8, 4);
        const bool full =
            c.code128 ? rdshared::RunLengthDecode128(CRect(0, 0, 3, 0), target, c.coded.data(),
                                                     uint32_t(c.coded.size()), 1, 0, table.data(), 3)
                      : rdshared::RunLengthDecodeMarker(CRect(0, 0, 3, 0), target, c.coded.data(),
                                                        uint32_t(c.coded.size()), 1, 0, table.data(), 3, 255, 1);
        EXPECT_EQ(pixels, c.expected) << c.name;
        // Pixels are filled in order and no table entry is 0xEE, so the last pixel tells whether
        // the rectangle was completed.
        EXPECT_EQ(full, c.expected.back() != 0xEE) << c.name;
    }
}

// Short 32-bit rows (a tile's): every cut of the stream leaves exactly the pixels of its whole runs
// written, and nothing beside the rectangle, whose neighbours hold other values.
TEST(RunLengthDecodeTest, TileRowsShowOnlyTheirWholeRunsWhereverTheStreamEnds)
{
    // The rectangle covers columns 2 to 20 of 24, leaving neighbours on both sides, and holds 19 ×
    // 3 = 57 pixels.
    constexpr uint32_t kWidth = 24, kRows = 3, kLeft = 2, kColumns = 19;
    const std::vector<uint32_t> table = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    // (index, count) runs: lone pixels, runs shorter and longer than a block, across row ends.
    const std::vector<std::pair<uint8_t, uint8_t>> runs = {{0, 3}, {1, 1}, {2, 9}, {3, 7}, {0, 1}, {1, 2},
                                                           {2, 17}, {3, 1}, {0, 12}, {1, 4}};
    std::vector<uint8_t> coded;
    for (const auto& [index, count] : runs) {
        // Indexes stay below 4 and so cannot be mistaken for the marker 255. A count of 2 is
        // written as a run here, which a decoder must accept although the encoder would write two
        // plain units.
        if (count == 1) {
            coded.push_back(index);
        } else {
            coded.insert(coded.end(), {255, index, count});
        }
    }
    for (size_t cut = 0; cut <= coded.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint32_t> pixels(kWidth * kRows);
        // A different value per pixel makes a write to the wrong place or a copied neighbour
        // visible.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xEE000000u + uint32_t(i);
        std::vector<uint32_t> expected = pixels;
        size_t at = 0, used = 0;
        for (const auto& [index, count] : runs) {
            // A symbol contributes only if all its bytes lie before the cut: 1 byte for a lone
            // pixel, 3 for a run.
            used += count == 1 ? 1 : 3;
            if (used > cut)
                break;
            for (uint32_t k = 0; k < count && at < kColumns * kRows; ++k, ++at)
                expected[at / kColumns * kWidth + kLeft + at % kColumns] = table[index];
        }
        CBitmapBuffer target(reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kRows, 32, kWidth * 4);
        const bool full = rdshared::RunLengthDecodeMarker(CRect(kLeft, 0, kLeft + kColumns - 1, kRows - 1), target,
                                                          coded.data(), uint32_t(cut), 1, 0, table.data(), 16, 255, 1);
        EXPECT_EQ(pixels, expected);
        EXPECT_EQ(full, at == kColumns * kRows);
    }
}

TEST(RunLengthDecodeTest, RefusesATargetItCannotWrite)
{
    // Installed before the first call so that the message about the absent table is captured.
    rdtest::LogCapture log{0};
    std::vector<uint8_t> pixels(16, 0xEE);
    CBitmapBuffer target(pixels.data(), 4, 4, 8, 4);
    // 20 lone pixels are more than the 16 needed, so a false result cannot come from the stream
    // running out. Index 1 maps to 7, which would show against the 0xEE filler.
    const uint8_t coded[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t table[] = {0, 7};
    EXPECT_FALSE(rdshared::RunLengthDecode128(CRect(0, 0, 3, 3), target, coded, 20, 1, 0, nullptr, 0));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! RLE_Decode128: coltable == NULL"), 1);
    // Edges are inclusive, so 4 is already outside a 4 × 4 bitmap. The last rectangle has its
    // right edge left of its left edge.
    const CRect outside[] = {CRect(0, 0, 4, 3), CRect(0, 0, 3, 4), CRect(-1, 0, 3, 3), CRect(2, 0, 1, 3)};
    for (const CRect& rect : outside) {
        EXPECT_FALSE(rdshared::RunLengthDecode128(rect, target, coded, 20, 1, 0, table, 2));
        EXPECT_FALSE(rdshared::RunLengthDecodeMarker(rect, target, coded, 20, 1, 0, table, 2, 255, 1));
    }
    // With a step of 0 the row would not advance, and a unit of 3 bytes is not among the supported
    // widths; both are refused before anything is written.
    EXPECT_FALSE(rdshared::RunLengthDecodeMarker(CRect(0, 0, 3, 3), target, coded, 20, 0, 0, table, 2, 255, 1));
    EXPECT_FALSE(rdshared::RunLengthDecodeMarker(CRect(0, 0, 3, 3), target, coded, 20, 1, 0, table, 2, 255, 3));
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0xEE));
}

} // namespace
// The readers pixel by pixel, the plainest way: what the fills of every store width must match.
struct PlainReader {
    // The position moves forward as symbols are consumed, including the parts of a symbol that
    // then fails, so after Next has returned false the reader must not be used again.
    const uint8_t* p;
    const uint8_t* end;
    uint32_t unit; // 0: the 128-code
    uint32_t marker;
    const uint8_t* table;
    // Counted in entries, unlike the decoders under test, which take the table's size in bytes.
    uint32_t entries;
    uint32_t pixelBytes;

    // Reads one little-endian unit: 9E B0 gives 0xB09E. It does no bounds check, so the caller has
    // to make sure that enough bytes remain.
    uint32_t Load(uint32_t bytes)
    {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bytes; ++b)
            v |= uint32_t(p[b]) << (8 * b);
        p += bytes;
        return v;
    }

    // The next symbol's pixel and count; false where the decoding stops.
    bool Next(uint32_t& pixel, uint32_t& count)
    {
        uint32_t value;
        if (unit == 0) {
            if (p == end)
                return false;
            value = *p++;
            count = 1;
            // The top bit announces a count byte and the low seven bits are the index: 0x82, 5 is
            // index 2 five times. The count may be up to 255 here, although the encoder stops at
            // 127.
            if (value >= 0x80) {
                if (p == end)
                    return false;
                value &= 0x7F;
                count = *p++;
            }
        } else {
            if (uint32_t(end - p) < unit)
                return false;
            value = Load(unit);
            count = 1;
            if (value == marker) {
                // Value and count are checked together, so a run cut anywhere yields no pixel.
                if (uint32_t(end - p) < 2 * unit)
                    return false;
                // The value after a marker is not compared with the marker again, which is what
                // lets the marker itself be a pixel.
                value = Load(unit);
                count = Load(unit);
            }
        }
        if (!table) {
            // Just four-byte pixels have their top byte set; narrower ones take the unit as it is.
            pixel = pixelBytes == 4 ? value | 0xFF000000u : value;
            return true;
        }
        // The index is checked whatever the count is, so a run of zero pixels with an index beyond
        // the table also stops the decoding.
        if (value >= entries)
            return false;
        // The copy fills pixelBytes bytes, so the rest must be cleared first.
        pixel = 0;
        std::memcpy(&pixel, table + size_t(value) * pixelBytes, pixelBytes);
        return true;
    }
};

// Random streams of lone pixels and runs of every length class (below, at and past one, two and
// four vectors of each store width), cut short or ending in an index beyond the table, into
// regions with and without padded rows, row steps and misaligned pixels: each store width writes
// exactly the plain reader's pixels and nothing else, and tells the same completeness.
TEST(RunLengthDecodeTest, EveryStoreWidthWritesWhatAPlainReaderWrites)
{
    const rdshared::RunLengthStores widths[] = {rdshared::RunLengthStores::Bytes16, rdshared::RunLengthStores::Bytes32,
                                                rdshared::RunLengthStores::Bytes64};
    // The seed is fixed, so a failing round can be repeated by its number. It must not be 0, a
    // state this generator cannot leave. Adding, removing or reordering a draw changes all that
    // follow.
    uint32_t state = 0x9E3779B9u;
    // Gives a value from 0 to below - 1; below must not be 0.
    const auto next = [&](uint32_t below) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % below;
    };
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        const uint32_t pixelBytes = 1u << next(3);
        const bool code128 = next(4) == 0;
        // Units are either one byte or as wide as the pixel, with 0 selecting the 128-code.
        const uint32_t unit = code128 ? 0 : next(3) == 0 ? 1 : pixelBytes;
        // A table is required when the unit is narrower than the pixel, since such units can only
        // be indexes; the 128-code also always gets one.
        const bool hasTable = code128 || unit < pixelBytes || next(2) == 0;
        const uint32_t marker = unit == 1 ? 255 : unit == 2 ? 0xB09E : 0x7693B09E;
        // At most 200 entries keeps one-byte indexes clear of the marker 255, even with the 3
        // added further down; the 128-code can address no more than 128.
        const uint32_t entries = hasTable ? 1 + next(code128 ? 128 : 200) : 0;
        std::vector<uint8_t> table(size_t(entries) * pixelBytes);
        for (uint8_t& b : table)
            b = uint8_t(next(256));

        const uint32_t width = 1 + next(next(4) == 0 ? 400 : 40), height = 1 + next(8);
        const bool padded = next(2) == 0;
        // Padding of 1 to 9 bytes need not be a multiple of the pixel size, so successive rows can
        // start at different alignments.
        const uint32_t stride = width * pixelBytes + (padded ? 1 + next(9) : 0);
        const uint32_t misalign = next(4) == 0 ? 1 + next(3) : 0;
        // Both edges are inclusive; as left is below width, the second draw has a range of at
        // least 1 and right stays at or below width - 1.
        const uint32_t left = next(width), right = left + next(width - left);
        const uint32_t top = next(height), bottom = top + next(height - top);
        const int32_t step = next(3) == 0 ? 1 + int32_t(next(3)) : 1;
        // The offset can put the first row below bottom. Then there is nothing to write, and the
        // result counts as complete whatever the stream holds.
        const int32_t offset = next(4) == 0 ? int32_t(next(3)) : 0;

        // Symbols until the region is covered, and a little beyond.
        const uint32_t pixels = (right - left + 1) * (bottom - top + 1);
        const uint32_t maxCount = code128 || unit == 1 ? 255 : 700;
        std::vector<uint8_t> coded;
        const auto put = [&](uint32_t v) {
            for (uint32_t b = 0; b < (unit ? unit : 1); ++b)
                coded.push_back(uint8_t(v >> (8 * b)));
        };
        // With a table, now and then an index beyond it.
        const uint32_t valueLimit = hasTable    ? entries + (next(8) == 0 ? 3 : 0)
                                    : unit == 4 ? 0xFFFFFFFFu
                                                : (1u << (8 * unit)) - 1;
        for (uint32_t covered = 0; covered < pixels + 8;) {
            uint32_t value = next(valueLimit);
            const uint32_t pick = next(8);
            // Three in eight symbols are lone pixels; the others mix very short runs, runs of 2 to
            // 71 and runs up to the maximum. A count of 0 is possible and does not advance
            // covered.
            const uint32_t count = pick < 3 ? 1 : pick == 3 ? next(4) : pick == 4 ? 2 + next(70) : next(maxCount + 1);
            if (code128) {
                // Keeps the index within seven bits, so values past 127 wrap: with 128 entries,
                // 130 becomes the valid index 2.
                value &= 0x7F;
                if (count == 1)
                    coded.push_back(uint8_t(value));
                else
                    coded.insert(coded.end(), {uint8_t(0x80 | value), uint8_t(count)});
            } else if (count == 1 && value != marker) {
                put(value);
            } else {
                put(marker);
                put(value);
                put(count);
            }
            covered += count;
        }
        // A third of the rounds cut the stream at any byte, possibly in the middle of a symbol or
        // down to nothing.
        if (next(3) == 0)
            coded.resize(next(uint32_t(coded.size()) + 1));

        const CRect rect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                         static_cast<int32_t>(bottom));
        const size_t bytes = size_t(stride) * height + misalign;
        // Random contents make writes into the padding, the skipped rows or the misaligned lead-in
        // visible, as the whole block is compared.
        std::vector<uint8_t> before(bytes);
        for (uint8_t& b : before)
            b = uint8_t(next(256));

        // The plain reader's bitmap.
        std::vector<uint8_t> expected = before;
        bool expectedFull = true;
        {
            PlainReader reader{coded.data(), coded.data() + coded.size(), unit, marker,
                               hasTable ? table.data() : nullptr, entries, pixelBytes};
            uint32_t pending = 0, pixel = 0;
            for (int64_t y = int64_t(top) + offset; y <= int64_t(bottom) && expectedFull; y += step) {
                for (uint32_t x = left; x <= right; ++x) {
                    // A symbol is fetched when a pixel needs one, so bad data after the last pixel
                    // does not affect completeness. The loop repeats because a count of 0 supplies
                    // nothing, and pending outlives the row so that runs carry over.
                    while (pending == 0) {
                        if (!reader.Next(pixel, pending)) {
                            expectedFull = false;
                            break;
                        }
                    }
                    if (!expectedFull)
                        break;
                    std::memcpy(&expected[misalign + size_t(y) * stride + size_t(x) * pixelBytes], &pixel, pixelBytes);
                    --pending;
                }
            }
        }

        for (const rdshared::RunLengthStores stores : widths) {
            SCOPED_TRACE(int(stores));
            const rdshared::RunLengthStores previous = rdshared::SetRunLengthStores(stores);
            std::vector<uint8_t> actual = before;
            // Starting the view misalign bytes into the vector puts wider pixels at odd addresses;
            // the reference adds the same offset.
            CBitmapBuffer target(actual.data() + misalign, width, height, 8 * pixelBytes, stride);
            const void* tableData = hasTable ? table.data() : nullptr;
            const uint32_t tableBytes = uint32_t(table.size());
            const bool full =
                code128 ? rdshared::RunLengthDecode128(rect, target, coded.data(), uint32_t(coded.size()), step, offset,
                                                       tableData, tableBytes)
                        : rdshared::RunLengthDecodeMarker(rect, target, coded.data(), uint32_t(coded.size()), step,
                                                          offset, tableData, tableBytes, marker, unit);
            // The setting outlives the call, so it is restored before the assertions: a failing
            // ASSERT_EQ returns from the test at once and would leave the chosen width in force
            // for later tests.
            rdshared::SetRunLengthStores(previous);
            EXPECT_EQ(full, expectedFull);
            ASSERT_EQ(actual, expected);
        }
    }
}

} // namespace runlengthcodestest
