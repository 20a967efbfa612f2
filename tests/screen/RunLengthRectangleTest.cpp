/*
 * Checks that DecodeRunLengthRectangle turns a stream of 32-bit words into the pixels of an
 * inclusive rectangle, by copying or by XOR. Bitmap supplies memory filled with a known word,
 * Stream wraps a word list for the decoder and Decode joins the two, so a test can compare the
 * whole memory afterwards. A refused update must leave that memory as it was, even if its first
 * words were good.
 */
#include "screen/RunLengthRectangle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace runlengthrectangletest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::DecodeRunLengthRectangle;
using rdshared::kRunLengthMarker;

constexpr uint32_t A = 0xAAAA0001, B = 0xBBBB0002, C = 0xCCCC0003, F = 0xF111F111;

// A bitmap of whole 32-bit words, filled with a fill word so that writes outside show.
struct Bitmap {
    // Rows must divide into whole words, since the division drops a remainder: 8 pixels of 16 bits
    // make 4 words.
    Bitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t fill = F)
        : rowWords(width * bitsPerPixel / 32), words(rowWords * height, fill),
          buffer(std::make_shared<CBitmapBuffer>(reinterpret_cast<uint8_t*>(words.data()), width, height,
                                                 bitsPerPixel))
    {
    }
    uint32_t At(uint32_t row, uint32_t word) const { return words[row * rowWords + word]; }

    // The order of these members matters: words is sized from rowWords, and buffer points into the
    // storage of words without owning it. Resizing words may leave buffer dangling, and a copy of
    // this struct would still draw into the first one's memory.
    uint32_t rowWords;
    std::vector<uint32_t> words;
    std::shared_ptr<CBitmapBuffer> buffer;
};

std::shared_ptr<uint32_t[]> Stream(const std::vector<uint32_t>& words)
{
    // One word more than the list, left uninitialised; the length given to the decoder excludes
    // it.
    std::shared_ptr<uint32_t[]> stream(new uint32_t[words.size() + 1]);
    std::copy(words.begin(), words.end(), stream.get());
    return stream;
}

bool Decode(Bitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
            const std::vector<uint32_t>& words, bool xorMode)
{
    return DecodeRunLengthRectangle(bitmap.buffer, left, top, right, bottom, Stream(words), words.size(), xorMode);
}

// A run is marker, count, value, so these five words unfold to A, A, B, C.
const std::vector<uint32_t> kExample = {kRunLengthMarker, 2, A, B, C};

TEST(RunLengthRectangle, RunThenLiteralsFillTwoRowsOfTheRectangleOnly)
{
    Bitmap bitmap(4, 3, 32);
    ASSERT_TRUE(Decode(bitmap, 1, 1, 2, 2, kExample, false));
    const std::vector<uint32_t> expected = {F, F, F, F,  F, A, A, F,  F, B, C, F};
    EXPECT_EQ(bitmap.words, expected);
}

TEST(RunLengthRectangle, XorOverZerosMatchesCopyAndASecondPassRestoresTheZeros)
{
    Bitmap bitmap(2, 2, 32, 0);
    ASSERT_TRUE(Decode(bitmap, 0, 0, 1, 1, kExample, true));
    EXPECT_EQ(bitmap.words, (std::vector<uint32_t>{A, A, B, C}));
    // XOR with the same words undoes itself: A ^ A is 0.
    ASSERT_TRUE(Decode(bitmap, 0, 0, 1, 1, kExample, true));
    EXPECT_EQ(bitmap.words, (std::vector<uint32_t>(4, 0)));
}

TEST(RunLengthRectangle, RunsOfNoLengthAreConsumedWithoutMovingAndStreamCarriesAcrossRows)
{
    Bitmap bitmap(3, 2, 32);
    // A zero and a negative run, then a run that ends the first row; the second row begins with
    // the words after it, a run of 1 between literals.
    const std::vector<uint32_t> words = {kRunLengthMarker, 0, C, kRunLengthMarker, uint32_t(-5), C,
                                         A, kRunLengthMarker, 2, B, kRunLengthMarker, 1, C, A, B};
    // The runs of 0 and -5 use up three words each and write nothing. A and two Bs then fill row
    // 0; the run of one C, then A and B, fill row 1.
    ASSERT_TRUE(Decode(bitmap, 0, 0, 2, 1, words, false));
    EXPECT_EQ(bitmap.words, (std::vector<uint32_t>{A, B, B, C, A, B}));
}

