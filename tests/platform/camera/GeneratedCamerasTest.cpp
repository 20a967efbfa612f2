/*
 * Checks the two cameras that make their own pictures, a moving test pattern and a Y4M file
 * player, and the function that chooses a camera system. Streams are opened through the same
 * interface as a real camera and deliver to Received on a thread of their own, so results are
 * awaited and read under its lock. Where timing matters a manual clock is installed before the
 * camera is created, and pictures then follow from Advance() alone. The file tests write small
 * clips into a scratch folder, and the last test changes the process environment and puts it back.
 */
#include "platform/MonotonicClock.h"
#include "platform/camera/CameraSystemChoice.h"
#include "platform/camera/TestPatternCamera.h"
#include "platform/camera/Y4mFileCamera.h"

#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

namespace generatedcamerastest {
namespace {

using rdplatform::CameraFrame;
using rdplatform::CameraStatus;
using rdplatform::TestPatternCamera;
using rdplatform::Y4mFileCamera;
namespace Pixel = rdplatform::CameraPixel;
using rdtest::Eventually;

struct Received {
    std::mutex lock;
    // The pixel pointer in these copies is the callback's. The pixels themselves are kept in bytes
    // under the same index.
    std::vector<CameraFrame> frames;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::string> ended;

    rdplatform::CameraFrameHandler OnFrame()
    {
        return [this](const CameraFrame& f) {
            std::lock_guard<std::mutex> guard(lock);
            frames.push_back(f);
            bytes.emplace_back(f.bytes, f.bytes + f.size);
        };
    }
    rdplatform::CameraEndedHandler OnEnded()
    {
        return [this](const std::string& reason) {
            std::lock_guard<std::mutex> guard(lock);
            ended.push_back(reason);
        };
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    // Needs at least one picture, so wait for Count() first. Returns a copy, which stays unchanged
    // when further pictures arrive.
    std::vector<uint8_t> Last()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bytes.back();
    }
};

uint8_t LumaAt(const std::vector<uint8_t>& yuyv, uint32_t x, uint32_t y)
{
    // YUYV takes two bytes a pixel with the luma first. With rows of 1280 bytes, pixel (100, 300)
    // is at 300 * 1280 + 200 = 384200.
    return yuyv[y * TestPatternCamera::kStride + x * 2];
}

TEST(TestPatternCameraTest, PicturesShowBarsTheBoxAndTheirNumberAndFollowTheClock)
{
    rdplatform::ScopedManualClock clock;
    TestPatternCamera camera;
    EXPECT_EQ(camera.DefaultDevice()->id, "testpattern");
    Received received;
    // Asks for 320 × 240 on purpose: the pattern has one size and delivers 640 × 480 all the same.
    auto opened = camera.Open("testpattern", {320, 240}, received.OnFrame(), received.OnEnded());
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    ASSERT_TRUE(Eventually([&] { return received.Count() == 1; }));
    {
        std::lock_guard<std::mutex> guard(received.lock);
        const CameraFrame& f = received.frames[0];
        EXPECT_EQ((std::vector<uint32_t>{f.pixelCode, f.width, f.height, f.stride, uint32_t(f.size)}),
                  (std::vector<uint32_t>{Pixel::kYUYV, 640, 480, 1280, 640 * 480 * 2}));
    }
    std::vector<uint8_t> first = received.Last();
    EXPECT_EQ(TestPatternCamera::ReadCounter(first.data(), TestPatternCamera::kStride, 2), 0u);
    // White bar on the left, black on the right, the box at the top left in picture 0.
    EXPECT_EQ(LumaAt(first, 100, 300), 210);
    EXPECT_EQ(LumaAt(first, 600, 300), 16);
    EXPECT_EQ(LumaAt(first, 10, 10), 60);

    // Nothing new while the clock stands; the next picture 1/15 s on, the newest after a jump.
    clock.Advance(66);
    EXPECT_FALSE(Eventually([&] { return received.Count() > 1; }, std::chrono::seconds(0)));
    clock.Advance(1);
    ASSERT_TRUE(Eventually([&] { return received.Count() == 2; }));
    EXPECT_EQ(TestPatternCamera::ReadCounter(received.Last().data(), TestPatternCamera::kStride, 2), 1u);
    // The clock is now at 66 + 1 + 200 = 267 ms, and 267 * 15 / 1000 is just over 4.
    clock.Advance(200); // pictures 2 and 3 are passed over
    ASSERT_TRUE(Eventually([&] { return received.Count() == 3; }));
    std::vector<uint8_t> fourth = received.Last();
    EXPECT_EQ(TestPatternCamera::ReadCounter(fourth.data(), TestPatternCamera::kStride, 2), 4u);
    uint32_t x = 0, y = 0;
    TestPatternCamera::BoxPosition(4, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(32u, 16u));
    // One pixel inside the box's corner. The point (10, 10), which the box covered in picture 0,
    // now lies outside it.
    EXPECT_EQ(LumaAt(fourth, x + 1, y + 1), 60);
    EXPECT_NE(LumaAt(fourth, 10, 10), 60);

    std::vector<uint8_t> rendered(TestPatternCamera::kStride * TestPatternCamera::kHeight);
    // Rendering the number directly gives the delivered bytes, so a picture depends on its number
    // and on nothing else.
    TestPatternCamera::Render(4, rendered.data());
    EXPECT_EQ(rendered, fourth);
    opened.stream->Stop();
    EXPECT_EQ(camera.Open("usb-1", {}, nullptr, nullptr).status, CameraStatus::NotFound);
}

// The receiver of a picture may drop the stream from within the callback: the stream's thread
// goes on from there without the stream, and ends with everything it held.
TEST(TestPatternCameraTest, AStreamDroppedFromWithinItsOwnCallbackEndsItsThread)
{
    TestPatternCamera camera;
    // Guards stream, which this thread fills after Open() returns while the callback may already
    // be running. Pictures that come before that find it empty and do nothing.
    std::mutex lock;
    std::unique_ptr<rdplatform::ICameraStream> stream;
    std::atomic<bool> dropped{false};
    // Moved into the handler, which then has the only strong reference. The weak one expires once
    // the handler is destroyed, and that shows the thread has let go of it.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    auto opened = camera.Open(
        "testpattern", {},
        [&, held = std::move(held)](const CameraFrame&) {
            std::unique_ptr<rdplatform::ICameraStream> own;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Taken out under the lock but destroyed after it is released, so the stream's
                // teardown does not run with the lock held.
                own = std::move(stream);
            }
            if (own) {
                // This destroys the stream on its own thread, which therefore can't be joined
                // here. The next line still uses the handler's captures, so the handler has to
                // live until the callback returns.
                own.reset();
                dropped = true;
            }
        },
        nullptr);
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    {
        std::lock_guard<std::mutex> guard(lock);
        stream = std::move(opened.stream);
    }
    EXPECT_TRUE(Eventually([&] { return dropped.load(); }));
    EXPECT_TRUE(Eventually([&] { return watch.expired(); })) << "the thread still holds its handler";
}

