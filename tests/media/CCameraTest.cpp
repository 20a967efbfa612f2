#include "media/CCamera.h"
#include "media/CameraFrameProcessor.h"
#include "media/CameraHost.h"
#include "media/video/CVideoCodecTheora.h"
#include "media/video/CVideoFrame.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "media/video/VideoPictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::CCamera;
using rdmultimedia::CVideoFrame;
using rdtest::FormatOf;
namespace px = rdmultimedia;

constexpr uint32_t FourCc(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

class FakeQoS : public px::ICameraQoS {
public:
    void ReportFrameSent(uint32_t number, int64_t, uint32_t) override { sent.push_back(number); }
    bool ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>&, const ParticipantIdentifier&,
                               uint32_t number, int divisor, int& bandwidth, int& size) override
    {
        acknowledged.push_back({number, divisor});
        if (!windowBandwidth)
            return false;
        bandwidth = windowBandwidth;
        size = windowFrameSize;
        return true;
    }
    void GetRequestedSize(uint32_t& w, uint32_t& h) override { w = 640, h = 480; }
    void GetSizeLimit(uint32_t& w, uint32_t& h) override { w = 640, h = 480; }
    void IgnoreParticipant(const ParticipantIdentifier&, bool ignore) override { ignored = ignore; }
    bool IsAnyParticipantIgnored() override { return ignored; }
    int GetMaxFrameRate() override { return maxRate; }
    bool MustDropFrames() override { return drop; }

    std::vector<uint32_t> sent;
    std::vector<std::pair<uint32_t, int>> acknowledged;
    int windowBandwidth = 0, windowFrameSize = 1;
    std::atomic<bool> ignored{false};
    std::atomic<int> maxRate{26};
    std::atomic<bool> drop{false};
};

class FakeHost : public px::ICameraHost {
public:
    std::recursive_mutex& MediaLock() override { return lock; }
    bool IsVideoChannelActive() override { return videoActive; }
    bool IsServerGuiPresent() override { return serverGui; }
    uint32_t CaptureDeviceCount() override { return devices; }
    void FireEvent(uint32_t type, const std::shared_ptr<CVideoFrame>&, uint32_t value) override
    {
        events.push_back({type, value});
    }
    void SendToVideoSessions(const BCommand& command) override { commands.push_back(command); }
    void StopVideoOfSessions() override { ++stops; }
    int64_t MonotonicMilliseconds() override { return now; }
    int64_t MicrosecondsNow() override { return now * 1000; }
    px::ICameraQoS& QoS() override { return qos; }

    std::vector<uint8_t> Types() const
    {
        std::vector<uint8_t> types;
        for (const auto& c : commands)
            types.push_back(c.GetType());
        return types;
    }
    std::vector<uint32_t> FrameNumbers() const
    {
        std::vector<uint32_t> numbers;
        for (const auto& c : commands)
            if (c.GetType() == CCamera::kTypeVideoFrame)
                numbers.push_back(c.GetParamU32(CCamera::ParamFrameNumber).value);
        return numbers;
    }
    size_t Events(uint32_t type) const
    {
        return size_t(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == type; }));
    }

    std::recursive_mutex lock;
    bool videoActive = true, serverGui = true;
    uint32_t devices = 1;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    std::vector<BCommand> commands;
    int stops = 0;
    int64_t now = 100000;
    FakeQoS qos;
};

// Camera pictures as the test pattern gives them: YUY2, moving with the frame number.
struct Pictures {
    uint32_t width, height;
    std::vector<uint8_t> scene;
    std::shared_ptr<CVideoFrame> Make(uint32_t n)
    {
        scene = rdtest::MovingScene(width, height, n);
        CVideoFrame planar(FormatOf(px::RDC_YV12, width, height), scene.data(), uint32_t(scene.size()), false);
        yuy2 = std::make_unique<CVideoFrame>(px::RDC_YUY2);
        yuy2->ConvertFrom(planar);
        return std::make_shared<CVideoFrame>(yuy2->GetVideoFormat(), yuy2->GetData(), yuy2->GetDataSize(), false);
    }
    std::unique_ptr<CVideoFrame> yuy2;
};

