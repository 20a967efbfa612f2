#include "screen/CVP8VideoDecoder.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/Vp8TestFrames.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace cvp8videodecodertest {
namespace {

using rdhelper::ByteBuffer;
using rdshared::CBitmapBuffer;
using rdshared::CVP8VideoDecoder;
using rdshared::IVideoDecoder;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint8_t kUntouched = 0xAB;

// Frame i: a luma ramp that moves with i, one flat colour in the chroma planes.
void Paint(uint32_t index, vpx_image_t& image)
{
    rdtest::FillPlane(image, 0, [index](uint32_t x, uint32_t y) { return uint8_t(40 + x * 2 + y + index * 4); });
    rdtest::FillPlane(image, 1, [](uint32_t, uint32_t) { return uint8_t(90); });
    rdtest::FillPlane(image, 2, [](uint32_t, uint32_t) { return uint8_t(160); });
}

// What the bitmap shows for luma y with the chroma above: the first chroma plane (90) enters with
// the coefficients of Cr, the second (160) with those of Cb.
std::vector<int> Expected(int luma)
{
    const auto clamp = [](int v) { return std::clamp(v >> 16, 0, 255); };
    const int l = 76309 * (luma - 16);
    return {clamp(l + 132201 * 32), clamp(l - 53279 * -38 - 25675 * 32), clamp(l + 104597 * -38), 255};
}

struct Screen {
    std::shared_ptr<CBitmapBuffer> bitmap = std::make_shared<CBitmapBuffer>(kWidth + 16, kHeight, 32);
    Screen() { Clear(); }
    void Clear() { std::memset(bitmap->GetData(), kUntouched, bitmap->GetByteSize()); }
    const uint8_t* At(uint32_t x, uint32_t y) const { return bitmap->GetData() + y * bitmap->GetStride() + x * 4; }
    bool Untouched() const
    {
        for (uint32_t i = 0; i < bitmap->GetByteSize(); ++i) {
            if (bitmap->GetData()[i] != kUntouched) {
                return false;
            }
        }
        return true;
    }
    // Frame `index` drawn within a small coding error, and nothing right of the video rectangle.
    void ExpectFrame(uint32_t index) const
    {
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{13u, 7u}, std::pair{63u, 47u}, std::pair{30u, 40u}}) {
            const auto want = Expected(int(40 + x * 2 + y + index * 4));
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(At(x, y)[i], want[i], 6) << "frame " << index << " at " << x << "," << y << " byte " << i;
            }
        }
        EXPECT_EQ(At(kWidth, 5)[0], kUntouched);
    }
};

ByteBuffer Bytes(const std::vector<uint8_t>& data) { return ByteBuffer(data.data(), uint32_t(data.size())); }

TEST(CVP8VideoDecoder, DecodesEncodedFramesWholeOrInThreeFragments)
{
    for (const uint32_t F : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "fragments per frame " << F);
        const auto frames = rdtest::EncodeVp8(kWidth, kHeight, 3, F, Paint);
        const auto decoder = IVideoDecoder::Create(19, kWidth, kHeight, false, F);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->GetCodecType(), 19u);
        Screen screen;
        uint32_t sequence = 0;
        for (uint32_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].size(), F);
            screen.Clear();
            for (uint32_t f = 0; f < F; ++f) {
                // Nothing is drawn before the frame's last fragment.
                EXPECT_TRUE(screen.Untouched());
                decoder->Decode(screen.bitmap, CRect(0, 0, kWidth, kHeight), Bytes(frames[i][f]), sequence++, 1);
            }
            screen.ExpectFrame(i);
        }
        EXPECT_FALSE(decoder->IsFrameLost());
    }
}

