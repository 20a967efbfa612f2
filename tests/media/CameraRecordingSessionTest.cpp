// The camera on the test pattern's capture with one receiving session: one parameter command,
// then frames numbered from 0 that the receiver decodes and acknowledges; acknowledgements that
// stop make the receivers' bookkeeping lower the frame rate to its least, and ones that return
// raise it again; the camera's end sends the stopped command and clears the session's video bit.
#include "media/CAudioVideoQoS.h"
#include "media/CCamera.h"
#include "media/CVideoChannel.h"
#include "media/VideoFrameSink.h"
#include "media/CameraCapture.h"
#include "media/CameraFrameProcessor.h"
#include "media/CameraHost.h"
#include "media/MultiMediaChannels.h"
#include "media/video/CVideoFrame.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "platform/camera/TestPatternCamera.h"
#include "session/CConnectParam.h"
#include "session/CServerClientBase.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace camerarecordingsessiontest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::CCamera;
using rdmultimedia::CVideoFrame;

const ParticipantIdentifier kReceiver(41, 9);

class Session : public rdshared::CServerClientBase {
public:
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
    rdmultimedia::MultiMediaChannels& Channels() { return *GetConnectParam()->MultiMediaChannels; }
};

class Sink : public rdmultimedia::IVideoFrameSink {
public:
    void SetSession(const SessionPtr&) override {}
    std::shared_ptr<rdshared::CServerClientBase> GetSession() const override { return {}; }
    void OnVideoFrame(const std::shared_ptr<CVideoFrame>&, const std::shared_ptr<rdmultimedia::IVideoCodec>&) override
    {
        ++decoded;
    }
    void OnVideoStopped() override {}
    int decoded = 0;
};

// The program around the camera: one session that carries video, whose partner decodes each
// frame and, while it is told to, acknowledges it at once.
class Host : public rdmultimedia::ICameraHost {
public:
    explicit Host(std::shared_ptr<Session> s) : session(std::move(s)) {}

    std::recursive_mutex& MediaLock() override { return media; }
    bool IsVideoChannelActive() override { return (session->Channels().GetActiveChannels() & 2) != 0; }
    bool IsServerGuiPresent() override { return true; }
    uint32_t CaptureDeviceCount() override { return 1; }
    void FireEvent(uint32_t type, const std::shared_ptr<CVideoFrame>&, uint32_t) override
    {
        std::lock_guard guard(lock);
        pictures += type == kEventSelfView ? 1 : 0;
    }
    void SendToVideoSessions(const BCommand& command) override
    {
        std::lock_guard guard(lock);
        commands.push_back(command);
        if (command.GetType() == 41) {
            if (channel)
                channel->Reinit(command);
            else
                channel = std::make_shared<rdmultimedia::CVideoChannel>(sink, command);
        } else if (command.GetType() == CCamera::kTypeVideoFrame && channel) {
            const auto packet = command.GetParam(CCamera::ParamPacket);
            channel->DecodePacket(packet.data.get(), packet.length);
            const uint32_t number = command.GetParamU32(CCamera::ParamFrameNumber).value;
            if (acknowledging)
                if (const auto sender = camera.lock())
                    sender->ReportAcknowledgement(session, kReceiver, number);
        }
    }
    void StopVideoOfSessions() override
    {
        auto& channels = session->Channels();
        channels.SetRequestedChannels(channels.GetRequestedChannels() & ~2u, session);
    }
    int64_t MonotonicMilliseconds() override { return int64_t(rdplatform::MonotonicClock::NowMilliseconds()); }
    int64_t MicrosecondsNow() override { return MonotonicMilliseconds() * 1000; }
    rdmultimedia::ICameraQoS& QoS() override { return *qos; }

    size_t Pictures()
    {
        std::lock_guard guard(lock);
        return pictures;
    }
    std::vector<uint32_t> FrameNumbers()
    {
        std::lock_guard guard(lock);
        std::vector<uint32_t> numbers;
        for (const auto& c : commands)
            if (c.GetType() == CCamera::kTypeVideoFrame)
                numbers.push_back(c.GetParamU32(CCamera::ParamFrameNumber).value);
        return numbers;
    }