class CCameraTest : public testing::Test {
protected:
    std::shared_ptr<CCamera> Start(uint32_t width = 640, uint32_t height = 480)
    {
        auto camera = std::make_shared<CCamera>(0, host);
        camera->SetInputFormat(width, height, FourCc("YUYV"));
        return camera;
    }
    void Feed(CCamera& camera, Pictures& pictures, uint32_t count)
    {
        for (uint32_t n = 0; n < count; ++n) {
            camera.OnFrame(pictures.Make(n));
            host->now += 40;
        }
    }

    const std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

TEST_F(CCameraTest, SendsOneParameterCommandThenNumberedFramesThatDecode)
{
    const auto camera = Start();
    EXPECT_EQ(host->events.front(), (std::pair<uint32_t, uint32_t>{260, 1}));
    Pictures pictures{640, 480, {}, {}};
    std::shared_ptr<px::IVideoCodec> decoder;
    int decoded = 0;
    for (uint32_t n = 0; n < 12; ++n) {
        camera->OnFrame(pictures.Make(n));
        host->now += 40;
        const BCommand& last = host->commands.empty() ? BCommand() : host->commands.back();
        if (last.GetType() == 41 && !decoder)
            px::CreateVideoDecoder(decoder, last);
        if (last.GetType() == CCamera::kTypeVideoFrame && decoder && last.GetParamU32(2).value == uint32_t(decoded)) {
            const auto packet = last.GetParam(CCamera::ParamPacket);
            const auto out = decoder->Process(CVideoFrame(packet.data.get(), packet.length, false));
            ASSERT_TRUE(out);
            EXPECT_GT(rdtest::LumaPsnr(out->GetData(), out->GetStride(), pictures.scene.data(), 640, 640, 480), 30.0);
            ++decoded;
        }
    }
    // The divisor starts at 2: every second picture is encoded.
    EXPECT_EQ(host->Types(), (std::vector<uint8_t>{41, 44, 44, 44, 44, 44, 44}));
    EXPECT_EQ(host->FrameNumbers(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(host->qos.sent, host->FrameNumbers());
    EXPECT_EQ(decoded, 6);
    EXPECT_EQ(host->Events(258), 12u);
    const BCommand& frame = host->commands.back();
    EXPECT_EQ(frame.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(frame.GetParamU32(245).value, 5u);
}

TEST_F(CCameraTest, PicturesWaitForTheServerGuiAndTheVideoChannel)
{
    const auto camera = Start();
    Pictures pictures{640, 480, {}, {}};
    host->serverGui = false;
    Feed(*camera, pictures, 4);
    EXPECT_EQ(host->Events(258), 0u);
    host->serverGui = true;
    host->videoActive = false;
    Feed(*camera, pictures, 4);
    EXPECT_EQ(host->Events(258), 4u);
    EXPECT_TRUE(host->commands.empty());
}

TEST_F(CCameraTest, TheFrameProcessorHandsCapturePicturesInAndDropsOnesThatDoNotFit)
{
    const auto camera = std::make_shared<CCamera>(0, host);
    px::CameraFrameProcessor processor(camera);
    Pictures pictures{640, 480, {}, {}};
    pictures.Make(0);
    rdplatform::CameraFrame frame;
    frame.pixelCode = rdplatform::CameraPixel::kYUYV;
    frame.width = 640;
    frame.height = 480;
    frame.stride = 640 * 2;
    frame.bytes = pictures.yuy2->GetData();
    frame.size = pictures.yuy2->GetDataSize();
    processor.UpdateVideoFormat(frame);
    processor.ProcessVideoFrame(frame);
    processor.ProcessVideoFrame(frame);
    EXPECT_EQ(host->Types(), (std::vector<uint8_t>{41, 44}));
    EXPECT_EQ(host->Events(258), 2u);
    frame.size -= 2;
    processor.ProcessVideoFrame(frame);
    EXPECT_EQ(host->Events(258), 2u) << "a short picture is dropped";
}

TEST_F(CCameraTest, NoCaptureDeviceGivesFlagsFive)
{
    host->devices = 0;
    CCamera camera(0, host);
    EXPECT_EQ(host->events, (std::vector<std::pair<uint32_t, uint32_t>>{{260, 5}}));
    EXPECT_EQ(camera.GetFlags(), 5u);
}

TEST_F(CCameraTest, TeardownSendsStoppedAndClearsTheVideoBit)
{
    {
        const auto camera = Start();
    }
    ASSERT_EQ(host->commands.size(), 1u);
    const BCommand& stopped = host->commands.back();
    EXPECT_EQ(stopped.GetType(), 42);
    EXPECT_EQ(stopped.GetParam(CCamera::ParamStopped).length, 1u);
    EXPECT_EQ(stopped.GetParamU8(CCamera::ParamStopped).value, 2);
    EXPECT_EQ(host->stops, 1);
}

TEST_F(CCameraTest, AcknowledgementsFeedTheQoSAndItsRatesPaceTheEncoder)
{
    const auto camera = Start();
    camera->ReportAcknowledgement({}, ParticipantIdentifier(1, 2), 7);
    EXPECT_EQ(host->qos.acknowledged, (std::vector<std::pair<uint32_t, int>>{{7, 2}}));

    // A lagging receiver: 2 frames a second, every 13th picture with divisor 2.
    host->qos.maxRate = 2;
    Pictures pictures{640, 480, {}, {}};
    Feed(*camera, pictures, 26);
    EXPECT_EQ(host->FrameNumbers(), (std::vector<uint32_t>{0, 1}));

    // Two windows short of bandwidth at 12 fps: the cap falls to 8 (divisor 3).
    host->qos.windowBandwidth = 1000;
    host->qos.windowFrameSize = 2000;
    camera->ReportAcknowledgement({}, ParticipantIdentifier(1, 2), 8);
    camera->ReportAcknowledgement({}, ParticipantIdentifier(1, 2), 9);
    camera->OptimizeEncParameters(false);
    EXPECT_EQ(camera->GetFrameRate(), 8);
    EXPECT_EQ(camera->GetDivisor(), 3);
    // Plenty of bandwidth again: up to 12.
    host->qos.windowBandwidth = 1000000;
    camera->ReportAcknowledgement({}, ParticipantIdentifier(1, 2), 10);
    camera->OptimizeEncParameters(false);
    EXPECT_EQ(camera->GetFrameRate(), 12);
}

TEST_F(CCameraTest, AnIgnoredParticipantHoldsTheStreamAt320By240AndFiveFrames)
{
    rdtest::LogCapture log(0);
    const auto camera = Start();
    Pictures pictures{640, 480, {}, {}};
    Feed(*camera, pictures, 2);
    camera->IgnoreParticipant(ParticipantIdentifier(3, 4), true);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Camera::IgnoreParticipant: participant"), 1);
    EXPECT_EQ(camera->GetFrameRate(), 5);
    EXPECT_EQ(camera->GetDivisor(), 5);
    // Each status report of a partner that asks to optimise comes here: the wait is no line each.
    for (int i = 0; i < 200; ++i)
        camera->OptimizeEncParameters(false);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "waiting for participant"), 1);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "waiting for participant"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow) + 1);
    EXPECT_EQ(camera->GetFrameRate(), 5);
    Feed(*camera, pictures, 5);
    const auto last41 = std::find_if(host->commands.rbegin(), host->commands.rend(),
                                     [](const BCommand& c) { return c.GetType() == 41; });
    ASSERT_NE(last41, host->commands.rend());
    EXPECT_EQ(last41->GetParamU32(30).value, 320u);
    EXPECT_EQ(last41->GetParamU32(31).value, 240u);
    EXPECT_EQ(camera->GetEncoderFormat().scale, 2u);
    const auto types = host->Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), 41), 2);
}

