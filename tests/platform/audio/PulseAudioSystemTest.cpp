// The PulseAudio system against a sound server of the test's own, with a null sink per
// computer: a tone played into one sink's input arrives in the capture handler at its frequency
// and level, rendered frames reach the other sink's monitor, sinks loaded and unloaded while a
// stream runs come as events and move the stream, and a server killed mid-stream and started
// again is taken up again. Every test skips itself where pulseaudio is not installed.
#include "platform/audio/PulseAudioSystem.h"

#include "platform/MonotonicClock.h"
#include "platform/audio/AudioBadInputCases.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/WavFile.h"
#include "support/Eventually.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace {

using namespace rdplatform;
using DeviceKind = AudioDeviceEvent::Kind;
using StreamKind = AudioStreamEvent::Kind;

constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 0.5;
constexpr uint32_t kRate = 16000;

double Decibels(double amplitude)
{
    return 20 * std::log10(amplitude / kToneAmplitude);
}

// The 100 ms stretch from `from` on where the tone is strongest: a slow machine may let the
// server run dry now and then, and one clean stretch shows what the path does to the tone.
const float* StrongestStretch(const std::vector<float>& samples, size_t from)
{
    constexpr size_t kStretch = 1600;
    const float* best = nullptr;
    double strongest = -1;
    for (size_t at = from; at + kStretch <= samples.size(); at += kStretch / 4) {
        const double level = rdtest::ToneAmplitude(samples.data() + at, kStretch, kToneHz, kRate);
        if (level > strongest) {
            strongest = level;
            best = samples.data() + at;
        }
    }
    return best;
}

// The tone's level at its frequency, and that level beside the level at 1.5 kHz.
void ExpectTheTone(const float* stretch)
{
    ASSERT_NE(stretch, nullptr);
    const double level = rdtest::ToneAmplitude(stretch, 1600, kToneHz, kRate);
    EXPECT_NEAR(Decibels(level), 0.0, 1.0) << level;
    EXPECT_LT(rdtest::ToneAmplitude(stretch, 1600, 1500, kRate), level / 100) << "the tone, not noise";
}

// What the handlers and events of one stream and the system saw, from their threads.
struct Seen {
    std::mutex lock;
    std::vector<float> captured;
    size_t largestCapture = 0;
    size_t largestRender = 0;
    uint64_t renderedFrames = 0;
    uint64_t firstToneMicroseconds = 0;
    std::vector<AudioStreamEvent> streamEvents;
    std::vector<AudioDeviceEvent> deviceEvents;

