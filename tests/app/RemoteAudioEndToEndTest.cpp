// The controlled computer's sound heard at the supporter's, between two built programs in a
// remote-control session: A on the X display P, B on S, online through the fake master and router
// on loopback, each with a private PulseAudio server whose null sink "speaker" is the default
// output. A sends what its speaker plays (the sink's monitor); B turns remote audio on from its
// toolbar and plays what arrives into its own speaker. The test plays tones into A's speaker and
// records both speakers' monitors: B hears each tone soon after A plays it, for as long and as loud.
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "core/TextConversion.h"
#include "platform/audio/WavFile.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH)

namespace remoteaudioendtoendtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rdtest::Eventually;
using rdtest::PrivateSoundServer;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "sound 5120";
constexpr const char* kSpeaker = "speaker";
constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;

std::string StartSound(PrivateSoundServer& server)
{
    std::string failure = server.Start();
    if (!failure.empty())
        return failure;
    if (!server.Pactl({"set-default-sink", kSpeaker}) || !server.OpenToOtherUsers())
        return "the sound server's default cannot be set:\n" + server.Log();
    return {};
}

// A lets its speaker's sound leave and sends it once a partner listens; B starts with remote audio
// off, so that its toolbar turns it on. The quick-support edition loads neither setting from its
// file: both are given for the run on the command line.
class SoundRun {
public:
    static constexpr uint32_t kIdB = 300000841;
    static constexpr uint32_t kIcB = 55667851;

    explicit SoundRun(const std::vector<std::string>& routerExtra = {})
        : m_peers(routerExtra, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)})
    {
    }

    std::string Problem()
    {
        if (!m_p.Available() || !m_s.Available())
            return "no X server for the test: " + m_p.Problem() + m_s.Problem();
        if (!PrivateSoundServer::Available())
            return "pulseaudio is not installed";
        return {};
    }

    const rdtest::XvfbServer& P() const { return m_p; }
    const rdtest::XvfbServer& S() const { return m_s; }
    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return A(); }
    ProgramProcess& DesktopStarterOfB() { return B(); }
    std::string Password() const { return kPassword; }
    fs::path FilesOfA() const { return m_a->Home(); }
    std::string PartnerOfB() const { return std::to_string(m_idA); }
    std::string ShownIdOfA() const
    {
        return rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(m_idA))) + "@127.0.0.1";
    }
    PrivateSoundServer& SoundOfA() { return m_soundA; }
    PrivateSoundServer& SoundOfB() { return m_soundB; }
    const rdtest::RoutedPeers& Peers() const { return m_peers; }

    void Start()
    {
        std::string failure = StartSound(m_soundA);
        ASSERT_TRUE(failure.empty()) << failure;
        failure = StartSound(m_soundB);
        ASSERT_TRUE(failure.empty()) << failure;
        const auto setting = [](const wchar_t* key) { return "-" + rdhelper::WStringToUtf8(key); };
        namespace keys = rdshared::UserSettingsKeys;
        rdtest::RoutedPairStart start{kIdB, kIcB, kPassword};
        start.argumentsOfA = {setting(keys::MultiMedia_RemoteAudioSendEnabled), "true"};
        start.argumentsOfB = {setting(keys::MultiMedia_RemoteAudioReceiveEnabled), "false"};
        start.environmentOfA = {"PULSE_SERVER=" + m_soundA.Address()};
        start.environmentOfB = {"PULSE_SERVER=" + m_soundB.Address()};
        start.awaitFixedPassword = false;
        rdtest::StartRoutedPair(m_peers, m_p, m_s, start, m_a, m_b, m_idA);
    }

    void WaitForDesktop(std::optional<rdtest::StartedDesktop>& desktop, std::size_t from)
    {
        rdtest::WaitForStartedDesktop(A(), desktop, from);
    }
    void WaitForDesktopOfB(std::optional<rdtest::StartedDesktop>& desktop, std::size_t from)
    {
        rdtest::WaitForStartedDesktop(B(), desktop, from);
    }

    void Stop()
    {
        for (ProgramProcess* program : {&B(), &A()})
            rdtest::StopAndExpectShutDown(*program);
    }

    std::string Logs()
    {
        std::string logs = m_a && m_b ? rdtest::BothLogs(A(), B()) : m_a ? m_a->Log() : std::string();
        return logs + "\nrouter:\n" + rdtest::FileText(m_peers.router.Log()) + "\nsound of A:\n" + m_soundA.Log() +
               "\nsound of B:\n" + m_soundB.Log();
    }

