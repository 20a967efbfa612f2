/*
 * Runs the V4L2 camera system against a recorded device and checks which streams it opens, which
 * pictures it hands on and what it leaves open. A test puts a device into the shared fake under a
 * path in a scratch folder, and an empty file there stands for the device node. The system finds
 * the node and opens it through the fake, and a picture pushed in with Capture() comes out at the
 * handlers of Received. That hand-over happens on another thread, so the tests wait with
 * Eventually and read the results under the lock. Streams are declared after their Received, so
 * they are destroyed first and no callback outlives its target.
 */
#include "platform/camera/CameraSystemV4L2.h"

#include "platform/camera/RecordedV4L2Io.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace camerasystemv4l2test {
namespace {

using rdplatform::CameraFrame;
using rdplatform::CameraStatus;
using rdplatform::CameraSystemV4L2;
namespace Pixel = rdplatform::CameraPixel;
using rdtest::Eventually;
using rdtest::RecordedV4L2Io;

// The one offered format that the system is expected to turn down: a device with nothing else
// fails to open after six formats have been asked for.
constexpr uint32_t kH264 = rdplatform::CameraFourCC('H', '2', '6', '4');

// What the stream handed on, copied out of the callback.
struct Received {
    std::mutex lock;
    // These copies still carry the callback's pointer to the pixels. Compare pixels through the
    // entry of the same index in bytes, which owns its data.
    std::vector<CameraFrame> frames;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::string> ended;
    // Read in the callback without the lock, so set it before the stream is opened.
    bool throwing = false;