    template <class F>
    auto With(F f)
    {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    bool SawDevice(DeviceKind kind, const std::string& uid = {})
    {
        return With([&] {
            return std::any_of(deviceEvents.begin(), deviceEvents.end(),
                               [&](const AudioDeviceEvent& e) { return e.kind == kind && (uid.empty() || e.device.uid == uid); });
        });
    }
    size_t CountStream(StreamKind kind)
    {
        return With([&] {
            return size_t(std::count_if(streamEvents.begin(), streamEvents.end(),
                                        [&](const AudioStreamEvent& e) { return e.kind == kind; }));
        });
    }
};

class PulseAudioSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rdtest::PrivateSoundServer::Available())
            GTEST_SKIP() << "pulseaudio is not installed";
        const std::string failure = m_server.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        auto connection = PulseAudioSystem::Connect(std::chrono::seconds(10));
        ASSERT_TRUE(connection.status.Ok()) << connection.status.text;
        m_system = connection.system;
        m_deviceEvents = m_system->ConnectDeviceEvents([this](const AudioDeviceEvent& e) {
            m_seen.With([&] { m_seen.deviceEvents.push_back(e); });
        });
    }

    // A voice stream whose capture keeps what it gets and whose render plays the tone.
    AudioStreamResult OpenVoice(const std::string& in, const std::string& out)
    {
        auto opened = m_system->OpenDuplex(
            in, out, kRate, 1, 320,
            [this](const float* samples, size_t frames) {
                m_seen.With([&] {
                    m_seen.largestCapture = std::max(m_seen.largestCapture, frames);
                    if (m_seen.firstToneMicroseconds == 0 &&
                        std::any_of(samples, samples + frames, [](float s) { return std::abs(s) > 0.1f; }))
                        m_seen.firstToneMicroseconds = MonotonicClock::NowMicroseconds();
                    m_seen.captured.insert(m_seen.captured.end(), samples, samples + frames);
                });
            },
            [this](float* samples, size_t frames) {
                m_seen.With([&] {
                    m_seen.largestRender = std::max(m_seen.largestRender, frames);
                    const double step = 2 * std::numbers::pi * kToneHz / kRate;
                    for (size_t i = 0; i < frames; ++i)
                        samples[i] = float(kToneAmplitude * std::sin(step * double(m_seen.renderedFrames + i)));
                    m_seen.renderedFrames += frames;
                });
                return frames;
            });
        if (opened.stream)
            m_streamEvents.push_back(opened.stream->ConnectEvents(
                [this](const AudioStreamEvent& e) { m_seen.With([&] { m_seen.streamEvents.push_back(e); }); }));
        return opened;
    }

    uint64_t RenderedFrames()
    {
        return m_seen.With([&] { return m_seen.renderedFrames; });
    }

    rdtest::PrivateSoundServer m_server{{"speaker", "line"}};
    std::shared_ptr<PulseAudioSystem> m_system;
    Seen m_seen;
    AudioConnection m_deviceEvents;
    std::vector<AudioConnection> m_streamEvents;
};

TEST_F(PulseAudioSystemTest, TheServersSinksAndMonitorsAreTheDevices)
{
    const auto devices = m_system->Devices();
    ASSERT_TRUE(devices.status.Ok()) << devices.status.text;
    std::vector<std::string> uids;
    for (const auto& d : devices.devices)
        uids.push_back(d.uid + (d.direction == AudioDirection::Input ? (d.monitor ? " monitor" : " input") : " output"));
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, (std::vector<std::string>{"line output", "line.monitor monitor", "speaker output",
                                              "speaker.monitor monitor"}));
    EXPECT_EQ(m_system->DefaultOutput().device.uid, "speaker");
    EXPECT_EQ(m_system->DefaultInput().device.uid, "speaker.monitor");
    EXPECT_FALSE(m_system->Resolve("line").device.name.empty());
    const AudioSystemChoice choice = ChooseAudioSystem();
    EXPECT_TRUE(choice.fallback.Ok()) << choice.fallback.text;
    EXPECT_EQ(choice.system->Name(), "PulseAudio");
    rdtest::ExpectBadInputRefused(*m_system);
}

// The tone goes into the "line" sink with paplay; the stream records that sink's monitor.
TEST_F(PulseAudioSystemTest, AToneFromAnotherProgramArrivesInTheCaptureHandler)
{
    const auto wav = m_server.Folder() / "tone.wav";
    {
        const auto tone = rdtest::Sine(kToneHz, kToneAmplitude, 48000, 48000);
        WavWriter writer;
        ASSERT_TRUE(writer.Create(wav, 48000, 1));
        writer.WriteFloat(tone.data(), tone.size());
    }
    auto voice = OpenVoice("line.monitor", "speaker");
    ASSERT_TRUE(voice.status.Ok()) << voice.status.text;
    EXPECT_EQ(voice.stream->Device(AudioDirection::Input).uid, "line.monitor");
    ASSERT_TRUE(voice.stream->Start().Ok());
    const uint64_t played = MonotonicClock::NowMicroseconds();
    auto player = m_server.Play(wav, "line");
    // Half a second of the tone after its first frame.
    ASSERT_TRUE(rdtest::Eventually([&] {
        return m_seen.With([&] { return m_seen.firstToneMicroseconds != 0 && m_seen.captured.size() > 16000; });
    })) << m_server.Log();
    ASSERT_TRUE(voice.stream->Stop().Ok());

    m_seen.With([&] {
        RecordProperty("arrival_ms", std::to_string((m_seen.firstToneMicroseconds - played) / 1000));
        EXPECT_LE(m_seen.largestCapture, 320u);
        const auto first = std::find_if(m_seen.captured.begin(), m_seen.captured.end(), [](float s) { return std::abs(s) > 0.1f; });
        ASSERT_GE(m_seen.captured.end() - first, 8000);
        const size_t onset = size_t(first - m_seen.captured.begin());
        ExpectTheTone(StrongestStretch(m_seen.captured, onset + 800));
    });
}