private:
    PrivateSoundServer m_soundA{{kSpeaker}};
    PrivateSoundServer m_soundB{{kSpeaker}};
    rdtest::XvfbServer m_p{rdtest::kScenarioScreenP};
    rdtest::XvfbServer m_s{rdtest::kScenarioScreenS};
    rdtest::RoutedPeers m_peers;
    std::optional<SessionProgram> m_a;
    std::optional<SessionProgram> m_b;
    uint32_t m_idA = 0;
};

using Scenario = rdtest::RemoteControlScenario<SoundRun>;

// One piece of what is played into A's speaker: a tone on the left, the right or both channels.
struct Tone {
    double frequency;
    double seconds;
    bool left = true;
    bool right = true;
};
constexpr double kAmplitude = 0.25;

void WriteTones(const fs::path& file, const std::vector<Tone>& tones)
{
    rdplatform::WavWriter writer;
    ASSERT_TRUE(writer.Create(file, kRate, kChannels)) << writer.Error();
    for (const Tone& tone : tones) {
        const std::vector<float> mono = rdtest::Sine(tone.frequency, kAmplitude, std::size_t(tone.seconds * kRate), kRate);
        std::vector<float> frames(mono.size() * kChannels);
        for (std::size_t i = 0; i < mono.size(); ++i) {
            frames[2 * i] = tone.left ? mono[i] : 0.0f;
            frames[2 * i + 1] = tone.right ? mono[i] : 0.0f;
        }
        writer.WriteFloat(frames.data(), frames.size());
    }
    writer.Flush();
}

// A recording of a speaker's monitor, and when its first sample was taken.
struct Recording {
    rdtest::SoundToolProcess recorder;
    Clock::time_point started;
    fs::path file;

    Recording(PrivateSoundServer& server, const fs::path& raw)
        : recorder(server.Record(std::string(kSpeaker) + ".monitor", raw, kRate, kChannels)), started(Clock::now()),
          file(raw)
    {
    }
    // One channel (0 left, 1 right) of what was recorded so far.
    std::vector<float> Channel(int channel) const
    {
        const std::vector<float> all = rdtest::ReadRawFloats(file);
        std::vector<float> one(all.size() / kChannels);
        for (std::size_t i = 0; i < one.size(); ++i)
            one[i] = all[i * kChannels + std::size_t(channel)];
        return one;
    }
    double SecondsRecorded() const { return double(rdtest::ReadRawFloats(file).size() / kChannels) / kRate; }
};

// Windows of 10 ms: fine enough for the bounds of onset and length, long enough to tell 440 Hz
// from 1 kHz.
constexpr std::size_t kWindow = kRate / 100;
constexpr double kPresent = kAmplitude / 4;

double Level(const std::vector<float>& samples, std::size_t from, std::size_t count, double frequency)
{
    return rdtest::ToneAmplitude(samples.data() + from, count, frequency, kRate);
}

// Where a tone stands in one channel of a recording: from its first window to its last (in
// seconds from the recording's start), its longest gap between, and its level over its middle.
struct Found {
    double onset = -1;
    double end = -1;
    double longestGap = 0;
    double level = 0;
    bool Heard() const { return onset >= 0; }
    double Length() const { return end - onset; }
};

Found Find(const std::vector<float>& samples, double frequency, double from = 0)
{
    Found found;
    std::size_t first = 0, last = 0, gap = 0, longest = 0;
    bool any = false;
    for (std::size_t at = std::size_t(from * kRate) / kWindow * kWindow; at + kWindow <= samples.size(); at += kWindow) {
        if (Level(samples, at, kWindow, frequency) < kPresent) {
            gap += any ? kWindow : 0;
            continue;
        }
        if (!any)
            first = at;
        any = true;
        longest = std::max(longest, gap);
        gap = 0;
        last = at + kWindow;
    }
    if (!any)
        return found;
    found.onset = double(first) / kRate;
    found.end = double(last) / kRate;
    found.longestGap = double(longest) / kRate;
    // The level is the mean of the middle half's windows, not one transform over all of it: the
    // receiving side's jitter buffer may drop or stretch a few samples, and the tone's phase jumps
    // there take a long transform off its frequency though the tone is as loud as before.
    const std::size_t span = last - first;
    double sum = 0;
    std::size_t windows = 0;
    for (std::size_t at = first + span / 4; at + kWindow <= first + span / 4 + span / 2; at += kWindow, ++windows)
        sum += Level(samples, at, kWindow, frequency);
    found.level = windows ? sum / double(windows) : 0;
    return found;
}