TEST(TestPatternCameraTest, TheCounterReadsBackItsLowSixteenBits)
{
    std::vector<uint8_t> picture(TestPatternCamera::kStride * TestPatternCamera::kHeight);
    // The last number doesn't fit: 0x12345 reads back as 0x2345. The buffer is used again each
    // time, so Render must also clear the bits that 0xffff has set before.
    for (uint64_t k : {0ull, 1ull, 0x8001ull, 0xffffull, 0x12345ull}) {
        TestPatternCamera::Render(k, picture.data());
        EXPECT_EQ(TestPatternCamera::ReadCounter(picture.data(), TestPatternCamera::kStride, 2), k & 0xffff) << k;
    }
}

class Y4mFileCameraTest : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& text)
    {
        const auto path = folder.Path() / ("clip" + std::to_string(++files) + ".y4m");
        // Binary, so that the bytes land as given. The temporary closes at the end of the
        // statement, which leaves the file complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A 4 × 2 picture: 8 luma bytes, 2 + 2 chroma bytes, all `value`.
    static std::string Picture(char value, const std::string& frameLine = "FRAME")
    {
        return frameLine + "\n" + std::string(12, value);
    }

    rdtest::ScratchFolder folder;
    int files = 0;
};

TEST_F(Y4mFileCameraTest, ThePicturesPlayInTurnAtTheFilesRate)
{
    rdplatform::ScopedManualClock clock;
    // F10:1 means ten pictures a second, or 100 ms each. The other header tags and the parameter
    // after FRAME must not disturb the reading.
    Y4mFileCamera camera(Write("YUV4MPEG2 W4 H2 F10:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n" + Picture('a') +
                               Picture('b', "FRAME Ixyz")));
    Received received;
    auto opened = camera.Open(Y4mFileCamera::kId, {}, received.OnFrame(), received.OnEnded());
    ASSERT_EQ(opened.status, CameraStatus::Ok) << opened.text;
    EXPECT_EQ(opened.stream->Format().pixelCode, Pixel::kYUV420);
    std::string played;
    for (int i = 0; i < 3; ++i) {
        // Waiting for each picture before the clock moves keeps any from being passed over. At 200
        // ms the two-picture clip starts again, hence "aba".
        ASSERT_TRUE(Eventually([&] { return received.Count() == std::size_t(i) + 1; }));
        played += char(received.Last()[0]);
        EXPECT_EQ(received.Last(), std::vector<uint8_t>(12, uint8_t(played.back())));
        clock.Advance(100);
    }
    EXPECT_EQ(played, "aba");
}