    rdplatform::CameraFrameHandler OnFrame()
    {
        return [this](const CameraFrame& f) {
            {
                std::lock_guard<std::mutex> guard(lock);
                frames.push_back(f);
                bytes.emplace_back(f.bytes, f.bytes + f.size);
            }
            // Thrown after the picture has been recorded and the lock released, so Count() also
            // rises for pictures whose handler fails.
            if (throwing)
                throw std::runtime_error("the receiver failed");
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
};

class CameraSystemV4L2Test : public ::testing::Test {
protected:
    // The members are built in the order they are declared, and system needs both others. It is
    // also destroyed first, while the folder and the fake still exist.
    CameraSystemV4L2Test() : io(std::make_shared<RecordedV4L2Io>()), folder(), system(folder.Path(), io) {}

    // A node in the folder and the recorded device behind it.
    void Plug(const std::string& name, RecordedV4L2Io::Device device)
    {
        // The device is registered before its file appears. In the other order a running watch
        // could find the node while the fake still answers ENOENT for it.
        io->AddDevice((folder.Path() / name).string(), std::move(device));
        std::ofstream{folder.Path() / name};
    }
    static RecordedV4L2Io::Device With(std::vector<RecordedV4L2Io::Format> formats, uint32_t width = 640,
                                       uint32_t height = 480)
    {
        RecordedV4L2Io::Device d;
        d.formats = std::move(formats);
        d.width = width;
        d.height = height;
        return d;
    }
    // Without a device the result is a default one with no stream, so callers check the status
    // before they use the stream.
    rdplatform::CameraOpenResult OpenFirst(Received& received, rdplatform::CameraFormatRequest request = {})
    {
        const auto device = system.DefaultDevice();
        if (!device)
            return {};
        return system.Open(device->id, request, received.OnFrame(), received.OnEnded());
    }

    std::shared_ptr<RecordedV4L2Io> io;
    rdtest::ScratchFolder folder;
    CameraSystemV4L2 system;
};

// The fake answers an unknown format with its own first one and no error, as drivers do, so the
// system has to compare the answer with what it asked for. A device with UYVY and MJPEG answers
// UYVY until MJPEG is asked for as the third format.
TEST_F(CameraSystemV4L2Test, FormatsAreTriedInTheEncodersOrder)
{
    struct Case {
        std::vector<uint32_t> offered;
        CameraStatus status;
        uint32_t delivered;
        std::size_t tried;
    };
    const std::vector<Case> cases{
        {{Pixel::kMJPEG, Pixel::kYUYV}, CameraStatus::Ok, Pixel::kYUYV, 1},
        {{Pixel::kUYVY, Pixel::kMJPEG}, CameraStatus::Ok, Pixel::kMJPEG, 3},
        {{Pixel::kUYVY, Pixel::kYUV420}, CameraStatus::Ok, Pixel::kYUV420, 4},
        {{Pixel::kRGB24}, CameraStatus::Ok, Pixel::kBGR32, 6},
        {{kH264}, CameraStatus::Failed, 0, 6},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        RecordedV4L2Io::Device d;
        for (uint32_t code : c.offered)
            d.formats.push_back({code, 0, 640 * 480 * 4});
        // Every case gets its own bus because the devices of earlier cases stay plugged in, and
        // the bus is the id by which Open() finds this one.
        d.bus = "bus-" + std::to_string(n);
        Plug("video" + std::to_string(n), d);
        Received received;
        const auto opened = system.Open(d.bus, {}, received.OnFrame(), received.OnEnded());
        EXPECT_EQ(opened.status, c.status) << opened.text;
        // The failing case has no stream, so its delivered value of 0 is not compared.
        if (opened.stream)
            EXPECT_EQ(opened.stream->Format().pixelCode, c.delivered);
        // The fake's record runs on over the cases, so only its last entries belong to this one.
        // For the second case those are the last 3, which must equal the first 3 preferences.
        const auto tried = io->TriedFormats();
        ASSERT_GE(tried.size(), c.tried);
        EXPECT_EQ(std::vector<uint32_t>(tried.end() - c.tried, tried.end()),
                  std::vector<uint32_t>(CameraSystemV4L2::FormatPreference().begin(),
                                        CameraSystemV4L2::FormatPreference().begin() + c.tried));
        ++n;
    }
}

TEST_F(CameraSystemV4L2Test, AStreamAsksForFifteenPicturesASecondInFourBuffersAndGivesThemBack)
{
    Plug("video0", With({{Pixel::kYUYV, 1280, 1280 * 480}}));
    Received received;
    auto opened = OpenFirst(received);
    ASSERT_EQ(opened.status, CameraStatus::Ok) << opened.text;
    EXPECT_EQ(io->TimePerFrame().numerator, 1u);
    EXPECT_EQ(io->TimePerFrame().denominator, 15u);
    EXPECT_EQ(io->BufferCount(), CameraSystemV4L2::kBufferCount);
    EXPECT_EQ(io->Mapped(), CameraSystemV4L2::kBufferCount);
    EXPECT_EQ(io->Queued(), CameraSystemV4L2::kBufferCount);
    // Dropping the stream must undo the mappings and close the node. The descriptor count spans
    // the whole fake, so one left over from looking for devices would show here too.
    opened.stream.reset();
    EXPECT_EQ(io->Mapped(), 0u);
    EXPECT_EQ(io->OpenDescriptors(), 0);
}

TEST_F(CameraSystemV4L2Test, PaddedRowsAreRepackedToTheirWidth)
{
    // 4 × 2 pictures whose driver rows carry 4 bytes of padding (planar: 2 on each chroma row).
    struct Case {
        uint32_t code;
        uint32_t bytesPerLine;
        std::vector<uint8_t> captured;
        uint32_t stride;
        std::vector<uint8_t> delivered;
    };
    const std::vector<Case> cases{
        {Pixel::kYUYV, 12, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0}, 8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {Pixel::kYUV420, 8, {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0, 20, 21, 0, 0, 30, 31, 0, 0}, 4,
         {1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 30, 31}},
        // RGB bytes become B G R X.
        {Pixel::kRGB24, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 0, 0, 0, 0},
         16, {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255, 21, 20, 19, 255, 24, 23, 22, 255}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The image size is that of the captured bytes, so the picture fills its buffer exactly
        // and is not taken for a short one.
        RecordedV4L2Io::Device d = With({{c.code, c.bytesPerLine, static_cast<uint32_t>(c.captured.size())}}, 4, 2);
        d.bus = "bus-" + std::to_string(n);
        Plug("video" + std::to_string(n), d);
        Received received;
        auto opened = system.Open(d.bus, {4, 2}, received.OnFrame(), received.OnEnded());
        ASSERT_EQ(opened.status, CameraStatus::Ok) << opened.text;
        ASSERT_TRUE(io->Capture(c.captured));
        ASSERT_TRUE(Eventually([&] { return received.Count() == 1; }));
        // Taken only after the wait, because Count() locks the same mutex. It is released before
        // the stream is destroyed, so a late callback can still finish.
        std::lock_guard<std::mutex> guard(received.lock);
        EXPECT_EQ(received.frames[0].stride, c.stride);
        EXPECT_EQ(received.frames[0].bottomUp, false);
        EXPECT_EQ(received.bytes[0], c.delivered);
        ++n;
    }
}

TEST_F(CameraSystemV4L2Test, OnlyTheNewestOfThePicturesWaitingIsHandedOn)
{
    Plug("video0", With({{Pixel::kYUYV, 8, 16}}, 4, 2));
    Received received;
    auto opened = OpenFirst(received, {4, 2});
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    // Without the hold the stream could take the first picture before the third was there, and
    // more than one would be handed on.
    io->Hold(true);
    for (uint8_t value : {1, 2, 3})
        ASSERT_TRUE(io->Capture(std::vector<uint8_t>(16, value)));
    io->Hold(false);
    // A full queue shows that the two skipped buffers went back as well, and that no picture is
    // left to raise the count later.
    ASSERT_TRUE(Eventually([&] { return received.Count() == 1 && io->Queued() == CameraSystemV4L2::kBufferCount; }));
    std::lock_guard<std::mutex> guard(received.lock);
    EXPECT_EQ(received.bytes[0], std::vector<uint8_t>(16, 3));
}

TEST_F(CameraSystemV4L2Test, TheBufferGoesBackWhenTheReceiverThrowsOrThePictureIsShortOrDamaged)
{
    Plug("video0", With({{Pixel::kYUYV, 8, 16}}, 4, 2));
    Received received;
    received.throwing = true;
    auto opened = OpenFirst(received, {4, 2});
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    // Two more than there are buffers: without each going back the device would run dry.
    for (int i = 0; i < int(CameraSystemV4L2::kBufferCount) + 2; ++i) {
        ASSERT_TRUE(Eventually([&] { return io->Queued() == CameraSystemV4L2::kBufferCount; }));
        ASSERT_TRUE(io->Capture(std::vector<uint8_t>(16, uint8_t(i))));
        ASSERT_TRUE(Eventually([&] { return received.Count() == std::size_t(i) + 1; }));
    }
    // Capture() takes its buffer off the queue before it returns, so this wait can't pass until
    // the stream has given that buffer back.
    ASSERT_TRUE(Eventually([&] { return io->Queued() == CameraSystemV4L2::kBufferCount; }));
    // 8 of the 16 bytes a picture needs.
    ASSERT_TRUE(io->Capture(std::vector<uint8_t>(8, 1)));
    ASSERT_TRUE(Eventually([&] { return io->Queued() == CameraSystemV4L2::kBufferCount; }));
    // Full length, but flagged by the driver as damaged.
    ASSERT_TRUE(io->Capture(std::vector<uint8_t>(16, 1), V4L2_BUF_FLAG_ERROR));
    ASSERT_TRUE(Eventually([&] { return io->Queued() == CameraSystemV4L2::kBufferCount; }));
    // Only the loop's pictures were handed on, not the short or the damaged one.
    EXPECT_EQ(received.Count(), CameraSystemV4L2::kBufferCount + 2);
}

TEST_F(CameraSystemV4L2Test, ADeviceHeldElsewhereIsInUseAndLeavesNothingOpen)
{
    const RecordedV4L2Io::Device held = With({{Pixel::kYUYV, 0, 640 * 480 * 2}});
    // Another program can show up at two points. When setting the format fails nothing is mapped
    // yet, but when starting fails the buffers already are, so more has to be undone.
    RecordedV4L2Io::Device atFormat = held, atStart = held;
    atFormat.setFormatError = EBUSY;
    atStart.streamOnError = EBUSY;
    int n = 0;
    for (RecordedV4L2Io::Device d : {atFormat, atStart}) {
        SCOPED_TRACE(n);
        d.bus = "bus-" + std::to_string(n);
        Plug("video" + std::to_string(n), d);
        Received received;
        const auto opened = system.Open(d.bus, {}, received.OnFrame(), received.OnEnded());
        EXPECT_EQ(opened.status, CameraStatus::InUse);
        EXPECT_FALSE(opened.stream);
        EXPECT_EQ(io->OpenDescriptors(), 0);
        EXPECT_EQ(io->Mapped(), 0u);
        ++n;
    }
    EXPECT_EQ(system.Open("no-such-bus", {}, nullptr, nullptr).status, CameraStatus::NotFound);
}

TEST_F(CameraSystemV4L2Test, AnUnpluggedDeviceEndsItsStreamOnce)
{
    Plug("video0", With({{Pixel::kYUYV, 8, 16}}, 4, 2));
    Received received;
    auto opened = OpenFirst(received, {4, 2});
    ASSERT_EQ(opened.status, CameraStatus::Ok);
    // The fake now reports itself ready and answers ENODEV to nearly everything, which is how the
    // stream learns of it.
    io->Unplug();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(received.lock);
        return !received.ended.empty();
    }));
    // Neither stopping nor dropping a stream that has already ended may report a second end, hence
    // the comparison with exactly one reason.
    opened.stream->Stop();
    opened.stream.reset();
    std::lock_guard<std::mutex> guard(received.lock);
    EXPECT_EQ(received.ended, std::vector<std::string>{"the device was unplugged"});
    EXPECT_EQ(io->Mapped(), 0u);
    EXPECT_EQ(io->OpenDescriptors(), 0);
}