// The data stream A registered last, as its log names it; empty before one.
std::string DataStreamOf(ProgramProcess& program)
{
    const std::string mark = "RA: Datastream registered with id ";
    const auto lines = program.LogLines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (const std::size_t at = line->find(mark); at != std::string::npos)
            return line->substr(at + mark.size());
    return {};
}

// What the router's links sent on that stream so far, and how much of it it dropped: the sum of
// the counts of a fresh "stream counts:" line of its log.
struct StreamCount {
    uint64_t sent = 0;
    uint64_t dropped = 0;
};

std::optional<StreamCount> CountsOf(const rdtest::FakeRouterProcess& router, const std::string& stream)
{
    const auto lines = [&] {
        std::vector<std::string> found;
        std::istringstream log(rdtest::FileText(router.Log()));
        for (std::string line; std::getline(log, line);)
            if (line.find("stream counts:") != std::string::npos)
                found.push_back(line);
        return found;
    };
    const std::size_t before = lines().size();
    if (!router.WriteStreamCounts() || !Eventually([&] { return lines().size() > before; }))
        return std::nullopt;
    const std::string line = lines().back();
    const std::regex entry(" stream " + stream + " sent ([0-9]+) dropped ([0-9]+);");
    StreamCount count;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), entry); it != std::sregex_iterator(); ++it) {
        count.sent += std::stoull((*it)[1].str());
        count.dropped += std::stoull((*it)[2].str());
    }
    return count;
}

std::string Text(const Found& found)
{
    return "onset " + std::to_string(found.onset) + " s, end " + std::to_string(found.end) + " s, longest gap " +
           std::to_string(found.longestGap) + " s, level " + std::to_string(found.level);
}

// A remote-control session between A and B, B's recording of its speaker running, remote audio
// turned on from B's toolbar and A's sender sending to B.
class RemoteAudioSession {
public:
    explicit RemoteAudioSession(SoundRun& run) : m_run(run), m_scenario(run) {}

    void Open()
    {
        ASSERT_NO_FATAL_FAILURE(m_run.Start());
        ASSERT_NO_FATAL_FAILURE(m_scenario.ShowPicture());
        ASSERT_NO_FATAL_FAILURE(m_scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(m_scenario.SessionStarts());
        const std::size_t fromA = m_run.A().LogLines().size();
        const std::size_t fromB = m_run.B().LogLines().size();
        ASSERT_NO_FATAL_FAILURE(PickRemoteAudio("remote-audio-on")) << m_run.Logs();
        ASSERT_TRUE(m_run.A().WaitForLog("RA: New remote audio data subscriber added", fromA)) << m_run.Logs();
        ASSERT_TRUE(m_run.B().WaitForLog("RA: Audio client initiated with", fromB)) << m_run.Logs();
    }

    // The person at B picks Remote audio, the fifth of the Audio/Video menu's five entries.
    void PickRemoteAudio(const std::string& name)
    {
        ASSERT_NO_FATAL_FAILURE(m_scenario.BPicksAudioVideoEntry(name, "Remote audio", 9));
    }

    // Plays the tones into A's speaker while both speakers are recorded; the recordings end a
    // second after the tones.
    void Play(const std::vector<Tone>& tones, const std::string& name)
    {
        const fs::path wav = files.Path() / (name + ".wav");
        ASSERT_NO_FATAL_FAILURE(WriteTones(wav, tones));
        double seconds = 0;
        for (const Tone& tone : tones)
            seconds += tone.seconds;
        atA.emplace(m_run.SoundOfA(), files.Path() / (name + "-a.raw"));
        atB.emplace(m_run.SoundOfB(), files.Path() / (name + "-b.raw"));
        ASSERT_TRUE(Eventually([&] { return atA->SecondsRecorded() > 0.2 && atB->SecondsRecorded() > 0.2; }))
            << m_run.Logs();
        rdtest::SoundToolProcess player = m_run.SoundOfA().Play(wav, kSpeaker);
        ASSERT_TRUE(player.Running()) << m_run.Logs();
        EXPECT_EQ(player.Wait(std::chrono::milliseconds(int(seconds * 1000) + 30000)), std::optional<int>(0));
        const double until = atA->SecondsRecorded() + 1;
        ASSERT_TRUE(Eventually([&] { return atA->SecondsRecorded() > until && atB->SecondsRecorded() > until; }))
            << m_run.Logs();
        atA->recorder.Kill();
        atB->recorder.Kill();
    }

    // Where the tone is in both recordings' channel, from `from` on, B's times on A's time line.
    std::pair<Found, Found> Both(double frequency, int channel = 0, double fromA = 0, double fromB = 0) const
    {
        const double shift = std::chrono::duration<double>(atB->started - atA->started).count();
        const Found a = Find(atA->Channel(channel), frequency, fromA);
        Found b = Find(atB->Channel(channel), frequency, std::max(0.0, fromB - shift));
        if (b.Heard()) {
            b.onset += shift;
            b.end += shift;
        }
        return {a, b};
    }

    void StopAll() { m_scenario.StopAll(); }

    rdtest::ScratchFolder files;
    std::optional<Recording> atA, atB;

private:
    SoundRun& m_run;
    Scenario m_scenario;
};

// B hears what A plays: a 1 kHz tone of 5 s soon after A plays it, for as long, as loud, and the
// 440 Hz tone after it as 440 Hz. Once the router reports an ample capacity, the quality is the
// high one and a tone on the left only stays on B's left; at a capacity below 750 it falls to the
// low one and the sound goes on. With one in twenty of the data stream's packets lost on the way,
// B conceals each loss and the tone goes on without a gap. Once B turns remote audio off, A's
// sender ends, the router sees nothing more on the data stream and B hears nothing of what A plays.
TEST(RemoteAudioEndToEndTest, AsSoundIsHeardAtBsSpeakerUntilBTurnsRemoteAudioOff)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        rdtest::ScratchFolder reports;
        const fs::path capacity = reports.Path() / "capacity";
        const fs::path loss = reports.Path() / "loss";
        SoundRun run({"--capacity-report", capacity.string(), "--stream-loss", loss.string()});
        if (const std::string problem = run.Problem(); !problem.empty())
            return ns.Skip(problem);
        RemoteAudioSession session(run);
        ASSERT_NO_FATAL_FAILURE(session.Open());

