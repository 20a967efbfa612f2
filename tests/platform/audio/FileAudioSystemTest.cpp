// The file audio system: a WAV file through the voice stream's capture and render into an
// output WAV that equals it within one step, at real time and as fast as possible; the files it
// cannot read; and, without files, a silent microphone that still keeps time on the test clock.
#include "platform/audio/FileAudioSystem.h"

#include "platform/MonotonicClock.h"
#include "platform/audio/AudioBadInputCases.h"
#include "platform/audio/WavFile.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <numbers>
#include <vector>

namespace {

using namespace rdplatform;
using Pacing = FileAudioSystem::Pacing;

// A rising tone over the whole range, the extremes included.
std::vector<int16_t> Chirp(size_t frames)
{
    std::vector<int16_t> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 16000;
        samples[i] = int16_t(std::lrint(32767 * std::sin(2 * std::numbers::pi * (200 + 3000 * t) * t)));
    }
    samples[10] = 32767;
    samples[11] = -32767;
    return samples;
}

std::vector<int16_t> ReadInt16(const std::filesystem::path& path)
{
    WavReader reader;
    EXPECT_TRUE(reader.Open(path)) << reader.Error();
    std::vector<float> samples(reader.Frames() * reader.Channels());
    samples.resize(reader.Read(samples.data(), reader.Frames()) * reader.Channels());
    std::vector<int16_t> values;
    for (float s : samples)
        values.push_back(int16_t(std::lrint(s * 32767)));
    return values;
}

class FileRoundTrip : public ::testing::TestWithParam<Pacing> {};

// The capture handler converts as the audio unit does (×32767, toward zero) and queues the
// samples; the render handler plays them back (÷32767), both on the stream's thread.
TEST_P(FileRoundTrip, AWavFileComesOutOfThePlaybackPathAsItWent)
{
    rdtest::ScratchFolder folder;
    const auto input = folder.Path() / "in.wav";
    const auto output = folder.Path() / "out.wav";
    const std::vector<int16_t> chirp = Chirp(GetParam() == Pacing::RealTime ? 4000 : 48000);
    {
        WavWriter writer;
        ASSERT_TRUE(writer.Create(input, 16000, 1));
        writer.WriteInt16(chirp.data(), chirp.size());
    }
    FileAudioSystem system({input, output, {}, GetParam(), 5});
    std::deque<int16_t> loop;
    auto opened = system.OpenDuplex(
        kDefaultInputUid, kDefaultOutputUid, 16000, 1, 320,
        [&](const float* samples, size_t frames) {
            for (size_t i = 0; i < frames; ++i)
                loop.push_back(int16_t(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        },
        [&](float* samples, size_t frames) {
            size_t n = 0;
            for (; n < frames && !loop.empty(); ++n, loop.pop_front())
                samples[n] = float(loop.front()) / 32767.0f;
            return n;
        });
    ASSERT_TRUE(opened.status.Ok()) << opened.status.text;
    std::mutex lock;
    std::vector<AudioStreamEvent::Kind> events;
    auto connection = opened.stream->ConnectEvents([&](const AudioStreamEvent& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e.kind);
    });
    const auto saw = [&](AudioStreamEvent::Kind kind) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(events.begin(), events.end(), kind) != events.end();
    };
    ASSERT_TRUE(opened.stream->Start().Ok());
    // As fast as possible the stream stops by itself after its tail; at real time it goes on.
    const auto end = GetParam() == Pacing::RealTime ? AudioStreamEvent::Kind::InputEnded : AudioStreamEvent::Kind::Stopped;
    ASSERT_TRUE(rdtest::Eventually([&] { return saw(end); }));
    ASSERT_TRUE(opened.stream->Stop().Ok());

    const std::vector<int16_t> out = ReadInt16(output);
    ASSERT_GE(out.size(), chirp.size());
    size_t worst = 0;
    for (size_t i = 0; i < chirp.size(); ++i)
        worst = std::max<size_t>(worst, size_t(std::abs(int(out[i]) - int(chirp[i]))));
    EXPECT_LE(worst, 1u);
    for (size_t i = chirp.size(); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << "silence after the file, at " << i;
}

INSTANTIATE_TEST_SUITE_P(Pacings, FileRoundTrip, ::testing::Values(Pacing::AsFastAsPossible, Pacing::RealTime),
                         [](const auto& info) { return info.param == Pacing::RealTime ? "RealTime" : "AsFastAsPossible"; });

std::string Bytes(std::initializer_list<const char*> parts, std::vector<uint8_t> tail = {})
{
    std::string bytes;
    for (const char* part : parts)
        bytes.append(part, part + 4);
    bytes.append(tail.begin(), tail.end());
    return bytes;
}

// A "fmt " chunk of 16 bytes: format code, channels, rate, bits.
std::vector<uint8_t> Fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint16_t block = uint16_t(channels * bits / 8);
    const uint32_t byteRate = rate * block;
    std::vector<uint8_t> f = {16, 0, 0, 0};
    for (auto [value, size] : {std::pair<uint32_t, int>{format, 2}, {channels, 2}, {rate, 4}, {byteRate, 4},
                               {block, 2}, {bits, 2}})
        for (int i = 0; i < size; ++i)
            f.push_back(uint8_t(value >> (8 * i)));
    return f;
}