// Remote audio's capture: what another program plays into "line" arrives from that sink's monitor.
TEST_F(PulseAudioSystemTest, AnOutputsMonitorIsCapturedAsSixteenBitSound)
{
    const auto wav = m_server.Folder() / "tone.wav";
    {
        const auto tone = rdtest::Sine(kToneHz, kToneAmplitude, 48000, 48000);
        WavWriter writer;
        ASSERT_TRUE(writer.Create(wav, 48000, 1));
        writer.WriteFloat(tone.data(), tone.size());
    }
    size_t largest = 0;
    int peak = 0;
    size_t frames = 0;
    auto capture = m_system->OpenCapture("line", {48000, 16, 2}, 480, [&](const int16_t* samples, size_t n) {
        m_seen.With([&] {
            largest = std::max(largest, n);
            frames += n;
            for (size_t i = 0; i < 2 * n; ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
        });
    });
    ASSERT_TRUE(capture.status.Ok()) << capture.status.text;
    EXPECT_EQ(capture.stream->Device(AudioDirection::Input).uid, "line.monitor");
    ASSERT_TRUE(capture.stream->Start().Ok());
    auto player = m_server.Play(wav, "line");
    ASSERT_TRUE(rdtest::Eventually([&] { return m_seen.With([&] { return peak > 8000 && frames > 4800; }); }))
        << m_server.Log();
    ASSERT_TRUE(capture.stream->Stop().Ok());
    EXPECT_LE(m_seen.With([&] { return largest; }), 480u);

    EXPECT_EQ(m_system->OpenCapture("nowhere", {48000, 16, 2}, 480, {}).status.code, AudioStatusCode::InvalidDevice);
    EXPECT_EQ(m_system->OpenCapture("line.monitor", {48000, 16, 2}, 480, {}).status.code, AudioStatusCode::InvalidDevice);
    EXPECT_EQ(m_system->OpenCapture("line", {48000, 16, 3}, 480, {}).status.code, AudioStatusCode::InvalidFormat);
}

TEST_F(PulseAudioSystemTest, RenderedFramesReachTheOutputSinksMonitor)
{
    auto voice = OpenVoice("line.monitor", "speaker");
    ASSERT_TRUE(voice.status.Ok()) << voice.status.text;
    ASSERT_TRUE(voice.stream->Start().Ok());
    const auto raw = m_server.Folder() / "speaker.raw";
    auto recorder = m_server.Record("speaker.monitor", raw, kRate, 1);
    ASSERT_TRUE(rdtest::Eventually([&] {
        std::error_code ec;
        return std::filesystem::file_size(raw, ec) >= 12000 * sizeof(float) && !ec;
    })) << m_server.Log();
    recorder.Kill();
    const auto recorded = rdtest::ReadRawFloats(raw);
    ASSERT_GE(recorded.size(), 12000u);
    ExpectTheTone(StrongestStretch(recorded, 3200));
    EXPECT_LE(m_seen.With([&] { return m_seen.largestRender; }), 320u) << "requests are cut into periods";
}

TEST_F(PulseAudioSystemTest, ASinkLoadedWhileRunningAppearsAndItsUnloadingMovesPlaybackToTheDefault)
{
    auto voice = OpenVoice(kDefaultInputUid, kDefaultOutputUid);
    ASSERT_TRUE(voice.status.Ok()) << voice.status.text;
    ASSERT_TRUE(voice.stream->Start().Ok());
    const auto module = m_server.LoadNullSink("headset");
    ASSERT_TRUE(module.has_value());
    ASSERT_TRUE(rdtest::Eventually([&] {
        return m_seen.SawDevice(DeviceKind::Added, "headset") && m_seen.SawDevice(DeviceKind::Added, "headset.monitor");
    }));
    EXPECT_EQ(m_system->Resolve("headset").device.direction, AudioDirection::Output);
    voice.stream.reset();

    auto chosen = OpenVoice("line.monitor", "headset");
    ASSERT_TRUE(chosen.status.Ok()) << chosen.status.text;
    ASSERT_TRUE(chosen.stream->Start().Ok());
    ASSERT_TRUE(m_server.UnloadModule(*module));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_seen.CountStream(StreamKind::Moved) == 1; })) << m_server.Log();
    EXPECT_TRUE(rdtest::Eventually([&] { return m_seen.SawDevice(DeviceKind::Removed, "headset"); }));
    m_seen.With([&] {
        const auto moved = std::find_if(m_seen.streamEvents.begin(), m_seen.streamEvents.end(),
                                        [](const AudioStreamEvent& e) { return e.kind == StreamKind::Moved; });
        EXPECT_EQ(moved->device.uid, "speaker");
    });
    EXPECT_EQ(chosen.stream->Device(AudioDirection::Output).uid, "speaker");
    EXPECT_EQ(chosen.stream->State(), AudioStreamState::Running);
    const uint64_t before = RenderedFrames();
    EXPECT_TRUE(rdtest::Eventually([&] { return RenderedFrames() > before + 3200; })) << "it plays on";
    EXPECT_EQ(m_seen.CountStream(StreamKind::Moved), 1u);
    EXPECT_EQ(m_seen.CountStream(StreamKind::Failed), 0u);
}