TEST_F(CameraSystemV4L2Test, CaptureNodesAreListedAndFollowedAsTheyComeAndGo)
{
    RecordedV4L2Io::Device metadata = With({{Pixel::kYUYV, 0, 1}});
    metadata.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    RecordedV4L2Io::Device second = With({{Pixel::kYUYV, 0, 1}});
    second.bus = "usb-2";
    second.card = "Second";
    Plug("video2", second);
    Plug("video3", metadata); // the same camera's metadata node: not a camera
    // Nodes are ordered by number: as text, video10 would come before video2.
    Plug("video10", With({{Pixel::kYUYV, 0, 1}}));
    // Has the prefix but no number, so it is not listed.
    std::ofstream{folder.Path() / "videofoo"};
    EXPECT_EQ(system.Devices(), (std::vector<rdplatform::CameraDevice>{{"usb-2", "Second"},
                                                                       {"usb-0000:00:14.0-1", "Recorded Camera"}}));

    std::mutex lock;
    std::vector<std::pair<std::string, bool>> events;
    auto token = system.Watch([&](const rdplatform::CameraDevice& device, bool connected) {
        std::lock_guard<std::mutex> guard(lock);
        events.emplace_back(device.id, connected);
    });
    RecordedV4L2Io::Device plugged = With({{Pixel::kYUYV, 0, 1}});
    plugged.bus = "usb-3";
    // Its number is lower than that of video2, so it also becomes the default device.
    Plug("video1", plugged);
    ASSERT_TRUE(Eventually([&] { return system.Devices().size() == 3; }));
    EXPECT_EQ(system.DefaultDevice()->id, "usb-3");
    // Only the file goes, the fake still knows the device: the folder decides what is present.
    std::filesystem::remove(folder.Path() / "video2");
    ASSERT_TRUE(Eventually([&] { return system.Devices().size() == 2; }));
    // From here on nothing may be reported. The removal below is awaited in Devices() first, so
    // that a missing event means something.
    token.reset();
    std::filesystem::remove(folder.Path() / "video1");
    ASSERT_TRUE(Eventually([&] { return system.Devices().size() == 1; }));
    std::lock_guard<std::mutex> guard(lock);
    // The devices present when the watch began are not reported as connected.
    EXPECT_EQ(events, (std::vector<std::pair<std::string, bool>>{{"usb-3", true}, {"usb-2", false}}));
}

} // namespace
} // namespace camerasystemv4l2test