        ASSERT_NO_FATAL_FAILURE(session.Play({{1000, 5}, {440, 2}}, "tones"));
        const auto [a, b] = session.Both(1000);
        ASSERT_TRUE(a.Heard()) << run.Logs();
        ASSERT_TRUE(b.Heard()) << Text(a) << "\n" << run.Logs();
        EXPECT_GE(b.onset, a.onset) << Text(a) << "; at B " << Text(b);
        EXPECT_LT(b.onset - a.onset, 0.4) << Text(a) << "; at B " << Text(b) << "\n" << run.Logs();
        EXPECT_NEAR(b.Length(), a.Length(), 0.1) << Text(a) << "; at B " << Text(b);
        EXPECT_NEAR(20 * std::log10(b.level / a.level), 0, 3) << Text(a) << "; at B " << Text(b) << "\n" << run.Logs();
        std::printf("remote audio: heard at B %.0f ms after A, %.0f ms of %.0f, level %.2f dB of A's\n",
                    1000 * (b.onset - a.onset), 1000 * b.Length(), 1000 * a.Length(), 20 * std::log10(b.level / a.level));
        // After it, 440 Hz and no 1 kHz.
        const auto [a440, b440] = session.Both(440, 0, a.end, b.end);
        EXPECT_TRUE(b440.Heard()) << Text(b440);
        EXPECT_NEAR(b440.Length(), 2, 0.1) << Text(b440);
        EXPECT_NEAR(b440.onset - a440.onset, b.onset - a.onset, 0.1) << Text(a440) << "; at B " << Text(b440);

        // The router's figure reaches A's sender through A's network side and its session.
        const auto reportCapacity = [&](uint32_t kbits, const std::string& quality) {
            const std::size_t from = run.A().LogLines().size();
            std::ofstream(capacity) << kbits << "\n";
            ASSERT_TRUE(run.Peers().router.ReportCapacity());
            ASSERT_TRUE(run.A().WaitForLog("RA: Audio quality set to " + quality, from)) << run.Logs();
            // Once: a repeated report of the same figure changes nothing.
            ASSERT_TRUE(run.Peers().router.ReportCapacity());
            ASSERT_TRUE(Eventually([&] {
                const std::string log = rdtest::FileText(run.Peers().router.Log());
                const std::string line = "capacity report of " + std::to_string(kbits) + " kbit/s";
                int count = 0;
                for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                    ++count;
                return count >= 4;
            })) << run.Logs();
            const auto lines = run.A().LogLines();
            EXPECT_EQ(std::count_if(lines.begin() + std::ptrdiff_t(from), lines.end(),
                                    [](const std::string& line) {
                                        return line.find("RA: Audio quality set to") != std::string::npos;
                                    }),
                      1)
                << run.Logs();
        };
        ASSERT_NO_FATAL_FAILURE(reportCapacity(5000, "125000"));
        ASSERT_NO_FATAL_FAILURE(session.Play({{1000, 2, true, false}}, "left"));
        const auto [aLeft, bLeft] = session.Both(1000, 0);
        const auto [aRight, bRight] = session.Both(1000, 1);
        ASSERT_TRUE(aLeft.Heard() && !aRight.Heard()) << Text(aLeft) << "; right " << Text(aRight);
        EXPECT_TRUE(bLeft.Heard()) << Text(bLeft) << "\n" << run.Logs();
        EXPECT_NEAR(bLeft.Length(), aLeft.Length(), 0.1) << Text(aLeft) << "; at B " << Text(bLeft);
        EXPECT_FALSE(bRight.Heard()) << Text(bRight);

