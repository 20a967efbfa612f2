#include "ui/remote/ImageBufferProcessor.h"

#include "gui/host/PixelDepthConversion.h"
#include "support/FakeImageBufferProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rdgui {
namespace {

using rdtest::FakeImageBufferProvider;

// The provider's format handed to the processor as the panel does: palette, size, depth.
void Format(FakeImageBufferProvider& provider, ImageBufferProcessor& processor, uint32_t width, uint32_t height,
            uint32_t depth, std::vector<uint8_t> palette = {})
{
    provider.SetFormat(width, height, depth);
    processor.SetPaletteData(std::move(palette));
    processor.SetSize(provider.BufferSize());
    processor.SetBitsPerPixel(depth);
}

NSRect Rect(float x, float y, float width, float height) { return NSRect{NSPoint{x, y}, NSSize{width, height}}; }

std::tuple<float, float, float, float> Parts(const NSRect& r)
{
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

uint32_t Word(const uint8_t* pixels, uint32_t stride, uint32_t x, uint32_t y)
{
    uint32_t word;
    std::memcpy(&word, pixels + size_t(y) * stride + x * 4, 4);
    return word;
}

std::vector<uint8_t> Palette(uint32_t entries, uint8_t seed)
{
    std::vector<uint8_t> palette(entries * 4);
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = uint8_t(seed + i * 7);
    return palette;
}

TEST(ImageBufferProcessorTest, ConversionBufferIsOneSourceRowWideAndFollowsTheFormat)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    EXPECT_EQ(processor.ConversionBuffer(), nullptr);

    Format(provider, processor, 30, 20, 8);
    ASSERT_NE(processor.ConversionBuffer(), nullptr);
    EXPECT_EQ(processor.ConversionBitsPerPixel(), 32u);
    EXPECT_GE(processor.ConversionBytesPerRow(), provider.BytesInBufferPerRow() * 4);

    // No rows: no conversion buffer.
    processor.SetSize(NSSize{32, 0});
    EXPECT_EQ(processor.ConversionBuffer(), nullptr);
    EXPECT_EQ(processor.ConversionBytesPerRow(), 0u);
    processor.SetSize(NSSize{32, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(processor.ConversionBuffer(), nullptr);
}

TEST(ImageBufferProcessorTest, PaletteIsThePartnersWhenItFitsTheDepthElseTheDefault)
{
    std::array<uint8_t, 1024> default8{};
    FillDefaultPalette8(default8.data());
    std::array<uint8_t, 1024> default4{};
    FillDefaultPalette4(default4.data());

    struct Case {
        uint32_t depth;
        std::vector<uint8_t> palette;
        const uint8_t* expected; // over the palette's first entries
        size_t expectedBytes;
    };
    const std::vector<uint8_t> full8 = Palette(256, 1);
    const std::vector<uint8_t> full4 = Palette(16, 3);
    const Case cases[] = {
        {8, full8, full8.data(), 1024},
        {8, {}, default8.data(), 1024},
        {8, Palette(257, 5), default8.data(), 1024},
        {4, full4, full4.data(), 64},
        {4, {}, default4.data(), 64},
        {4, Palette(17, 5), default4.data(), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.palette.size() << " bytes");
        FakeImageBufferProvider provider;
        ImageBufferProcessor processor(&provider);
        Format(provider, processor, 16, 4, c.depth, c.palette);
        const auto palette = processor.Palette();
        EXPECT_EQ(std::memcmp(palette.data(), c.expected, c.expectedBytes), 0);
    }

    // Other depths leave the palette as it was.
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    Format(provider, processor, 16, 4, 32, full8);
    EXPECT_EQ(processor.Palette(), (std::array<uint8_t, 1024>{}));
}

TEST(ImageBufferProcessorTest, TryLockHoldsTheLockOnlyWhileTheSizesAgree)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    Format(provider, processor, 32, 8, 32);
    ASSERT_TRUE(processor.TryLock());
    EXPECT_EQ(provider.held, 1);
    processor.Unlock();
    EXPECT_EQ(provider.held, 0);

    // A new format that the processor has not caught up with.
    provider.SetFormat(40, 8, 32);
    EXPECT_FALSE(processor.TryLock());
    EXPECT_EQ(provider.held, 0);
    processor.SetSize(provider.BufferSize());
    EXPECT_TRUE(processor.TryLock());
    processor.Unlock();
}

TEST(ImageBufferProcessorTest, ImageIsTheIntegralRectangleCutToTheBufferReadInPlace)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    Format(provider, processor, 64, 32, 32);

    // y upwards: the view's rectangle (10, 20)-(30, 40) is cut at the top (32) to rows 0 to 11.
    auto image = processor.CopyImageInRect(Rect(10.5f, 20.2f, 19.0f, 19.9f));
    ASSERT_TRUE(image);
    EXPECT_EQ(Parts(image->actualRect), Parts(Rect(10, 20, 20, 12)));
    EXPECT_EQ(image->pixels, provider.Buffer() + 10 * 4);
    EXPECT_EQ(image->width, 20u);
    EXPECT_EQ(image->height, 12u);
    EXPECT_EQ(image->bytesPerRow, provider.BytesPerRow());
    EXPECT_EQ(image->bitsPerPixel, 32u);

    // The bottom-left pixel of the view is the first pixel of the buffer's last row.
    image = processor.CopyImageInRect(Rect(-5, -5, 6, 6));
    ASSERT_TRUE(image);
    EXPECT_EQ(Parts(image->actualRect), Parts(Rect(0, 0, 1, 1)));
    EXPECT_EQ(image->pixels, provider.Row(31));

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const NSRect& none : {Rect(70, 0, 5, 5), Rect(3, 3, 0, 4), Rect(0, 0, inf, 4), Rect(nan, 0, 4, 4)})
        EXPECT_FALSE(processor.CopyImageInRect(none));

