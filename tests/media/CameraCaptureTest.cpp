#include "media/CameraCapture.h"
#include "media/CameraFrameProcessor.h"

#include "platform/MonotonicClock.h"
#include "platform/camera/TestPatternCamera.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace cameracapturetest {
namespace {

using rdmultimedia::CameraCapture;
using rdmultimedia::CameraFrameProcessor;
using rdplatform::CameraDevice;
using rdplatform::CameraFrame;
using rdplatform::CameraStatus;
namespace Pixel = rdplatform::CameraPixel;

const CameraDevice kFront{"usb-1", "Front"};
const CameraDevice kSide{"usb-2", "Side"};
const CameraDevice kNew{"usb-3", "New"};

// A camera system the test drives on its own thread: it lists devices, raises their events and
// hands pictures to the open streams when told.
class ScriptedCameras : public rdplatform::ICameraSystem {
public:
    struct Stream : rdplatform::ICameraStream {
        ScriptedCameras* owner;
        std::string id;
        rdplatform::CameraFrameHandler onFrame;
        bool stopped = false;
        void Stop() override { stopped = true; }
        CameraFrame Format() const override { return {}; }
        ~Stream() override { std::erase(owner->open, this); }
    };

    std::string Name() const override { return "scripted"; }
    std::vector<CameraDevice> Devices() override { return devices; }
    std::optional<CameraDevice> DefaultDevice() override
    {
        if (devices.empty())
            return std::nullopt;
        return devices.front();
    }
    std::shared_ptr<void> Watch(rdplatform::CameraDeviceHandler h) override
    {
        handler = std::move(h);
        return std::make_shared<int>(0);
    }
    rdplatform::CameraOpenResult Open(const std::string& id, const rdplatform::CameraFormatRequest& request,
                                      rdplatform::CameraFrameHandler onFrame, rdplatform::CameraEndedHandler) override
    {
        opens.push_back(id);
        requests.push_back({request.width, request.height});
        if (id == busy)
            return {CameraStatus::InUse, "busy", nullptr};
        auto stream = std::make_unique<Stream>();
        stream->owner = this;
        stream->id = id;
        stream->onFrame = std::move(onFrame);
        open.push_back(stream.get());
        return {CameraStatus::Ok, {}, std::move(stream)};
    }

    void Plug(const CameraDevice& device)
    {
        devices.push_back(device);
        handler(device, true);
    }
    void Unplug(const CameraDevice& device)
    {
        std::erase(devices, device);
        handler(device, false);
    }
    void Picture(uint32_t code, uint32_t width = 4, uint32_t height = 2)
    {
        static const uint8_t bytes[64] = {};
        ASSERT_EQ(open.size(), 1u);
        open.front()->onFrame(CameraFrame{code, width, height, width * 2, bytes, sizeof bytes, false});
    }
    std::vector<std::string> OpenIds() const
    {
        std::vector<std::string> ids;
        for (const Stream* s : open)
            ids.push_back(s->id);
        return ids;
    }

    std::vector<CameraDevice> devices;
    rdplatform::CameraDeviceHandler handler;
    std::vector<std::string> opens;
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    std::vector<Stream*> open;
    std::string busy;
};

class RecordingCamera : public rdmultimedia::ICameraFrameTarget {
public:
    void SetInputFormat(uint32_t width, uint32_t height, uint32_t code) override
    {
        std::lock_guard<std::mutex> guard(lock);
        formats.push_back({width, height, code});
    }
    bool IsSendingAllowed() override { return sendingAllowed; }
    bool IsVideoChannelActive() override { return videoActive; }
    void OnFrame(const CameraFrame& frame) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            frames.push_back(frame.pixelCode);
            if (frame.pixelCode == Pixel::kYUYV && frame.size == rdplatform::TestPatternCamera::kStride * 480)
                counters.push_back(rdplatform::TestPatternCamera::ReadCounter(frame.bytes, frame.stride, 2));
        }
        if (throwing)
            throw std::runtime_error("encoder failed");
    }
    std::size_t Frames()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }

    std::mutex lock;
    std::vector<std::array<uint32_t, 3>> formats;
    std::vector<uint32_t> frames;
    std::vector<uint32_t> counters;
    bool sendingAllowed = true;
    bool videoActive = true;
    bool throwing = false;
};