        ASSERT_NO_FATAL_FAILURE(reportCapacity(500, "32000"));
        ASSERT_NO_FATAL_FAILURE(session.Play({{1000, 2}}, "low"));
        const auto [aLow, bLow] = session.Both(1000);
        EXPECT_TRUE(bLow.Heard()) << Text(bLow) << "\n" << run.Logs();
        EXPECT_NEAR(bLow.Length(), aLow.Length(), 0.1) << Text(aLow) << "; at B " << Text(bLow);

        // The stream's packet IDs go on past each lost packet: B's jitter buffer finds the packet
        // missing and the player conceals it, where a silent packet would leave a gap of 57.5 ms.
        const std::string dataStream = DataStreamOf(run.A());
        ASSERT_FALSE(dataStream.empty()) << run.Logs();
        const std::optional<StreamCount> beforeLoss = CountsOf(run.Peers().router, dataStream);
        ASSERT_TRUE(beforeLoss && beforeLoss->sent > 0 && beforeLoss->dropped == 0) << run.Logs();
        std::ofstream(loss) << dataStream << " 5\n";
        ASSERT_TRUE(run.Peers().router.DropStreamPackets());
        ASSERT_TRUE(rdtest::RouterLogShows(run.Peers().router, "stream loss of 5 in 100 on stream " + dataStream));
        ASSERT_NO_FATAL_FAILURE(session.Play({{1000, 5}}, "lossy"));
        const std::optional<StreamCount> afterLoss = CountsOf(run.Peers().router, dataStream);
        ASSERT_TRUE(afterLoss) << run.Logs();
        const auto [aLossy, bLossy] = session.Both(1000);
        EXPECT_TRUE(bLossy.Heard()) << Text(bLossy) << "\n" << run.Logs();
        EXPECT_NEAR(double(afterLoss->dropped), double(afterLoss->sent - beforeLoss->sent) / 20, 1.5);
        EXPECT_LE(bLossy.longestGap, 0.06) << Text(bLossy);
        EXPECT_NEAR(bLossy.Length(), aLossy.Length(), 0.1) << Text(aLossy) << "; at B " << Text(bLossy);
        std::printf("remote audio with %llu of %llu data packets lost: %s\n", (unsigned long long)afterLoss->dropped,
                    (unsigned long long)(afterLoss->sent - beforeLoss->sent), Text(bLossy).c_str());
        std::ofstream(loss) << dataStream << " 0\n";
        ASSERT_TRUE(run.Peers().router.DropStreamPackets());

        const std::size_t fromA = run.A().LogLines().size();
        ASSERT_NO_FATAL_FAILURE(session.PickRemoteAudio("remote-audio-off")) << run.Logs();
        EXPECT_TRUE(run.A().WaitForLog("RA: Remove remote audio data subscriber", fromA)) << run.Logs();
        EXPECT_TRUE(run.A().WaitForLog("RA: RemoteAudioSender stopped", fromA)) << run.Logs();
        const std::optional<StreamCount> atOff = CountsOf(run.Peers().router, dataStream);
        ASSERT_NO_FATAL_FAILURE(session.Play({{1000, 2}}, "after"));
        const std::optional<StreamCount> afterOff = CountsOf(run.Peers().router, dataStream);
        ASSERT_TRUE(atOff && afterOff) << run.Logs();
        EXPECT_EQ(afterOff->sent, atOff->sent) << "A sent on its data stream after the sender stopped";
        const auto [aAfter, bAfter] = session.Both(1000);
        EXPECT_TRUE(aAfter.Heard()) << run.Logs();
        EXPECT_FALSE(bAfter.Heard()) << Text(bAfter);
        session.StopAll();
    });
}

} // namespace
} // namespace remoteaudioendtoendtest

#endif