std::string Wav(std::vector<uint8_t> fmt, std::vector<uint8_t> data)
{
    std::string bytes("RIFF\0\0\0\0WAVEfmt ", 16); // the RIFF size is not read
    bytes.append(fmt.begin(), fmt.end());
    bytes += "data";
    const uint32_t size = uint32_t(data.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char(size >> (8 * i)));
    bytes.append(data.begin(), data.end());
    return bytes;
}

TEST(WavReaderTest, ReadsSixteenBitAndFloatAndRefusesTheRest)
{
    std::string riffHeader = "RIFF";
    riffHeader.append(4, '\0');
    riffHeader += "WAVE";
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"empty", ""},
        {"not RIFF", Bytes({"RIFX", "\0\0\0\0", "WAVE"})},
        {"no fmt", riffHeader},
        {"8-bit", Wav(Fmt(1, 1, 16000, 8), {1, 2})},
        {"24-bit", Wav(Fmt(1, 1, 16000, 24), {1, 2, 3})},
        {"no channels", Wav(Fmt(1, 0, 16000, 16), {})},
        {"no rate", Wav(Fmt(1, 1, 0, 16), {})},
        {"compressed", Wav(Fmt(2, 1, 16000, 16), {})},
        {"data before fmt", riffHeader + Bytes({"data", "\0\0\0\0"})},
    };
    for (const auto& [what, bytes] : refused) {
        WavReader reader;
        EXPECT_FALSE(reader.OpenBytes(bytes.data(), bytes.size())) << what;
        EXPECT_FALSE(reader.Error().empty()) << what;
    }

    std::vector<uint8_t> stereoFloats(16);
    const float values[] = {0.5f, -0.25f, 1.0f, -1.0f};
    std::memcpy(stereoFloats.data(), values, sizeof values);
    stereoFloats.push_back(7); // half a frame at the end is not a frame
    const std::string floats = Wav(Fmt(3, 2, 48000, 32), stereoFloats);
    WavReader reader;
    ASSERT_TRUE(reader.OpenBytes(floats.data(), floats.size())) << reader.Error();
    EXPECT_EQ(reader.SampleRate(), 48000u);
    EXPECT_EQ(reader.Channels(), 2u);
    EXPECT_EQ(reader.Frames(), 2u);
    float read[6] = {};
    EXPECT_EQ(reader.Read(read, 3), 2u);
    EXPECT_EQ(std::vector<float>(read, read + 4), std::vector<float>(values, values + 4));
    EXPECT_EQ(reader.Read(read, 3), 0u);

    // A header that promises more data than the file holds ends where the file does.
    std::string shortData = Wav(Fmt(1, 1, 16000, 16), {0xff, 0x7f, 0x01, 0x80});
    shortData[shortData.size() - 8] = char(100);
    WavReader truncated;
    ASSERT_TRUE(truncated.OpenBytes(shortData.data(), shortData.size()));
    EXPECT_EQ(truncated.Read(read, 6), 2u);
    EXPECT_EQ(read[0], 1.0f);
    EXPECT_EQ(read[1], -1.0f);

    // A chunk of odd size is followed by one pad byte, and only one.
    std::vector<uint8_t> withList = Fmt(1, 1, 16000, 16);
    for (const uint8_t byte : std::initializer_list<uint8_t>{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0})
        withList.push_back(byte);
    const std::string padded = Wav(withList, {0xff, 0x7f});
    WavReader afterList;
    ASSERT_TRUE(afterList.OpenBytes(padded.data(), padded.size())) << afterList.Error();
    EXPECT_EQ(afterList.Frames(), 1u);
}

TEST(FileAudioSystemTest, AnInputFileOfAnotherFormatOrNoneAtAllIsRefused)
{
    rdtest::ScratchFolder folder;
    const auto input = folder.Path() / "in.wav";
    {
        WavWriter writer;
        ASSERT_TRUE(writer.Create(input, 48000, 2));
    }
    const auto open = [](FileAudioSystem& system) {
        return system.OpenDuplex(kDefaultInputUid, kDefaultOutputUid, 16000, 1, 320, {}, {}).status;
    };
    FileAudioSystem stereo({input, {}, {}, Pacing::RealTime, 0});
    const AudioStatus other = open(stereo);
    EXPECT_EQ(other.code, AudioStatusCode::InvalidFormat);
    EXPECT_NE(other.text.find("48000 Hz, 2 channels"), std::string::npos) << other.text;
    FileAudioSystem missing({folder.Path() / "none.wav", {}, {}, Pacing::RealTime, 0});
    EXPECT_EQ(open(missing).code, AudioStatusCode::Failed);
    FileAudioSystem unwritable({{}, folder.Path() / "no" / "such" / "out.wav", {}, Pacing::RealTime, 0});
    EXPECT_EQ(open(unwritable).code, AudioStatusCode::Failed);
    rdtest::ExpectBadInputRefused(stereo);
}