class CameraCaptureTest : public ::testing::Test {
protected:
    CameraCaptureTest() : cameras(std::make_shared<ScriptedCameras>()) { cameras->devices = {kFront, kSide}; }

    std::shared_ptr<CameraCapture> Make()
    {
        auto capture = CameraCapture::Create(cameras);
        capture->SetFrameProcessor(std::make_shared<CameraFrameProcessor>(camera));
        return capture;
    }

    std::shared_ptr<ScriptedCameras> cameras;
    std::shared_ptr<RecordingCamera> camera = std::make_shared<RecordingCamera>();
};

TEST_F(CameraCaptureTest, QualityGivesTheSizeAskedOfTheDevice)
{
    const std::vector<std::pair<int32_t, std::pair<uint32_t, uint32_t>>> cases{
        {0, {640, 480}}, {1, {640, 480}}, {2, {320, 240}}, {3, {0, 0}}, {-1, {0, 0}}};
    auto capture = Make();
    capture->Start();
    for (const auto& [quality, size] : cases) {
        capture->SetQuality(quality);
        capture->UpdateCaptureSession();
        EXPECT_EQ(cameras->requests.back(), size) << quality;
        EXPECT_EQ(std::make_pair(capture->Width(), capture->Height()), size);
    }
}

// A quality that changes the size reopens a running stream at once; one of the same size, or a
// capture that is not running, opens nothing.
TEST_F(CameraCaptureTest, ARunningCaptureOpensAgainWhenTheQualityChangesItsSize)
{
    auto capture = Make();
    capture->SetQuality(2);
    EXPECT_TRUE(cameras->opens.empty());
    capture->Start();
    ASSERT_EQ(cameras->requests, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 240}}));
    capture->SetQuality(0);
    capture->SetQuality(1);
    EXPECT_EQ(cameras->requests, (std::vector<std::pair<uint32_t, uint32_t>>{{320, 240}, {640, 480}}));
    EXPECT_EQ(cameras->open.size(), 1u) << "the old stream ends before the new one opens";
    capture->Stop();
    capture->SetQuality(2);
    EXPECT_EQ(cameras->requests.size(), 2u);
}

TEST_F(CameraCaptureTest, TheDefaultDeviceOpensAndFollowsDevicesThatComeAndGo)
{
    auto capture = Make();
    EXPECT_EQ(capture->Devices(), (std::vector<CameraDevice>{kFront, kSide}));
    capture->Start();
    EXPECT_EQ(capture->ActiveDevice(), kFront);
    EXPECT_EQ(cameras->OpenIds(), std::vector<std::string>{"usb-1"});

    // A device that is not the active one only leaves the set.
    cameras->Unplug(kSide);
    EXPECT_EQ(capture->Devices(), std::vector<CameraDevice>{kFront});
    EXPECT_EQ(cameras->opens.size(), 1u);
    // The active one going makes the default the next one: none is left.
    cameras->Unplug(kFront);
    EXPECT_EQ(capture->ActiveDevice(), std::nullopt);
    EXPECT_TRUE(cameras->OpenIds().empty());
    EXPECT_FALSE(capture->HasDeviceInput());
    // A camera plugged in while none is active becomes the active one.
    cameras->Plug(kNew);
    EXPECT_EQ(capture->ActiveDevice(), kNew);
    EXPECT_EQ(cameras->OpenIds(), std::vector<std::string>{"usb-3"});
    cameras->Plug(kSide);
    EXPECT_EQ(capture->ActiveDevice(), kNew);

    capture->SetActiveDeviceWithUniqueID("usb-2");
    EXPECT_EQ(cameras->OpenIds(), std::vector<std::string>{"usb-2"});
    capture->Stop();
    EXPECT_TRUE(cameras->OpenIds().empty());
    EXPECT_EQ(capture->ActiveDevice(), kSide);
}

