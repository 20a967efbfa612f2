// How late the supporter hears the controlled computer's sound. A (the incoming side, on the Xvfb
// P) and C (the supporter, on S, connecting at start with -ConnectTo and -SessionPasswordFile) run
// through the fake master and router on loopback in a network namespace of the benchmark's own,
// each with a private PulseAudio server whose null sink "speaker" is the default output. A lets
// its sound leave; C plays what arrives. The benchmark plays bursts of a 1 kHz tone into A's
// speaker and records the monitors of both speakers: each burst's delay is its onset in C's
// recording less its onset in A's.
// Beside it, the yardstick of the same run: the latencies both sound servers report for the
// program's own streams (A's capture of its speaker's monitor, C's playback) plus one packet of
// 23 frames of 2.5 ms. Target: the delay's median within 1.5 times the yardstick (reported).
// Without Xvfb, PulseAudio, the programs or a network namespace the benchmark says so and ends
// with 0.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSoundServer.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"
#include "platform/audio/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace remoteaudiodelaybench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "delay 5120";
constexpr const char* kSpeaker = "speaker";
constexpr uint32_t kIdC = 300000861;
constexpr uint32_t kIcC = 55667871;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr double kAmplitude = 0.25;
// Bursts of the tone, one a second; the first few let the receiver's jitter buffer settle.
constexpr int kBursts = 24;
constexpr int kWarmBursts = 4;
constexpr double kBurstSeconds = 0.3;
constexpr double kPacketMs = 23 * 2.5;
// Windows of 5 ms for the onsets.
constexpr std::size_t kWindow = kRate / 200;

std::string StartSound(rdtest::PrivateSoundServer& server)
{
    std::string failure = server.Start();
    if (!failure.empty())
        return failure;
    if (!server.Pactl({"set-default-sink", kSpeaker}) || !server.OpenToOtherUsers())
        return "the sound server's default cannot be set:\n" + server.Log();
    return {};
}

bool WriteBursts(const fs::path& file)
{
    rdplatform::WavWriter writer;
    if (!writer.Create(file, kRate, kChannels))
        return false;
    const std::vector<float> tone = rdtest::Sine(1000, kAmplitude, std::size_t(kBurstSeconds * kRate), kRate);
    std::vector<float> second(std::size_t(kRate) * kChannels, 0.0f);
    for (std::size_t i = 0; i < tone.size(); ++i)
        second[2 * i] = second[2 * i + 1] = tone[i];
    for (int i = 0; i < kBursts; ++i)
        writer.WriteFloat(second.data(), second.size());
    writer.Flush();
    return true;
}

// The onsets (seconds from the recording's start) of the bursts in the left channel.
std::vector<double> Onsets(const fs::path& raw)
{
    const std::vector<float> all = rdtest::ReadRawFloats(raw);
    std::vector<float> left(all.size() / kChannels);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = all[i * kChannels];
    std::vector<double> onsets;
    bool in = false;
    for (std::size_t at = 0; at + kWindow <= left.size(); at += kWindow) {
        const bool present = rdtest::ToneAmplitude(left.data() + at, kWindow, 1000, kRate) > kAmplitude / 4;
        if (present && !in)
            onsets.push_back(double(at) / kRate);
        in = present;
    }
    return onsets;
}