    const std::shared_ptr<Session> session;
    const std::unique_ptr<rdmultimedia::ICameraQoS> qos = rdmultimedia::MakeReceiverQoS();
    std::weak_ptr<CCamera> camera;
    std::recursive_mutex media;
    std::mutex lock;
    size_t pictures = 0;
    std::vector<BCommand> commands;
    const std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::shared_ptr<rdmultimedia::CVideoChannel> channel;
    std::atomic<bool> acknowledging{true};
};

TEST(CameraRecordingSessionTest, TestPatternFramesArePacedByTheirAcknowledgementsAndEndWithTheStoppedCommand)
{
    rdplatform::ScopedManualClock clock;
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->MultiMediaChannels = std::make_shared<rdmultimedia::MultiMediaChannels>();
    const auto session = std::make_shared<Session>(params);
    session->Channels().SetRequestedChannels(2, session);
    auto& qos = *session->Channels().GetQoS();
    qos.SetReceiverSubscribed(session, kReceiver, true);
    rdmultimedia::CAudioVideoQoS::MediaQuality receiving;
    receiving.video = true;
    qos.UpdateReceiver(session, kReceiver, receiving);

    const auto host = std::make_shared<Host>(session);
    auto camera = std::make_shared<CCamera>(CCamera::kAdaptive, host);
    host->camera = camera;
    auto capture = rdmultimedia::CameraCapture::Create(std::make_shared<rdplatform::TestPatternCamera>());
    capture->SetFrameProcessor(std::make_shared<rdmultimedia::CameraFrameProcessor>(camera));
    capture->SetQuality(1);
    capture->SetSending(true);
    ASSERT_TRUE(rdtest::Eventually([&] { return host->Pictures() == 1; }));
    // One picture of the pattern at a time, each after the last was taken.
    const auto step = [&](int pictures) {
        for (int i = 0; i < pictures; ++i) {
            const size_t before = host->Pictures();
            clock.Advance(67);
            if (!rdtest::Eventually([&] { return host->Pictures() > before; }))
                return false;
        }
        return true;
    };

    ASSERT_TRUE(step(19));
    {
        std::lock_guard guard(host->lock);
        ASSERT_FALSE(host->commands.empty());
        EXPECT_EQ(host->commands.front().GetType(), 41);
        for (size_t i = 1; i < host->commands.size(); ++i)
            EXPECT_EQ(host->commands[i].GetType(), CCamera::kTypeVideoFrame) << i;
        EXPECT_EQ(host->sink->decoded, int(host->commands.size()) - 1);
    }
    const auto numbers = host->FrameNumbers();
    ASSERT_GE(numbers.size(), 5u);
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], i);
    EXPECT_EQ(host->qos->GetMaxFrameRate(), 26);

    // Unacknowledged frames pile up: 12, 6, then the least rate, every 13th picture encoded.
    host->acknowledging = false;
    std::vector<int> rates;
    for (int i = 0; i < 120 && host->qos->GetMaxFrameRate() != 2; ++i) {
        ASSERT_TRUE(step(1));
        if (rates.empty() || rates.back() != host->qos->GetMaxFrameRate())
            rates.push_back(host->qos->GetMaxFrameRate());
    }
    EXPECT_EQ(rates, (std::vector<int>{26, 12, 6, 2}));
    const size_t slow = host->FrameNumbers().size();
    ASSERT_TRUE(step(26));
    EXPECT_LE(host->FrameNumbers().size() - slow, 2u);

    // The receiver catches up and acknowledges again: the full rate returns.
    host->acknowledging = true;
    camera->ReportAcknowledgement(session, kReceiver, host->FrameNumbers().back());
    EXPECT_EQ(host->qos->GetMaxFrameRate(), 26);
    ASSERT_TRUE(step(10));
    EXPECT_EQ(host->qos->GetMaxFrameRate(), 26);

    capture.reset();
    camera.reset();
    std::lock_guard guard(host->lock);
    EXPECT_EQ(host->commands.back().GetType(), CCamera::kTypeVideoStopped);
    EXPECT_EQ(host->commands.back().GetParamU8(CCamera::ParamStopped).value, CCamera::kStoppedValue);
    EXPECT_EQ(session->Channels().GetActiveChannels() & 2u, 0u);
}

} // namespace
} // namespace camerarecordingsessiontest