TEST_F(CameraCaptureTest, ADeviceInUseIsLoggedAndLeavesTheCaptureWithoutInput)
{
    rdtest::LogCapture log;
    cameras->busy = "usb-1";
    auto capture = Make();
    capture->Start();
    EXPECT_FALSE(capture->HasDeviceInput());
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[CameraMac updateCaptureSession] QTCaptureDevice 'Front (usb-1)' isInUseByAnotherApplication") !=
               std::string::npos;
    }));
}

TEST_F(CameraCaptureTest, PicturesReachTheCameraOnlyWhileItSendsAndSurviveItsFailures)
{
    auto capture = Make();
    capture->SetSending(true); // starts the capture
    EXPECT_TRUE(capture->IsRunning());
    EXPECT_FALSE(capture->CapturedFirstFrame());
    const std::vector<std::pair<uint32_t, uint32_t>> codes{{Pixel::kYUYV, Pixel::kYUYV},
                                                           {Pixel::kUYVY, Pixel::kUYVY},
                                                           {Pixel::kMJPEG, Pixel::kMJPEG},
                                                           {Pixel::kYUV420, rdplatform::CameraFourCC('I', '4', '2', '0')},
                                                           {Pixel::kBGR32, 'B' << 24 | 'G' << 16 | 'R' << 8 | 'A'}};
    for (const auto& [delivered, told] : codes) {
        cameras->Picture(delivered, 6, 4);
        EXPECT_EQ(camera->formats.back(), (std::array<uint32_t, 3>{6, 4, told}));
        EXPECT_EQ(camera->frames.back(), told);
    }
    EXPECT_TRUE(capture->CapturedFirstFrame());
    EXPECT_EQ(camera->Frames(), codes.size());

    camera->videoActive = false;
    cameras->Picture(Pixel::kYUYV);
    camera->videoActive = true;
    camera->sendingAllowed = false;
    cameras->Picture(Pixel::kYUYV);
    camera->sendingAllowed = true;
    capture->SetSending(false);
    cameras->Picture(Pixel::kYUYV);
    EXPECT_EQ(camera->Frames(), codes.size());
    EXPECT_EQ(camera->formats.size(), codes.size() + 3) << "the format is told of every picture";

    capture->SetSending(true);
    EXPECT_EQ(cameras->opens.size(), 1u) << "sending while running does not restart";
    camera->throwing = true;
    cameras->Picture(Pixel::kYUYV);
    cameras->Picture(Pixel::kYUYV);
    EXPECT_EQ(camera->Frames(), codes.size() + 2);

    // The processor holds the camera weakly.
    camera.reset();
    cameras->Picture(Pixel::kYUYV);
}

TEST(CameraCaptureOnTestPatternTest, TheTestPatternsPicturesArriveInTheirOrder)
{
    rdplatform::ScopedManualClock clock;
    auto camera = std::make_shared<RecordingCamera>();
    auto capture = CameraCapture::Create(std::make_shared<rdplatform::TestPatternCamera>());
    capture->SetFrameProcessor(std::make_shared<CameraFrameProcessor>(camera));
    capture->SetQuality(1);
    capture->SetSending(true);
    ASSERT_TRUE(rdtest::Eventually([&] { return camera->Frames() == 1; }));
    for (int i = 0; i < 3; ++i) {
        clock.Advance(67);
        ASSERT_TRUE(rdtest::Eventually([&] { return camera->Frames() == std::size_t(i) + 2; }));
    }
    capture.reset();
    std::lock_guard<std::mutex> guard(camera->lock);
    EXPECT_EQ(camera->counters, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(camera->formats.front(), (std::array<uint32_t, 3>{640, 480, Pixel::kYUYV}));
}

} // namespace
} // namespace cameracapturetest