TEST(RunLengthRectangle, SixteenBitRowsAreCoveredWordByWord)
{
    Bitmap bitmap(8, 2, 16);
    // Columns 0 to 3 are four 16-bit pixels, which make two words, and row 1 starts at word 4.
    ASSERT_TRUE(Decode(bitmap, 0, 1, 3, 1, {A, B}, false));
    EXPECT_EQ(bitmap.words, (std::vector<uint32_t>{F, F, F, F, A, B, F, F}));
}

TEST(RunLengthRectangle, TopBelowBottomReadsNothing)
{
    Bitmap bitmap(2, 2, 32);
    // The rectangle holds no rows, so success is due even with a null stream of length 0.
    EXPECT_TRUE(DecodeRunLengthRectangle(bitmap.buffer, 0, 1, 1, 0, nullptr, 0, false));
    EXPECT_EQ(bitmap.words, (std::vector<uint32_t>(4, F)));
}

// Each breaks one limit of a 4 × 2 32-bit bitmap; none may write a word.
TEST(RunLengthRectangle, UpdatesThatLeaveTheBufferOrTheStreamAreRejectedWhole)
{
    struct Case {
        const char* what;
        int32_t left, top, right, bottom;
        std::vector<uint32_t> words;
    };
    // In the first case A and B fit row 0, and the run of 3 then meets a row of 2; not even A and
    // B may show. In the fourth, seven words arrive for eight places.
    const std::vector<Case> cases = {
        {"run passes the row end", 0, 0, 1, 1, {A, B, kRunLengthMarker, 3, C}},
        {"run passes the last row", 0, 0, 3, 1, {A, A, A, A, kRunLengthMarker, 5, C}},
        {"huge run count", 0, 0, 3, 0, {kRunLengthMarker, 0x7FFFFFFF, C}},
        {"stream ends inside the rectangle", 0, 0, 3, 1, {A, B, C, A, B, C, A}},
        {"stream ends inside a run", 0, 0, 3, 1, {A, B, C, A, kRunLengthMarker, 4}},
        {"only zero runs", 0, 0, 0, 0, {kRunLengthMarker, 0, A, kRunLengthMarker, 0, B}},
        {"right edge outside", 2, 0, 4, 0, {A, B, C}},
        {"bottom edge outside", 0, 1, 0, 2, {A, B}},
        {"negative left", -1, 0, 0, 0, {A, B}},
        {"negative top", 0, -1, 0, 0, {A, B}},
    };
    for (const Case& c : cases) {
        Bitmap bitmap(4, 2, 32);
        EXPECT_FALSE(Decode(bitmap, c.left, c.top, c.right, c.bottom, c.words, false)) << c.what;
        EXPECT_FALSE(Decode(bitmap, c.left, c.top, c.right, c.bottom, c.words, true)) << c.what;
        EXPECT_EQ(bitmap.words, (std::vector<uint32_t>(8, F))) << c.what;
    }
}

TEST(RunLengthRectangle, BuffersItCannotAddressAsWordsAreRejected)
{
    std::vector<uint32_t> memory(16, F);
    // Rows 6 bytes apart do not start on a word.
    auto oddStride = std::make_shared<CBitmapBuffer>(reinterpret_cast<uint8_t*>(memory.data()), 1, 2, 32, 6);
    EXPECT_FALSE(DecodeRunLengthRectangle(oddStride, 0, 1, 0, 1, Stream({A}), 1, false));
    // More bits per pixel than a row holds words for.
    auto wide = std::make_shared<CBitmapBuffer>(reinterpret_cast<uint8_t*>(memory.data()), 2, 2, 64, 8);
    // Two 64-bit pixels need 16 bytes, while a row here has 8.
    EXPECT_FALSE(DecodeRunLengthRectangle(wide, 0, 0, 1, 0, Stream({A, B, C}), 3, false));
    EXPECT_FALSE(DecodeRunLengthRectangle(nullptr, 0, 0, 0, 0, Stream({A}), 1, false));
    EXPECT_EQ(memory, (std::vector<uint32_t>(16, F)));
}

} // namespace
} // namespace runlengthrectangletest