TEST(CVP8VideoDecoder, MissingFragmentsMarkTheFrameLost)
{
    const auto frames = rdtest::EncodeVp8(kWidth, kHeight, 4, 3, Paint);
    CVP8VideoDecoder decoder(kWidth, kHeight, true, 3);
    Screen screen;
    const CRect all(0, 0, kWidth, kHeight);
    for (uint32_t f = 0; f < 3; ++f) {
        decoder.Decode(screen.bitmap, all, Bytes(frames[0][f]), f, 1);
    }
    EXPECT_FALSE(decoder.IsFrameLost());

    // Fragment 3, the head of the second frame, never comes: that frame is lost and not drawn.
    screen.Clear();
    decoder.Decode(screen.bitmap, all, Bytes(frames[1][1]), 4, 1);
    EXPECT_TRUE(decoder.IsFrameLost());
    EXPECT_EQ(decoder.GetFragmentCounter(), 4u);
    decoder.Decode(screen.bitmap, all, Bytes(frames[1][2]), 5, 1);
    EXPECT_TRUE(screen.Untouched());
    decoder.ClearFrameLost();
    EXPECT_FALSE(decoder.IsFrameLost());

    // A sequence number far ahead closes the frame and resumes at the frame that holds it,
    // instead of standing in for four billion fragments.
    decoder.Decode(screen.bitmap, all, ByteBuffer(), 0xFFFFFFF0u, 1);
    EXPECT_TRUE(decoder.IsFrameLost());
    EXPECT_EQ(decoder.GetFragmentCounter(), 0xFFFFFFF0u);
}

// The partner names the fragments per frame: a forged count must not size the frame's slots.
TEST(CVP8VideoDecoder, TooManyFragmentsPerFrameDecodeNothing)
{
    rdtest::LogCapture log{0};
    const auto frames = rdtest::EncodeVp8(kWidth, kHeight, 1, 1, Paint);
    for (const uint32_t perFrame : {CVP8VideoDecoder::kMaxFragmentsPerFrame + 1, 0xFFFFFFFFu}) {
        CVP8VideoDecoder decoder(kWidth, kHeight, false, perFrame);
        Screen screen;
        decoder.Decode(screen.bitmap, CRect(0, 0, kWidth, kHeight), Bytes(frames[0][0]), 0, 1);
        EXPECT_TRUE(screen.Untouched());
        // A piece for 256 fragments on the dead decoder: its failures in one line.
        decoder.Decode(screen.bitmap, CRect(0, 0, kWidth, kHeight), Bytes(frames[0][0]), 1, 0);
        EXPECT_EQ(decoder.GetFragmentCounter(), 256u);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "fragments per frame refused"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "additional fragment failed"), 2);
}

// The partner sizes the fragments, and a frame's are kept until it ends: what they hold is bounded.
TEST(CVP8VideoDecoder, AFrameKeepsABoundedAmountOfFragmentData)
{
    rdtest::LogCapture log{0};
    CVP8VideoDecoder decoder(kWidth, kHeight, false, 4);
    const std::vector<uint8_t> half(CVP8VideoDecoder::kMaxFrameBytes / 2, 0x33);
    const ByteBuffer first(half.data(), uint32_t(half.size())), second = first, third(half.data(), 1);
    decoder.Decode({}, CRect(), first, 0, 1);
    decoder.Decode({}, CRect(), second, 1, 1);
    EXPECT_GT(first.GetData().use_count(), 1);
    EXPECT_GT(second.GetData().use_count(), 1);
    decoder.Decode({}, CRect(), third, 2, 1);
    EXPECT_EQ(third.GetData().use_count(), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "fragments of one frame over"), 1);

    // The frame's end lets go of them all, and the next frame is kept again.
    decoder.Decode({}, CRect(), Bytes({1}), 3, 1);
    EXPECT_EQ(first.GetData().use_count(), 1);
    EXPECT_EQ(second.GetData().use_count(), 1);
    const ByteBuffer next(half.data(), 8);
    decoder.Decode({}, CRect(), next, 4, 1);
    EXPECT_GT(next.GetData().use_count(), 1);
}

TEST(CVP8VideoDecoder, FragmentNumbering)
{
    struct Case {
        const char* name;
        uint8_t fragmentCount;
        bool reset;
        uint32_t wantCounter;
    };
    const Case cases[] = {
        {"one piece, one fragment", 1, false, 0},
        {"a piece for three fragments", 3, false, 2},
        {"a count of 0 stands for 256", 0, false, 255},
        {"the first fragment after a reset is number 1", 1, true, 1},
    };
    const std::vector<uint8_t> junk(40, 0x33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVP8VideoDecoder decoder(kWidth, kHeight, false, 3);
        if (c.reset) {
            decoder.Reset();
        }
        decoder.Decode({}, CRect(), Bytes(junk), 77, c.fragmentCount);
        EXPECT_EQ(decoder.GetFragmentCounter(), c.wantCounter);
        EXPECT_FALSE(decoder.IsFrameLost());
    }
    EXPECT_FALSE(IVideoDecoder::Create(18, kWidth, kHeight, false, 1));
}

