// The fake audio system as the audio unit's tests drive it: periods, silence and the test clock,
// devices that come and go with their events, a server that goes and comes back, and the bad
// requests every audio system refuses.
#include "platform/audio/FakeAudioSystem.h"

#include "platform/MonotonicClock.h"
#include "platform/audio/AudioBadInputCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace rdplatform;
using Kind = AudioStreamEvent::Kind;

std::vector<std::string> Names(const std::vector<AudioDeviceEvent>& events)
{
    static const char* const kKinds[] = {"Added", "Removed", "DefaultChanged", "ServerLost", "ServerBack"};
    std::vector<std::string> names;
    for (const auto& e : events)
        names.push_back(std::string(kKinds[int(e.kind)]) + (e.device.uid.empty() ? "" : " " + e.device.uid));
    return names;
}

struct Recorder {
    std::vector<size_t> renderRequests;
    std::vector<size_t> captureSlices;
    std::vector<float> captured;
    std::vector<AudioStreamEvent> streamEvents;
    std::vector<AudioDeviceEvent> deviceEvents;

    AudioStreamResult OpenDuplex(FakeAudioSystem& system, const std::string& in, const std::string& out,
                                 size_t period = 320)
    {
        return system.OpenDuplex(
            in, out, 16000, 1, period,
            [this](const float* samples, size_t frames) {
                captureSlices.push_back(frames);
                captured.insert(captured.end(), samples, samples + frames);
            },
            [this](float* samples, size_t frames) {
                renderRequests.push_back(frames);
                const size_t written = std::min<size_t>(frames, 100);
                std::fill(samples, samples + written, 0.5f);
                return written;
            });
    }
};

TEST(FakeAudioSystemTest, RenderComesInPeriodsPaddedWithSilenceAndMovesTheTestClock)
{
    ScopedManualClock clock;
    FakeAudioSystem system;
    Recorder recorder;
    auto opened = recorder.OpenDuplex(system, kDefaultInputUid, kDefaultOutputUid);
    ASSERT_TRUE(opened.status.Ok()) << opened.status.text;
    EXPECT_TRUE(system.PumpRender(320).empty()) << "not started";
    EXPECT_TRUE(recorder.renderRequests.empty());

    ASSERT_TRUE(opened.stream->Start().Ok());
    const uint64_t before = clock.Now();
    const auto rendered = system.PumpRender(800);
    EXPECT_EQ(recorder.renderRequests, (std::vector<size_t>{320, 320, 160}));
    ASSERT_EQ(rendered.size(), 800u);
    for (size_t slice : {0, 320, 640}) {
        EXPECT_EQ(rendered[slice + 99], 0.5f);
        EXPECT_EQ(rendered[slice + 100], 0.0f) << "silence after what the handler wrote";
    }
    EXPECT_EQ(system.LastRenderWritten(), 300u);
    EXPECT_EQ(clock.Now() - before, 50u);
    system.PumpRender(8); // half a millisecond is carried, not lost
    system.PumpRender(8);
    EXPECT_EQ(clock.Now() - before, 51u);

    ASSERT_TRUE(opened.stream->Stop().Ok());
    EXPECT_TRUE(system.PumpRender(320).empty());
}

TEST(FakeAudioSystemTest, CaptureComesInPeriods)
{
    FakeAudioSystem system;
    Recorder recorder;
    auto opened = recorder.OpenDuplex(system, FakeAudioSystem::kInputUid, FakeAudioSystem::kOutputUid);
    ASSERT_TRUE(opened.stream->Start().Ok());
    std::vector<float> samples(700);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i) / 1000.0f;
    system.InjectCapture(samples);
    EXPECT_EQ(recorder.captureSlices, (std::vector<size_t>{320, 320, 60}));
    EXPECT_EQ(recorder.captured, samples);
    EXPECT_EQ(opened.stream->Device(AudioDirection::Input).uid, FakeAudioSystem::kInputUid);
}

TEST(FakeAudioSystemTest, OutputQueuesPullWholeBlocksOfTheirFormat)
{
    FakeAudioSystem system;
    const AudioFormat stereo{48000, 16, 2};
    std::vector<size_t> pulls;
    auto opened = system.OpenOutputQueue(kDefaultOutputUid, stereo, 3840, [&](int16_t* samples, size_t bytes) {
        pulls.push_back(bytes);
        std::fill(samples, samples + bytes / 2, int16_t(pulls.size()));
    });
    ASSERT_TRUE(opened.status.Ok()) << opened.status.text;
    EXPECT_EQ(system.OpenQueueCount(), 1u);
    ASSERT_TRUE(opened.stream->Start().Ok());
    EXPECT_TRUE(system.PumpOutputQueue({48000, 16, 1}, 1).empty()) << "no queue of that format";
    const auto pulled = system.PumpOutputQueue(stereo, 2);
    EXPECT_EQ(pulls, (std::vector<size_t>{3840, 3840}));
    ASSERT_EQ(pulled.size(), 3840u);
    EXPECT_EQ(pulled[1919], 1);
    EXPECT_EQ(pulled[1920], 2);
    opened.stream.reset();
    EXPECT_EQ(system.OpenQueueCount(), 0u);
}

