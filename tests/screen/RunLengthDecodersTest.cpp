/*
 * Runs the run-length decoders on small streams and compares the returned flag and the whole 5 × 3
 * bitmap with what is expected. Each table entry goes through Decode, which fills the bitmap with
 * the sentinel byte, picks the decoder from coding and pixel width, and hands the pixels back as
 * numbers; Picture builds the bitmap to compare with. A second test calls the decoders directly
 * with arguments they must refuse and checks the captured log as well as the memory.
 */
#include "screen/RunLengthDecoders.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace runlengthdecoderstest {
namespace {

using rdshared::CBitmapBuffer;

// Selects the decoder under test: Escape calls RLE_Decode, where a chosen symbol introduces a run,
// HighBit calls RLE_Decode128, where a byte of 0x80 or more does, and Bytes calls RLE_DecodeBytes,
// which reads byte symbols but writes 16-bit pixels.
enum class Coding { Escape, HighBit, Bytes };

constexpr uint32_t S = 0xA5A5A5A5; // what the bitmap holds before; a column and a row beside the region keep it
constexpr uint32_t kWidth = 5, kHeight = 3;

struct Case {
    const char* name;
    Coding coding;
    uint32_t bits;
    CRect region;
    // Painting starts at firstRow and goes on by rowStep: step 2 from row 0 in a region of three
    // rows touches rows 0 and 2.
    int32_t rowStep, firstRow;
    std::vector<uint8_t> data;
    std::vector<uint32_t> palette; // entries of the pixel width; empty: none
    uint32_t escape;
    bool complete;
    std::vector<uint32_t> expected; // kWidth × kHeight pixels
};

// Gives an untouched pixel as a number of the bitmap's width: 0xA5A5A5A5, 0xA5A5 or 0xA5. This
// works because the four bytes of S equal the fill byte in Decode, so the two must change
// together.
uint32_t Sentinel(uint32_t bits) { return bits == 32 ? S : bits == 16 ? S & 0xFFFF : S & 0xFF; }

std::vector<uint32_t> Decode(const Case& c)
{
    const uint32_t bytes = c.bits / 8;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * bytes, 0xA5);
    CBitmapBuffer bitmap(pixels.data(), kWidth, kHeight, c.bits, kWidth * bytes);
    std::vector<uint8_t> palette;
    // Entries are laid out low byte first, so 0x1000 at 16 bits becomes 00 10, as a little-endian
    // machine expects when it reads them through the typed pointers below.
    for (uint32_t entry : c.palette)
        for (uint32_t b = 0; b < bytes; ++b)
            palette.push_back(uint8_t(entry >> (8 * b)));
    // No palette has to arrive as a null pointer; data() of an empty vector need not be null.
    const void* table = c.palette.empty() ? nullptr : palette.data();
    // Counted in bytes, not entries: two 16-bit entries give 4.
    const uint32_t tableBytes = uint32_t(palette.size());
    bool complete = false;
    const auto* data = c.data.data();
    const auto length = uint32_t(c.data.size());
    // Tested before the width, or these cases would be taken for 16-bit high-bit ones.
    if (c.coding == Coding::Bytes) {
        complete = rdshared::RLE_DecodeBytes(c.region, bitmap, data, length, c.rowStep, c.firstRow,
                                             static_cast<const uint16_t*>(table), tableBytes, uint8_t(c.escape));
    } else if (c.bits == 8) {
        const auto* p = static_cast<const uint8_t*>(table);
        complete = c.coding == Coding::Escape
                       ? rdshared::RLE_Decode(c.region, bitmap, data, length, c.rowStep, c.firstRow, p, tableBytes,
                                              uint8_t(c.escape))
                       : rdshared::RLE_Decode128(c.region, bitmap, data, length, c.rowStep, c.firstRow, p, tableBytes);
    } else if (c.bits == 16) {
        const auto* p = static_cast<const uint16_t*>(table);
        complete = c.coding == Coding::Escape
                       ? rdshared::RLE_Decode(c.region, bitmap, data, length, c.rowStep, c.firstRow, p, tableBytes,
                                              uint16_t(c.escape))
                       : rdshared::RLE_Decode128(c.region, bitmap, data, length, c.rowStep, c.firstRow, p, tableBytes);
    } else {
        const auto* p = static_cast<const uint32_t*>(table);
        complete = c.coding == Coding::Escape
                       ? rdshared::RLE_Decode(c.region, bitmap, data, length, c.rowStep, c.firstRow, p, tableBytes,
                                              c.escape)
                       : rdshared::RLE_Decode128(c.region, bitmap, data, length, c.rowStep, c.firstRow, p, tableBytes);
    }
    // ASSERT would not compile in a function that returns a value, and the pixels are still worth
    // comparing after a wrong flag.
    EXPECT_EQ(complete, c.complete) << c.name;
    std::vector<uint32_t> out(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < out.size(); ++i) {
        // Cleared first, because at 8 and 16 bits the copy fills just the low one or two bytes.
        uint32_t v = 0;
        std::memcpy(&v, pixels.data() + i * bytes, bytes);
        out[i] = v;
    }
    return out;
}