// The user's low quality, set while the camera runs on 640 x 480 pictures, makes the next
// parameters 320 x 240; the same mode again changes nothing.
TEST_F(CCameraTest, TheQualityModeSetWhileRunningGivesTheSessionsItsSize)
{
    rdtest::LogCapture log(0);
    const auto camera = Start();
    Pictures pictures{640, 480, {}, {}};
    Feed(*camera, pictures, 4);
    camera->SetQualityMode(CCamera::kLow);
    camera->SetQualityMode(CCamera::kLow);
    Feed(*camera, pictures, 4);
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const BCommand& c : host->commands)
        if (c.GetType() == 41)
            sizes.emplace_back(c.GetParamU32(30).value, c.GetParamU32(31).value);
    EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}, {320, 240}}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Camera: quality mode 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Camera: encoding 320x240"), 1);
}

TEST_F(CCameraTest, ALargerCaptureGetsANewEncoderAndIsCroppedToItsCentre)
{
    const auto camera = Start();
    Pictures small{640, 480, {}, {}};
    Feed(*camera, small, 2);
    camera->SetInputFormat(1280, 720, FourCc("YUYV"));
    Pictures large{1280, 720, {}, {}};
    Feed(*camera, large, 2);
    EXPECT_EQ(host->Types(), (std::vector<uint8_t>{41, 44, 41, 44}));
    const BCommand& parameters = host->commands[2];
    EXPECT_EQ(parameters.GetParamU32(30).value, 640u);
    std::shared_ptr<px::IVideoCodec> decoder;
    px::CreateVideoDecoder(decoder, parameters);
    const auto packet = host->commands[3].GetParam(CCamera::ParamPacket);
    const auto out = decoder->Process(CVideoFrame(packet.data.get(), packet.length, false));
    ASSERT_TRUE(out);
    EXPECT_GT(rdtest::LumaPsnr(out->GetData(), out->GetStride(), large.scene.data() + 1280 * 120 + 320, 1280, 640, 480),
              30.0);
}