// The latencies (ms) the server reports for the stream of that media name: the buffer's and the
// device's, summed; nothing when the server lists no such stream.
std::optional<double> ReportedLatencyMs(rdtest::PrivateSoundServer& server, const std::string& list,
                                        const std::string& mediaName)
{
    const std::optional<std::string> text = server.Pactl({"list", list});
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::optional<double> found;
    double sum = 0;
    bool ours = false;
    const auto close = [&] {
        if (ours)
            found = sum;
        sum = 0;
        ours = false;
    };
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '\t' && line[0] != ' ')
            close();
        if (line.find("media.name = \"" + mediaName + "\"") != std::string::npos)
            ours = true;
        const std::size_t latency = line.find("Latency: ");
        long long usec = 0;
        if (latency != std::string::npos && std::sscanf(line.c_str() + latency, "Latency: %lld usec", &usec) == 1)
            sum += double(usec) / 1000;
    }
    close();
    return found;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void Run(rdtest::NetworkNamespace& ns, int& status)
{
    if (!ns.Ip("link set lo up")) {
        std::printf("RemoteAudioDelayBench: not run, the namespace's loopback cannot be set up\n");
        return;
    }
    rdtest::XvfbServer p{"800x600x24"};
    rdtest::XvfbServer s{"1024x768x24"};
    if (!p.Available() || !s.Available()) {
        std::printf("RemoteAudioDelayBench: not run, no X server: %s\n", (p.Available() ? s.Problem() : p.Problem()).c_str());
        return;
    }
    if (!rdtest::PrivateSoundServer::Available()) {
        std::printf("RemoteAudioDelayBench: not run, pulseaudio is not installed\n");
        return;
    }
    status = 1;
    rdtest::PrivateSoundServer soundA{{kSpeaker}}, soundC{{kSpeaker}};
    for (rdtest::PrivateSoundServer* server : {&soundA, &soundC})
        if (const std::string failure = StartSound(*server); !failure.empty()) {
            std::printf("RemoteAudioDelayBench: %s\n", failure.c_str());
            return;
        }
    const auto setting = [](const wchar_t* key) { return "-" + rdhelper::WStringToUtf8(key); };

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdC) + ":" + std::to_string(kIcC)});
    std::vector<std::string> argumentsA = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    argumentsA.insert(argumentsA.end(),
                      {"-Module", "OV", setting(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled), "true"});
    rdtest::SessionProgram a(
        argumentsA,
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), rdtest::SessionProgram::User());
        },
        p.Name(), false, false, {"PULSE_SERVER=" + soundA.Address()});
    if (!rdtest::RoutedOnline(a)) {
        std::printf("RemoteAudioDelayBench: A did not come online:\n%s\n", a.Log().c_str());
        return;
    }
    const uint32_t idA = a.Program().ComputerId();
    rdtest::SessionPasswordFile passwordFile(kPassword, rdtest::SessionProgram::User());
    std::vector<std::string> argumentsC = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    argumentsC.insert(argumentsC.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdC), "-ClientIC",
                                         std::to_string(kIcC), "-ConnectTo", std::to_string(idA),
                                         "-SessionPasswordFile", passwordFile.Path().string()});
    auto c = std::make_unique<rdtest::SessionProgram>(argumentsC, nullptr, s.Name(), true, false,
                                                      std::vector<std::string>{"PULSE_SERVER=" + soundC.Address()});
    // The supporter's remote audio is on from the session's start, as its setting is by default.
    if (rdtest::LoginEnd(c->Program()) != "rondelmark: logged in to " + std::to_string(idA) ||
        !c->Program().WaitForLog("RA: Audio client initiated with")) {
        std::printf("RemoteAudioDelayBench: C does not hear A:\n%s\n", rdtest::BothLogs(a.Program(), c->Program()).c_str());
        return;
    }

    rdtest::ScratchFolder files;
    const fs::path wav = files.Path() / "bursts.wav", atA = files.Path() / "a.raw", atC = files.Path() / "c.raw";
    if (!WriteBursts(wav)) {
        std::printf("RemoteAudioDelayBench: the bursts cannot be written\n");
        return;
    }
    rdtest::SoundToolProcess recordA = soundA.Record(std::string(kSpeaker) + ".monitor", atA, kRate, kChannels);
    const Clock::time_point startedA = Clock::now();
    rdtest::SoundToolProcess recordC = soundC.Record(std::string(kSpeaker) + ".monitor", atC, kRate, kChannels);
    const Clock::time_point startedC = Clock::now();
    rdtest::Eventually([&] { return rdtest::ReadRawFloats(atA).size() > kRate && rdtest::ReadRawFloats(atC).size() > kRate; });
    rdtest::SoundToolProcess player = soundA.Play(wav, kSpeaker);
    // Halfway through, the streams' latencies as the servers see them.
    std::optional<double> captureMs, playbackMs;
    rdtest::Eventually([&] { return rdtest::ReadRawFloats(atA).size() > std::size_t(kRate) * kChannels * kBursts / 2; },
                       std::chrono::seconds(kBursts * 2));
    captureMs = ReportedLatencyMs(soundA, "source-outputs", "Remote audio capture");
    playbackMs = ReportedLatencyMs(soundC, "sink-inputs", "Remote audio");
    player.Wait(std::chrono::seconds(kBursts * 3));
    const std::size_t until = rdtest::ReadRawFloats(atC).size() + std::size_t(kRate) * kChannels * 2;
    rdtest::Eventually([&] { return rdtest::ReadRawFloats(atC).size() > until; });
    recordA.Kill();
    recordC.Kill();
    c->Program().Stop();
    c.reset();
    a.Program().Stop();

    const std::vector<double> onsetsA = Onsets(atA), onsetsC = Onsets(atC);
    const double shift = std::chrono::duration<double>(startedC - startedA).count();
    std::vector<double> delays;
    for (std::size_t i = kWarmBursts; i < onsetsA.size(); ++i) {
        // The burst's onset at C: the first after A's within half a second.
        const double from = onsetsA[i] - shift;
        const auto at = std::find_if(onsetsC.begin(), onsetsC.end(), [&](double t) { return t >= from && t < from + 0.5; });
        if (at != onsetsC.end())
            delays.push_back(1000 * (*at - from));
    }
    if (delays.empty() || !captureMs || !playbackMs) {
        std::printf("RemoteAudioDelayBench: %zu bursts at A, %zu at C, %zu matched; latencies %s reported\n", onsetsA.size(),
                    onsetsC.size(), delays.size(), captureMs && playbackMs ? "" : "not");
        return;
    }
    std::sort(delays.begin(), delays.end());
    const double yardstick = *captureMs + *playbackMs + kPacketMs;
    const double median = Median(delays);
    std::printf("remote audio from A's speaker to C's, A on P, C on S, through the fake master and router on loopback:\n");
    std::printf("  delay: p50 %.1f ms, least %.1f, most %.1f (%zu of %d bursts heard)\n", median, delays.front(),
                delays.back(), delays.size(), kBursts - kWarmBursts);
    std::printf("  yardstick: A's capture %.1f ms + C's playback %.1f ms as the servers report + one packet %.1f ms = %.1f ms\n",
                *captureMs, *playbackMs, kPacketMs, yardstick);
    std::printf("  ours over the yardstick: %.2f x (target: within 1.5 x: %s)\n", median / yardstick,
                median <= 1.5 * yardstick ? "met" : "not met");
    status = 0;
}

} // namespace
} // namespace remoteaudiodelaybench

int main()
{
    using namespace remoteaudiodelaybench;
    ::unsetenv("QT_QPA_PLATFORM");
    for (const char* program : {RD_PROGRAM_PATH, RD_DESKTOP_PATH, RD_FAKE_MASTER_PATH, RD_FAKE_ROUTER_PATH})
        if (!std::filesystem::exists(program)) {
            std::printf("RemoteAudioDelayBench: not run, %s is not built\n", program);
            return 0;
        }
    int status = 0;
    const std::string skipped = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) { Run(ns, status); });
    if (!skipped.empty()) {
        std::printf("RemoteAudioDelayBench: not run, %s\n", skipped.c_str());
        return 0;
    }
    return status;
}