TEST(FakeAudioSystemTest, ARemovedDeviceMovesItsStreamsToTheDefaultOrEndsThem)
{
    FakeAudioSystem system;
    Recorder recorder;
    auto connection = system.ConnectDeviceEvents([&](const AudioDeviceEvent& e) { recorder.deviceEvents.push_back(e); });
    system.AddDevice({"headset", "Headset", "Maker", AudioDirection::Output, false});
    EXPECT_EQ(system.Resolve("headset").device.name, "Headset");
    auto opened = recorder.OpenDuplex(system, kDefaultInputUid, "headset");
    ASSERT_TRUE(opened.status.Ok()) << opened.status.text;
    auto events = opened.stream->ConnectEvents([&](const AudioStreamEvent& e) { recorder.streamEvents.push_back(e); });
    ASSERT_TRUE(opened.stream->Start().Ok());

    system.RemoveDevice("headset");
    EXPECT_EQ(Names(recorder.deviceEvents), (std::vector<std::string>{"Added headset", "Removed headset"}));
    ASSERT_EQ(recorder.streamEvents.size(), 2u);
    EXPECT_EQ(recorder.streamEvents[1].kind, Kind::Moved);
    EXPECT_EQ(recorder.streamEvents[1].device.uid, FakeAudioSystem::kOutputUid);
    EXPECT_EQ(opened.stream->Device(AudioDirection::Output).uid, FakeAudioSystem::kOutputUid);
    EXPECT_EQ(opened.stream->State(), AudioStreamState::Running);

    recorder.deviceEvents.clear();
    system.RemoveDevice(FakeAudioSystem::kOutputUid);
    EXPECT_EQ(Names(recorder.deviceEvents), (std::vector<std::string>{"Removed fake-output"}));
    EXPECT_EQ(recorder.streamEvents.back().kind, Kind::Failed);
    EXPECT_EQ(recorder.streamEvents.back().status.code, AudioStatusCode::InvalidDevice);
    EXPECT_EQ(opened.stream->State(), AudioStreamState::Failed);
    EXPECT_EQ(opened.stream->Start().code, AudioStatusCode::InvalidDevice);
    EXPECT_EQ(system.DefaultOutput().status.code, AudioStatusCode::InvalidDevice);
}

TEST(FakeAudioSystemTest, ALostServerEndsTheStreamsAndItsReturnAnnouncesTheDevices)
{
    FakeAudioSystem system;
    Recorder recorder;
    auto connection = system.ConnectDeviceEvents([&](const AudioDeviceEvent& e) { recorder.deviceEvents.push_back(e); });
    auto opened = recorder.OpenDuplex(system, kDefaultInputUid, kDefaultOutputUid);
    ASSERT_TRUE(opened.stream->Start().Ok());

    system.LoseServer();
    EXPECT_EQ(opened.stream->State(), AudioStreamState::Failed);
    std::vector<AudioStreamEvent> late;
    auto events = opened.stream->ConnectEvents([&](const AudioStreamEvent& e) { late.push_back(e); });
    ASSERT_EQ(late.size(), 1u) << "a stream that failed already says so to a new handler";
    EXPECT_EQ(late[0].status.code, AudioStatusCode::ServerGone);
    EXPECT_EQ(system.Devices().status.code, AudioStatusCode::NoServer);
    EXPECT_EQ(recorder.OpenDuplex(system, kDefaultInputUid, kDefaultOutputUid).status.code, AudioStatusCode::NoServer);

    system.RestoreServer();
    EXPECT_EQ(Names(recorder.deviceEvents),
              (std::vector<std::string>{"ServerLost", "ServerBack", "Added fake-input", "Added fake-output"}));
    EXPECT_TRUE(recorder.OpenDuplex(system, kDefaultInputUid, kDefaultOutputUid).status.Ok());
}

TEST(FakeAudioSystemTest, AFailureSetForTheNextOpenIsGivenOnce)
{
    FakeAudioSystem system;
    Recorder recorder;
    system.FailNextOpen(AudioStatus::Error(AudioStatusCode::Failed, "busy"));
    const auto failed = recorder.OpenDuplex(system, kDefaultInputUid, kDefaultOutputUid);
    EXPECT_EQ(failed.status.text, "busy");
    EXPECT_EQ(system.OpenDuplexCount(), 0u);
    const auto opened = recorder.OpenDuplex(system, kDefaultInputUid, kDefaultOutputUid);
    EXPECT_TRUE(opened.status.Ok());
    EXPECT_EQ(system.OpenDuplexCount(), 1u);
}

TEST(FakeAudioSystemTest, BadRequestsAreRefused)
{
    FakeAudioSystem system;
    rdtest::ExpectBadInputRefused(system);
    EXPECT_EQ(system.OpenDuplexCount() + system.OpenQueueCount(), 0u);
}

} // namespace