TEST_F(CCameraTest, LostReceiversDropEveryPictureAndTheDropsAreReported)
{
    rdtest::LogCapture log(0);
    const auto camera = Start();
    host->qos.drop = true;
    Pictures pictures{640, 480, {}, {}};
    Feed(*camera, pictures, 3);
    host->now += 10001;
    Feed(*camera, pictures, 1);
    EXPECT_EQ(host->FrameNumbers(), std::vector<uint32_t>{});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Camera: currently dropping frames, flips 1, dropped 3 since 10000 ms"), 1);
}

// The capture thread encodes while session threads report and re-optimise.
TEST_F(CCameraTest, SessionThreadsMeetTheCaptureThread)
{
    const auto camera = Start(320, 240);
    host->qos.windowBandwidth = 50000;
    std::atomic<bool> done{false};
    std::thread sessions([&] {
        for (uint32_t n = 0; !done; ++n) {
            camera->ReportAcknowledgement({}, ParticipantIdentifier(1, 2), n);
            camera->OptimizeEncParameters(n % 7 == 0);
            camera->IgnoreParticipant(ParticipantIdentifier(1, 2), n % 5 == 0);
            (void)camera->GetEncoderFormat();
        }
    });
    Pictures pictures{320, 240, {}, {}};
    for (uint32_t n = 0; n < 40; ++n)
        camera->OnFrame(pictures.Make(n));
    done = true;
    sessions.join();
    const auto numbers = host->FrameNumbers();
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], i);
}

TEST(CCameraInstanceTest, TheProcessCameraLivesWhileItsHoldersDo)
{
    EXPECT_FALSE(CCamera::GetExistingInstance());
    auto first = CCamera::GetInstance(L"", CCamera::kAdaptive);
    ASSERT_TRUE(first);
    EXPECT_EQ(CCamera::GetInstance(L"", CCamera::kLow), first);
    EXPECT_EQ(CCamera::GetExistingInstance(), first);
    first.reset();
    EXPECT_FALSE(CCamera::GetExistingInstance());
}

TEST(CCameraCodesTest, CaptureCodesNameThePixelFormats)
{
    const struct {
        uint32_t bits, code, format;
        bool usable;
    } cases[] = {
        {0, FourCc("YUYV"), px::RDC_YUY2, true}, {0, 0x79757673, px::RDC_YUY2, true},
        {0, 0x32767579, px::RDC_UYVY, true},     {0, FourCc("UYVY"), px::RDC_UYVY, true},
        {0, FourCc("BGR4"), px::RDC_RGB_32, true}, {0, 0x42475241, px::RDC_RGB_32, true},
        {0, FourCc("MJPG"), px::RDC_MJPG, true}, {0, FourCc("YU12"), px::RDC_IYUV, true},
        {0, FourCc("YV12"), px::RDC_YV12, true}, {24, 0, px::RDC_RGB_24, true},
        {12, 0, px::RDC_UNDEF, false},           {0, FourCc("H264"), px::RDC_UNDEF, false},
    };
    for (const auto& c : cases) {
        px::VideoFormat format;
        EXPECT_EQ(CCamera::PixelFormatFromCode(c.bits, c.code, format), c.usable) << std::hex << c.code;
        EXPECT_EQ(format.pixelFormat, c.format) << std::hex << c.code;
    }
}

} // namespace