TEST_F(PulseAudioSystemTest, AServerKilledMidStreamEndsItAndARestartedOneIsTakenUpAgain)
{
    auto voice = OpenVoice(kDefaultInputUid, kDefaultOutputUid);
    ASSERT_TRUE(voice.status.Ok()) << voice.status.text;
    ASSERT_TRUE(voice.stream->Start().Ok());
    ASSERT_TRUE(rdtest::Eventually([&] { return RenderedFrames() > 1600; }));

    m_server.Kill();
    ASSERT_TRUE(rdtest::Eventually([&] { return m_seen.CountStream(StreamKind::Failed) == 1; }));
    EXPECT_EQ(voice.stream->State(), AudioStreamState::Failed);
    m_seen.With([&] { EXPECT_EQ(m_seen.streamEvents.back().status.code, AudioStatusCode::ServerGone); });
    ASSERT_TRUE(rdtest::Eventually([&] { return m_seen.SawDevice(DeviceKind::ServerLost); }));
    EXPECT_EQ(m_system->Devices().status.code, AudioStatusCode::NoServer);
    EXPECT_EQ(OpenVoice(kDefaultInputUid, kDefaultOutputUid).status.code, AudioStatusCode::NoServer);
    EXPECT_EQ(voice.stream->Start().code, AudioStatusCode::ServerGone);

    const std::string failure = m_server.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(rdtest::Eventually([&] { return m_seen.SawDevice(DeviceKind::Added, "speaker"); }));
    EXPECT_TRUE(m_seen.SawDevice(DeviceKind::ServerBack));
    auto again = OpenVoice(kDefaultInputUid, "speaker");
    ASSERT_TRUE(again.status.Ok()) << again.status.text;
    ASSERT_TRUE(again.stream->Start().Ok());
    const uint64_t before = RenderedFrames();
    EXPECT_TRUE(rdtest::Eventually([&] { return RenderedFrames() > before + 1600; }));
}

} // namespace