// What a machine without a sound server gets: the voice stream renders one period per 20 ms of
// the clock, with a silent microphone, and the queues play to nothing.
TEST(FileAudioSystemTest, WithoutFilesTheMicrophoneIsSilentAndTheClockPacesTheStream)
{
    ScopedManualClock clock;
    FileAudioSystem system({});
    EXPECT_EQ(system.DefaultInput().device.name, "Silence");
    EXPECT_EQ(system.DefaultOutput().device.name, "Nowhere");
    std::atomic<int> renders{0};
    std::atomic<int> loudCaptures{0};
    auto opened = system.OpenDuplex(
        kDefaultInputUid, kDefaultOutputUid, 16000, 1, 320,
        [&](const float* samples, size_t frames) {
            if (std::any_of(samples, samples + frames, [](float s) { return s != 0.0f; }) || frames != 320)
                ++loudCaptures;
        },
        [&](float*, size_t frames) {
            EXPECT_EQ(frames, 320u);
            ++renders;
            return size_t(0);
        });
    ASSERT_TRUE(opened.status.Ok()) << opened.status.text;
    ASSERT_TRUE(opened.stream->Start().Ok());
    ASSERT_TRUE(rdtest::Eventually([&] { return renders == 1; })) << "the first period at once";
    for (int period = 2; period <= 5; ++period) {
        clock.Advance(20);
        ASSERT_TRUE(rdtest::Eventually([&] { return renders >= period; })) << period;
    }
    ASSERT_TRUE(opened.stream->Stop().Ok());
    EXPECT_EQ(renders, 5) << "no period before its time";
    EXPECT_EQ(loudCaptures, 0);

    std::atomic<int> pulls{0};
    auto queue = system.OpenOutputQueue(kDefaultOutputUid, {48000, 16, 2}, 3840, [&](int16_t*, size_t bytes) {
        EXPECT_EQ(bytes, 3840u);
        ++pulls;
    });
    ASSERT_TRUE(queue.status.Ok()) << queue.status.text;
    ASSERT_TRUE(queue.stream->Start().Ok());
    ASSERT_TRUE(rdtest::Eventually([&] { return pulls == 1; }));
    clock.Advance(20);
    EXPECT_TRUE(rdtest::Eventually([&] { return pulls >= 2; }));
}

} // namespace

namespace {

// The output's monitor records the monitor file in 16-bit periods, then silence on the clock; an
// output without a monitor file, another format or another output is refused.
TEST(FileAudioSystemMonitorTest, TheMonitorRecordsTheFileThenSilenceAndRefusesWhatItCannot)
{
    rdtest::ScratchFolder folder;
    const auto played = folder.Path() / "played.wav";
    std::vector<int16_t> stereo;
    for (int i = 0; i < 960; ++i) {
        stereo.push_back(int16_t(i * 30));
        stereo.push_back(int16_t(-i * 30));
    }
    {
        WavWriter writer;
        ASSERT_TRUE(writer.Create(played, 48000, 2));
        writer.WriteInt16(stereo.data(), stereo.size());
    }
    const AudioFormat format{48000, 16, 2};
    FileAudioSystem none({});
    EXPECT_EQ(none.OpenCapture(kDefaultOutputUid, format, 480, {}).status.code, AudioStatusCode::InvalidDevice);

    FileAudioSystem::Options options;
    options.monitorInput = played;
    FileAudioSystem system(options);
    EXPECT_EQ(system.OpenCapture("elsewhere", format, 480, {}).status.code, AudioStatusCode::InvalidDevice);
    EXPECT_EQ(system.OpenCapture(kDefaultOutputUid, {48000, 16, 1}, 480, {}).status.code, AudioStatusCode::InvalidFormat);
    EXPECT_EQ(system.OpenCapture(kDefaultOutputUid, {48000, 32, 2}, 480, {}).status.code, AudioStatusCode::InvalidFormat);

    ScopedManualClock clock;
    std::mutex lock;
    std::vector<int16_t> recorded;
    auto opened = system.OpenCapture(kDefaultOutputUid, format, 480, [&](const int16_t* samples, size_t frames) {
        const std::lock_guard<std::mutex> guard(lock);
        recorded.insert(recorded.end(), samples, samples + frames * 2);
    });
    ASSERT_TRUE(opened.status.Ok()) << opened.status.text;
    ASSERT_TRUE(opened.stream->Start().Ok());
    const auto size = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return recorded.size();
    };
    ASSERT_TRUE(rdtest::Eventually([&] { return size() == 960u; })) << "the first period at once";
    for (size_t period = 2; period <= 3; ++period) {
        clock.Advance(10);
        ASSERT_TRUE(rdtest::Eventually([&] { return size() >= period * 960; })) << period;
    }
    ASSERT_TRUE(opened.stream->Stop().Ok());
    ASSERT_EQ(recorded.size(), 3u * 960);
    EXPECT_TRUE(std::equal(stereo.begin(), stereo.end(), recorded.begin(), [](int16_t a, int16_t b) {
        return std::abs(a - b) <= 1;
    }));
    EXPECT_TRUE(std::all_of(recorded.begin() + 1920, recorded.end(), [](int16_t s) { return s == 0; }));
}

} // namespace