    // Without the lock's size check: never rows past the buffer's.
    processor.SetSize(NSSize{64, 100});
    EXPECT_FALSE(processor.CopyImageInRect(Rect(0, 0, 8, 8)));
}

TEST(ImageBufferProcessorTest, DepthsWithoutAnImage)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    // No buffer yet.
    EXPECT_FALSE(processor.CopyImageInRect(Rect(0, 0, 4, 4)));
    for (const uint32_t depth : {0u, 1u, 2u, 12u}) {
        Format(provider, processor, 32, 4, 8);
        processor.SetBitsPerPixel(depth);
        EXPECT_FALSE(processor.CopyImageInRect(Rect(0, 0, 4, 4))) << depth;
    }
}

TEST(ImageBufferProcessorTest, SixteenAndTwentyFourBitsAreReadInPlace)
{
    for (const uint32_t depth : {16u, 24u}) {
        FakeImageBufferProvider provider;
        ImageBufferProcessor processor(&provider);
        Format(provider, processor, 40, 10, depth);
        const auto image = processor.CopyImageInRect(Rect(3, 2, 5, 4));
        ASSERT_TRUE(image);
        // Rows 4 to 7 of the buffer (10 − 6 to 10 − 2), from column 3.
        EXPECT_EQ(image->pixels, provider.Row(4) + 3 * depth / 8);
        EXPECT_EQ(image->bitsPerPixel, depth);
        EXPECT_EQ(image->bytesPerRow, provider.BytesPerRow());
    }
}

TEST(ImageBufferProcessorTest, EightBitsAreConvertedThroughThePaletteInsideTheRectangle)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    const std::vector<uint8_t> palette = Palette(256, 9);
    Format(provider, processor, 30, 6, 8, palette);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 30; ++x)
            provider.Row(y)[x] = uint8_t(y * 30 + x);

    const auto image = processor.CopyImageInRect(Rect(5, 1, 7, 3));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitsPerPixel, 32u);
    EXPECT_EQ(Parts(image->actualRect), Parts(Rect(5, 1, 7, 3)));
    ASSERT_EQ(image->height, 3u);
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t x = 0; x < 7; ++x) {
            // Buffer rows 2 to 4 (6 − 4 to 6 − 1).
            const uint8_t index = provider.Row(2 + row)[5 + x];
            const uint8_t* entry = palette.data() + index * 4;
            const uint32_t expected = uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
            EXPECT_EQ(Word(image->pixels, image->bytesPerRow, x, row) & 0xFFFFFF, expected) << x << "," << row;
        }
}

TEST(ImageBufferProcessorTest, FourBitRectangleIsWidenedToWholeBytes)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    Format(provider, processor, 16, 2, 4);
    // Each byte: the high nibble the left pixel.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            provider.Row(y)[x] = uint8_t((2 * x) << 4 | (2 * x + 1));
    std::array<uint8_t, 64> grey{};
    FillDefaultPalette4(grey.data());

    struct Case {
        NSRect request;
        NSRect actual;
    };
    const Case cases[] = {
        {Rect(3, 0, 4, 1), Rect(2, 0, 6, 1)}, // odd left edge, then odd width
        {Rect(4, 0, 3, 1), Rect(4, 0, 4, 1)}, // odd width only
        {Rect(2, 0, 4, 2), Rect(2, 0, 4, 2)}, // already whole bytes
    };
    for (const Case& c : cases) {
        const auto image = processor.CopyImageInRect(c.request);
        ASSERT_TRUE(image);
        EXPECT_EQ(Parts(image->actualRect), Parts(c.actual));
        for (uint32_t x = 0; x < image->width; ++x) {
            const uint32_t index = uint32_t(c.actual.origin.x) + x;
            EXPECT_EQ(Word(image->pixels, image->bytesPerRow, x, 0) & 0xFF, grey[index * 4]) << index;
        }
    }
}

TEST(ImageBufferProcessorTest, AspectRatioAndSizeSignal)
{
    FakeImageBufferProvider provider;
    ImageBufferProcessor processor(&provider);
    std::vector<NSSize> told;
    const auto connection = processor.ConnectSizeChanged([&](const NSSize& size) { told.push_back(size); });
    const std::pair<NSSize, float> cases[] = {
        {NSSize{200, 100}, 2.0f},
        {NSSize{0.4f, 100}, 1.0f},
        {NSSize{100, 0.4f}, 1.0f},
        {NSSize{0.5f, 0.5f}, 1.0f},
    };
    for (const auto& [size, ratio] : cases) {
        processor.SetSize(size);
        EXPECT_FLOAT_EQ(processor.AspectRatio(), ratio);
    }
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0].width, 200);
}

} // namespace
} // namespace rdgui