// The expected bitmap: the sentinel of the width where `keep` is '.', else the listed values in order.
std::vector<uint32_t> Picture(uint32_t bits, const std::string& keep, std::vector<uint32_t> values)
{
    // Any character but '.' takes the next value, row by row. With too few values at() throws and
    // the test fails; surplus values go unnoticed.
    std::vector<uint32_t> out;
    size_t next = 0;
    for (char c : keep)
        out.push_back(c == '.' ? Sentinel(bits) : values.at(next++));
    return out;
}

TEST(RunLengthDecodersTest, EveryDecoderPaintsItsRunsAndOnlyInsideTheRegion)
{
    const std::vector<uint32_t> eight(8, 7);
    // An escape run is escape, value, count; a high-bit run is 0x80 plus the index, then the
    // count. In the row-step case the region is columns 1 to 2 of rows 0 to 2: {3, 0xFE, 9, 3}
    // puts 3 and one 9 in row 0, skips row 1 and spends the other two 9s in row 2. With a palette
    // the symbols are indexes, so {1, 0} over {0x10, 0x20} paints 0x20, 0x10. False comes in two
    // kinds: a bad region or step paints nothing, while a bad symbol or short stream keeps the
    // pixels already painted.
    const Case cases[] = {
        {"escape run fills two rows", Coding::Escape, 8, CRect(0, 0, 3, 1), 1, 0, {0xFE, 7, 8}, {}, 0xFE, true,
         Picture(8, "####.####......", eight)},
        {"first row 1 drops the rest of the count", Coding::Escape, 8, CRect(0, 0, 3, 1), 1, 1, {0xFE, 7, 8}, {},
         0xFE, true, Picture(8, ".....####......", {7, 7, 7, 7})},
        {"row step 2 skips row 1 and the run carries on", Coding::Escape, 8, CRect(1, 0, 2, 2), 2, 0,
         {3, 0xFE, 9, 3}, {}, 0xFE, true, Picture(8, ".##........##..", {3, 9, 9, 9})},
        {"literal values go through the palette", Coding::Escape, 8, CRect(0, 0, 1, 0), 1, 0, {1, 0}, {0x10, 0x20},
         0xFE, true, Picture(8, "##.............", {0x20, 0x10})},
        {"a palette index equal to the count stops, the pixels before stay", Coding::Escape, 8, CRect(0, 0, 3, 0), 1,
         0, {1, 0, 2, 0}, {0x10, 0x20}, 0xFE, false, Picture(8, "##.............", {0x20, 0x10})},
        {"a run value at the count stops", Coding::Escape, 8, CRect(0, 0, 3, 0), 1, 0, {1, 0xFE, 2, 3}, {0x10, 0x20},
         0xFE, false, Picture(8, "#..............", {0x20})},
        {"a run past the end of the data paints what it has", Coding::Escape, 8, CRect(0, 0, 3, 0), 1, 0,
         {4, 0xFE, 5}, {}, 0xFE, false, Picture(8, "#..............", {4})},
        {"16-bit symbols are little-endian", Coding::Escape, 16, CRect(0, 0, 2, 0), 1, 0,
         {0x34, 0x12, 0x9E, 0xB0, 0x78, 0x56, 2, 0}, {}, 0xB09E, true,
         Picture(16, "###............", {0x1234, 0x5678, 0x5678})},
        {"32-bit without a palette sets the top byte", Coding::Escape, 32, CRect(0, 0, 1, 0), 1, 0,
         {0x56, 0x34, 0x12, 0x00, 0x9E, 0xB0, 0x93, 0x76, 0x01, 0, 0, 0x80, 1, 0, 0, 0}, {}, 0x7693B09E, true,
         Picture(32, "##.............", {0xFF123456, 0xFF000001})},
        {"32-bit escape value through the palette", Coding::Escape, 32, CRect(4, 1, 4, 2), 1, 0,
         {0x9E, 0xB0, 0x93, 0x76, 1, 0, 0, 0, 2, 0, 0, 0}, {0x11111111, 0x22222222}, 0x7693B09E, true,
         Picture(32, ".........#....#", {0x22222222, 0x22222222})},
        {"high bit: literals and a run across the row end", Coding::HighBit, 8, CRect(0, 0, 1, 1), 1, 0,
         {0, 0x81, 3}, {0x40, 0x41}, 0, true, Picture(8, "##...##........", {0x40, 0x41, 0x41, 0x41})},
        {"high bit: an index at the palette's count stops", Coding::HighBit, 16, CRect(0, 0, 2, 0), 1, 0,
         {1, 0x82, 2}, {0x1000, 0x2000}, 0, false, Picture(16, "#..............", {0x2000})},
        {"high bit into 32-bit pixels", Coding::HighBit, 32, CRect(0, 2, 1, 2), 1, 0, {0x80, 2},
         {0xCAFEBABE}, 0, true, Picture(32, "..........##...", {0xCAFEBABE, 0xCAFEBABE})},
        {"high bit: a count cut off by the data's end", Coding::HighBit, 8, CRect(0, 0, 2, 0), 1, 0, {0, 0x80},
         {0x40}, 0, false, Picture(8, "#..............", {0x40})},
        {"bytes: escape 255 with a palette of 16-bit entries", Coding::Bytes, 16, CRect(0, 0, 2, 0), 1, 0,
         {1, 255, 0, 2}, {0x0F0F, 0xF0F0}, 255, true, Picture(16, "###............", {0xF0F0, 0x0F0F, 0x0F0F})},
        {"bytes: index at the count stops", Coding::Bytes, 16, CRect(0, 0, 2, 0), 1, 0, {1, 2}, {0x0F0F, 0xF0F0},
         255, false, Picture(16, "#..............", {0xF0F0})},
        {"a region past the bitmap paints nothing", Coding::Escape, 8, CRect(3, 0, 5, 0), 1, 0, {1, 1, 1}, {}, 0xFE,
         false, Picture(8, "...............", {})},
        {"a region below the bitmap paints nothing", Coding::HighBit, 8, CRect(0, 2, 0, 3), 1, 0, {0, 0}, {1}, 0,
         false, Picture(8, "...............", {})},
        {"a row step of 0 paints nothing", Coding::Escape, 8, CRect(0, 0, 0, 0), 0, 0, {1}, {}, 0xFE, false,
         Picture(8, "...............", {})},
        {"first row below the bottom paints nothing and reads nothing", Coding::Escape, 8, CRect(0, 0, 1, 1), 1, 2,
         {}, {}, 0xFE, true, Picture(8, "...............", {})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c), c.expected) << c.name;
}