TEST(CVP8VideoDecoder, AVideoRectangleOutsideTheFrameOrBitmapDrawsNothing)
{
    const auto frames = rdtest::EncodeVp8(kWidth, kHeight, 1, 1, Paint);
    {
        // A key frame larger than the video announced is not decoded at all.
        CVP8VideoDecoder small(kWidth - 16, kHeight, false, 1);
        Screen screen;
        small.Decode(screen.bitmap, CRect(0, 0, 8, 8), Bytes(frames[0][0]), 0, 1);
        EXPECT_TRUE(screen.Untouched());
    }
    for (const CRect& rect : {CRect(0, 0, kWidth + 1, kHeight), CRect(-2, 0, 8, 8), CRect(0, 40, 8, kHeight + 2)}) {
        CVP8VideoDecoder decoder(kWidth, kHeight, false, 1);
        Screen screen;
        decoder.Decode(screen.bitmap, rect, Bytes(frames[0][0]), 0, 1);
        EXPECT_TRUE(screen.Untouched());
    }
    CVP8VideoDecoder decoder(kWidth, kHeight, false, 1);
    Screen screen;
    auto narrow = std::make_shared<CBitmapBuffer>(kWidth - 1, kHeight, 32);
    std::memset(narrow->GetData(), kUntouched, narrow->GetByteSize());
    decoder.Decode(narrow, CRect(0, 0, kWidth, kHeight), Bytes(frames[0][0]), 0, 1);
    EXPECT_EQ(narrow->GetData()[0], kUntouched);
}

// The partner numbers the fragments and chooses their counts. libvpx keeps only a pointer to each
// fragment until it has decoded the frame: a count that runs past the frame's last number, a reset
// in the middle of a frame, or a frame libvpx cannot decode must not free one that it still points
// at. Only the decoder holds the fragments here (sanitizer builds check what libvpx may read when
// a frame ends), but one watched fragment. Afterwards the next key frame decodes as usual.
TEST(CVP8VideoDecoder, AFragmentStaysAliveUntilLibvpxEndsItsFrame)
{
    constexpr size_t kNone = SIZE_MAX;
    struct Piece {
        uint32_t sequence;
        uint8_t count;
    };
    struct Case {
        const char* name;
        uint32_t perFrame;
        std::vector<Piece> junk;
        // Checked after the piece that follows it: the decoder still holds it.
        size_t watched;
        // Where the real two-fragment key frame goes after the junk, or after a reset.
        uint32_t frameAt;
        bool resetBeforeFrame;
    };
    const Case cases[] = {
        // 0 stands for 0..2 and runs past the frame's end at 1; 3 for 3..4; 5 and 7 would each take
        // the place of the one before.
        {"a count past the frame's end", 2, {{0, 3}, {3, 2}, {5, 2}, {7, 1}}, 1, 8, false},
        // After the reset the next fragment is 1 again and would take the place of the first 1.
        {"a reset in the middle of a frame", 3, {{0, 1}, {1, 1}}, 0, 1, true},
        {"a frame libvpx cannot decode", 2, {{0, 1}, {1, 1}}, kNone, 2, false},
    };
    const auto frames = rdtest::EncodeVp8(kWidth, kHeight, 1, 2, Paint);
    ASSERT_EQ(frames[0].size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVP8VideoDecoder decoder(kWidth, kHeight, false, c.perFrame);
        ByteBuffer watched;
        for (size_t i = 0; i < c.junk.size(); ++i) {
            const ByteBuffer fragment = Bytes(std::vector<uint8_t>(40, uint8_t(0x31 + 2 * i)));
            if (i == c.watched) {
                watched = ByteBuffer(fragment, true);
            }
            decoder.Decode({}, CRect(), fragment, c.junk[i].sequence, c.junk[i].count);
            if (c.watched != kNone && i == c.watched + 1) {
                EXPECT_GT(watched.GetData().use_count(), 1);
            }
        }
        if (c.resetBeforeFrame) {
            decoder.Reset();
        }
        Screen screen;
        decoder.Decode(screen.bitmap, CRect(0, 0, kWidth, kHeight), Bytes(frames[0][0]), c.frameAt, 1);
        decoder.Decode(screen.bitmap, CRect(0, 0, kWidth, kHeight), Bytes(frames[0][1]), c.frameAt + 1, 1);
        screen.ExpectFrame(0);
        EXPECT_LE(watched.GetData().use_count(), 1);
    }
}