TEST_F(Y4mFileCameraTest, BadFilesAreRefusedAndPicturesEndBeforeATruncatedOne)
{
    // A file is accepted once it holds one whole picture, and the index ends at the first thing
    // that isn't another. With 11 of 12 bytes the third picture of the first case is dropped, but
    // the same cut in a file's only picture refuses the file. The width 4294967296 is 2^32, one
    // more than 32 bits can hold.
    struct Case {
        std::string text;
        bool ok;
        std::size_t frames;
    };
    const std::vector<Case> cases{
        {"YUV4MPEG2 W4 H2\n" + Picture('a') + Picture('b') + "FRAME\n" + std::string(11, 'c'), true, 2},
        {"YUV4MPEG2 W4 H2\n" + Picture('a') + "FRAMEX\n" + std::string(12, 'c'), true, 1},
        {"YUV4MPEG2 W4 H2 C420\n" + Picture('a') + "JUNK" + std::string(2000, 'x'), true, 1},
        {"YUV4MPEG2 W4 H2\n" + std::string(5, 'x'), false, 0},
        {"YUV4MPEG2 W4 H2\nFRAME\n" + std::string(11, 'a'), false, 0},
        {"YUV4MPEG2 W0 H2\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W4 H4097\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W4294967296 H2\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W-4 H2\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 H2\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W4 H2 C444\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W4 H2 F0:1\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W4 H2 F15\n" + Picture('a'), false, 0},
        {"YUV4MPEG2X W4 H2\n" + Picture('a'), false, 0},
        {"YUV4MPEG2 W4 H2" + std::string(2000, ' ') + "\n" + Picture('a'), false, 0},
        {"", false, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto index = Y4mFileCamera::ReadIndex(Write(cases[i].text));
        EXPECT_EQ(index.ok, cases[i].ok) << i << " " << index.text;
        EXPECT_EQ(index.index.frames.size(), cases[i].frames) << i;
    }
    // Odd sizes round the chroma up: 3 × 3 has 9 luma bytes and two planes of 2 × 2, 17 in all.
    Y4mFileCamera odd(Write("YUV4MPEG2 W3 H3\nFRAME\n" + std::string(9 + 4 + 4, 'q')));
    Received received;
    auto opened = odd.Open(Y4mFileCamera::kId, {}, received.OnFrame(), received.OnEnded());
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    EXPECT_EQ(opened.stream->Format().size, 17u);
    // A missing file shows up at Open(), not in the constructor, and as Failed, because the id
    // itself is known.
    Y4mFileCamera missing(folder.Path() / "none.y4m");
    EXPECT_EQ(missing.Open(Y4mFileCamera::kId, {}, nullptr, nullptr).status, CameraStatus::Failed);
}

TEST_F(Y4mFileCameraTest, AFileCutShortWhilePlayingEndsTheStream)
{
    rdplatform::ScopedManualClock clock;
    const auto path = Write("YUV4MPEG2 W4 H2\n" + Picture('a') + Picture('b'));
    Y4mFileCamera camera(path);
    Received received;
    auto opened = camera.Open(Y4mFileCamera::kId, {}, received.OnFrame(), received.OnEnded());
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    // The first picture has to be out before the file is cut. The clock stands still, so the
    // second can't be read in between.
    ASSERT_TRUE(Eventually([&] { return received.Count() == 1; }));
    // The header takes 16 bytes, so 20 cuts into the first FRAME line and neither picture is left.
    std::filesystem::resize_file(path, 20);
    clock.Advance(1000);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(received.lock);
        return !received.ended.empty();
    }));
    EXPECT_EQ(received.Count(), 1u);
}

TEST(CameraSystemChoiceTest, TheEnvironmentComesBeforeTheSetting)
{
    const char* saved = std::getenv(rdplatform::kCameraEnvironment);
    // Copied because setenv may invalidate the pointer. Later saved only tells whether the
    // variable was set at all.
    const std::string keep = saved ? saved : "";
    struct Case {
        // Null stands for a variable that isn't set.
        const char* environment;
        std::string setting;
        std::string chosen;
    };
    for (const Case& c : std::vector<Case>{{nullptr, "", "v4l2"},
                                           {nullptr, "testpattern", "testpattern"},
                                           {"testpattern", "usb-1", "testpattern"},
                                           {"y4m:/tmp/clip.y4m", "", "y4mfile"},
                                           {"v4l2", "testpattern", "v4l2"}}) {
        if (c.environment)
            ::setenv(rdplatform::kCameraEnvironment, c.environment, 1);
        else
            ::unsetenv(rdplatform::kCameraEnvironment);
        // EXPECT rather than ASSERT, so a failing case still reaches the code that restores the
        // environment.
        EXPECT_EQ(rdplatform::ChooseCameraSystem(c.setting)->Name(), c.chosen) << c.setting;
    }
    if (saved)
        ::setenv(rdplatform::kCameraEnvironment, keep.c_str(), 1);
    else
        ::unsetenv(rdplatform::kCameraEnvironment);
}

} // namespace
} // namespace generatedcamerastest