TEST(RunLengthDecodersTest, RefusesAMissingPaletteOrABitmapOfAnotherWidth)
{
    rdtest::LogCapture log{0};
    std::vector<uint8_t> pixels(16, 0xA5);
    const std::vector<uint8_t> before = pixels;
    // Both bitmaps lie over the same 16 bytes, as 4 × 4 pixels of 8 bits and 2 × 4 of 16 bits, so
    // one comparison with `before` covers writes through either.
    CBitmapBuffer bytes(pixels.data(), 4, 4, 8, 4);
    CBitmapBuffer shorts(pixels.data(), 2, 4, 16, 4);
    const uint8_t data[] = {0, 0x81, 3};
    const uint16_t palette16[] = {1, 2};
    EXPECT_FALSE(rdshared::RLE_Decode128(CRect(0, 0, 1, 0), bytes, data, 3, 1, 0,
                                         static_cast<const uint8_t*>(nullptr), 0));
    // The width of this bitmap does not fit a 32-bit palette either, but the log is expected to
    // name the missing palette, so that check has to come first.
    EXPECT_FALSE(rdshared::RLE_Decode128(CRect(0, 0, 1, 0), shorts, data, 3, 1, 0,
                                         static_cast<const uint32_t*>(nullptr), 0));
    EXPECT_FALSE(rdshared::RLE_DecodeBytes(CRect(0, 0, 1, 0), shorts, data, 3, 1, 0, nullptr, 0, 255));
    // The 16-bit decoders on an 8-bit bitmap would write two bytes a pixel.
    EXPECT_FALSE(rdshared::RLE_Decode(CRect(0, 0, 1, 0), bytes, data, 3, 1, 0, static_cast<const uint16_t*>(nullptr),
                                      0, uint16_t(0xB09E)));
    EXPECT_FALSE(rdshared::RLE_Decode128(CRect(0, 0, 1, 0), bytes, data, 3, 1, 0, palette16, sizeof palette16));
    // Regions that reach past the bitmap's last column or row are refused whole, with the rectangle.
    const uint8_t palette8[] = {1, 2};
    // The last column is 3, so columns 3 to 4 are one too many, and column 3 must stay untouched
    // as well.
    EXPECT_FALSE(rdshared::RLE_Decode(CRect(3, 0, 4, 0), bytes, data, 3, 1, 0, static_cast<const uint8_t*>(nullptr), 0,
                                      uint8_t(0xFE)));
    EXPECT_FALSE(rdshared::RLE_Decode128(CRect(0, 3, 0, 4), bytes, data, 3, 1, 0, palette8, sizeof palette8));
    EXPECT_EQ(pixels, before);
    // A stream that ends before the region is full paints what it holds and is told by the result
    // alone: a partner could fill the log with it.
    const uint8_t cut[] = {4, 0xFE, 5};
    // The literal 4 fills the first pixel; then the escape and the value 5 arrive without a count,
    // so the other three pixels keep the sentinel.
    EXPECT_FALSE(rdshared::RLE_Decode(CRect(0, 0, 3, 0), bytes, cut, sizeof cut, 1, 0,
                                      static_cast<const uint8_t*>(nullptr), 0, uint8_t(0xFE)));
    EXPECT_EQ(pixels[0], 4);
    EXPECT_EQ(pixels[1], 0xA5);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! RLE_Decode128: coltable == NULL"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "!! RLE_DecodeBytes: coltable == NULL"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RLE_Decode: bitmap of 8 bits for 16-bit pixels"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RLE_Decode128: bitmap of 8 bits for 16-bit pixels"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RunLengthDecodeMarker: rectangle (3, 0, 4, 0) outside the bitmap"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RunLengthDecode128: rectangle (0, 3, 0, 4) outside the bitmap"), 1);
    // The counts above add up to 2 + 1 + 1 + 1 + 1 + 1 = 7. Counting the lines with either prefix
    // shows that no refusal logged twice and that the last call logged nothing.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("RLE") != std::string::npos ||
                                       line.find("RunLength") != std::string::npos;
                            }),
              7)
        << "the cut-off stream adds no line";
}

} // namespace
} // namespace runlengthdecoderstest