// libvpx allocates frame buffers of whatever size a key frame announces, and keeps them. It takes
// the size from the first fragment it gets for a frame, whatever its number: the first after a
// reset is number 1, and libvpx, which takes at most nine fragments a frame, refuses the tenth
// and starts the frame afresh with the next.
TEST(CVP8VideoDecoder, AKeyFrameLargerThanTheVideoIsRefusedInTheFirstFragmentLibvpxTakes)
{
    const auto frames = rdtest::EncodeVp8(kWidth, kHeight, 1, 2, Paint);
    ASSERT_EQ(frames[0].size(), 2u);
    std::vector<uint8_t> huge = frames[0][0];
    ASSERT_GT(huge.size(), 10u);
    ASSERT_EQ(huge[3], 0x9D);
    // 14 bits of width, then of height, each with 2 bits of scaling above.
    huge[6] = 0xFF, huge[7] = 0x3F, huge[8] = 0xFF, huge[9] = 0x3F;
    const CRect all(0, 0, kWidth, kHeight);
    {
        rdtest::LogCapture log{0};
        CVP8VideoDecoder decoder(kWidth, kHeight, false, 3);
        Screen screen;
        decoder.Reset();
        decoder.Decode(screen.bitmap, all, Bytes(huge), 1, 1);
        decoder.Decode(screen.bitmap, all, Bytes(frames[0][1]), 2, 1);
        EXPECT_TRUE(screen.Untouched());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "key frame larger than the video"), 1);

        // The frame as it was made decodes in the same place.
        decoder.Reset();
        decoder.Decode(screen.bitmap, all, Bytes(frames[0][0]), 1, 1);
        decoder.Decode(screen.bitmap, all, Bytes(frames[0][1]), 2, 1);
        screen.ExpectFrame(0);
    }
    {
        rdtest::LogCapture log{0};
        CVP8VideoDecoder decoder(kWidth, kHeight, false, 12);
        Screen screen;
        const std::vector<uint8_t> junk(40, 0x31);
        for (uint32_t n = 0; n < 10; ++n) {
            decoder.Decode({}, CRect(), Bytes(junk), n, 1);
        }
        decoder.Decode(screen.bitmap, all, Bytes(huge), 10, 1);
        decoder.Decode(screen.bitmap, all, Bytes(frames[0][1]), 11, 1);
        EXPECT_TRUE(screen.Untouched());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "key frame larger than the video"), 1);
    }
}

TEST(CVP8VideoDecoder, DropsFlagsTheLibraryLacks)
{
    CVP8VideoDecoder decoder(kWidth, kHeight, true, 3);
    const vpx_codec_caps_t caps = vpx_codec_get_caps(vpx_codec_vp8_dx());
    EXPECT_EQ((decoder.GetCodecFlags() & VPX_CODEC_USE_ERROR_CONCEALMENT) != 0,
              (caps & VPX_CODEC_CAP_ERROR_CONCEALMENT) != 0);
    EXPECT_EQ((decoder.GetCodecFlags() & VPX_CODEC_USE_INPUT_FRAGMENTS) != 0,
              (caps & VPX_CODEC_CAP_INPUT_FRAGMENTS) != 0);
    EXPECT_EQ(CVP8VideoDecoder(kWidth, kHeight, false, 1).GetCodecFlags() & VPX_CODEC_USE_INPUT_FRAGMENTS, 0);
}

} // namespace
} // namespace cvp8videodecodertest
