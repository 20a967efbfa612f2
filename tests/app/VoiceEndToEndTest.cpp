// Voice between built programs in a meeting, each with a talking GUI stand-in
// (tests/support/programs/voice_peer.cpp) on the file audio system, through the fake master and
// the fake router, which admits the joiners as a meeting router does. A's microphone plays a
// 1 kHz tone; B's playback recording holds it, with no gap longer than a concealed frame, over
// the version-3 streams (Opus on streams 25 and 26), over version 1 alone (Speex packets), and
// while the router reaches B over a UDP leg that loses and delays datagrams. In a three-party run
// a version-1 and a version-3 partner of A each hear it from one copy of A's frames. A's end of
// talk stops B's channel of A; A's forged voice commands are dropped with a few lines. When the
// router refuses the version-3 control stream, A closes its data stream and B receives A over
// version 1. On a private sound server, a tone played into the sink whose monitor is A's
// microphone comes out of B's sink within 300 ms. Every stand-in and program ends with 0 on
// SIGTERM and without a sanitizer report.
// It runs in a network namespace of its own, as the router listens on the keep-alive port.
#include "app/RoutedPrograms.h"
#include "core/LogRepeatLimiter.h"
#include "platform/audio/WavFile.h"
#include "support/FakeMaster.h"
#include "support/PrivateSoundServer.h"
#include "support/ScratchFolder.h"
#include "support/ToneLevel.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_VOICE_PEER_PATH)

namespace voiceendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::RecordLines;
using rdtest::SessionProgram;

constexpr const char* kPassword = "Reed-Harbour4";
constexpr uint32_t kSalt = 6211;
constexpr const char* kMeeting = "m40-000-001";
constexpr uint32_t kSession = 7;
constexpr uint32_t kIdA = rdtest::FakeMaster::kFirstNewID;
constexpr uint32_t kIdB = kIdA + 1;
constexpr uint32_t kRate = 16000;
constexpr double kTone = 1000;
// The tone runs far longer than any run: B hears it whenever it starts listening.
constexpr double kCaptureSeconds = 60;
// How long B records what it hears before the run ends.
constexpr auto kListening = std::chrono::seconds(4);
// How many of each forged command A sends.
constexpr uint32_t kForged = 50;
// The end of a recording that follows an end of talk.
constexpr auto kSilentTail = std::chrono::seconds(1);

// The file audio system's microphone and recording.
std::vector<std::string> FileAudio(const fs::path& capture, const fs::path& playback)
{
    return {"--capture", capture.string(), "--playback", playback.string()};
}

// The organizer makes a new meeting; the joiner joins the first one the fake master made. `audio`
// names the stand-in's sound (FileAudio, or a sound server's devices).
std::vector<std::string> PeerArguments(const SessionProgram& peer, bool organizer, uint32_t clientId,
                                       const std::vector<std::string>& audio, const std::string& version,
                                       const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments{"--connect",   organizer ? "SPECIAL_ID_NEW_MEETING" : kMeeting,
            "--meeting-flags", "1",
            "--password",  kPassword,
            "--name",      organizer ? "Ada" : "Bo",
            "--session",   std::to_string(kSession),
            "--client-id", std::to_string(clientId),
            "--version",   version,
            "--log",       (peer.Home() / "voice-log").string()};
    arguments.insert(arguments.end(), audio.begin(), audio.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

void WriteWav(const fs::path& path, const std::vector<int16_t>& samples)
{
    rdplatform::WavWriter writer;
    ASSERT_TRUE(writer.Create(path, kRate, 1)) << writer.Error();
    writer.WriteInt16(samples.data(), samples.size());
    writer.Flush();
}

// The first channel of a recording, as 16-bit samples at its own rate.
std::vector<int16_t> ReadWav(const fs::path& path, uint32_t& rate)
{
    rdplatform::WavReader reader;
    if (!reader.Open(path))
        return {};
    rate = reader.SampleRate();
    std::vector<float> floats(reader.Frames() * reader.Channels());
    floats.resize(reader.Read(floats.data(), reader.Frames()) * reader.Channels());
    std::vector<int16_t> samples;
    for (std::size_t i = 0; i < floats.size(); i += reader.Channels())
        samples.push_back(int16_t(std::lround(floats[i] * 32767)));
    return samples;
}

// "name=value" words of a record line.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto equals = word.find('='); equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    return fields;
}

// The last counts line of a stand-in.
std::map<std::string, std::string> LastCounts(const SessionProgram& peer)
{
    const std::vector<std::string> lines = RecordLines(peer.Record(), "counts ");
    return lines.empty() ? std::map<std::string, std::string>() : Fields(lines.back());
}

// The longest gap in a recording of a partner's voice: one concealed frame, 20 ms of Opus; of
// Speex one concealed packet of 80 ms and the next, which the decoder comes back to full level in.
std::size_t GapLimitMs(const std::string& version)
{
    return version == "3" ? 20 : 160;
}

// The frames a stand-in's decoder recovers from after a loss before it plays a frame at full level.
constexpr unsigned long kRecoveryFrames = 5;

// The longest span of frames that a stand-in found missing, taking runs of lost frames closer than
// the decoder's recovery as one span.
std::size_t LongestLossSpan(const SessionProgram& peer)
{
    std::size_t longest = 0;
    unsigned long from = 0, to = 0;
    for (const std::string& line : RecordLines(peer.Record(), "lost ")) {
        const auto fields = Fields(line);
        if (!fields.count("counter") || !fields.count("frames"))
            continue;
        const unsigned long first = std::stoul(fields.at("counter"));
        const unsigned long end = first + std::stoul(fields.at("frames"));
        if (to == 0 || first > to + kRecoveryFrames)
            from = first;
        to = end;
        longest = std::max<std::size_t>(longest, to - from);
    }
    return longest;
}

// Waits for the line: for what must come.
bool Shows(const SessionProgram& peer, const std::string& text)
{
    return rdtest::RecordShows(peer.Record(), text);
}

// Looks once: for what must not be there when the stand-in has ended (a wait would run to its
// limit whenever the test passes).
bool Showed(const SessionProgram& peer, const std::string& text)
{
    return !RecordLines(peer.Record(), text).empty();
}

// The tone's level (of full scale) in a 20 ms window that holds it.
constexpr double kPresent = 0.01;

// What the tone looks like in a recording: where it starts, how strong it is, how strong the
// strongest other probe of the band is, and the longest run of windows without it.
struct Heard {
    std::size_t onset = 0;
    double tone = 0;
    double rest = 0;
    std::size_t longestGapMs = 0;
    // Where it ends, after the onset.
    std::size_t longestGapEndsMs = 0;
};

Heard Analyse(const std::vector<int16_t>& samples, uint32_t rate)
{
    Heard heard;
    const std::size_t window = rate / 50; // 20 ms
    auto level = [&](std::size_t from, std::size_t length, double frequency) {
        return rdtest::ToneLevel({samples.begin() + long(from), samples.begin() + long(from + length)}, frequency, rate);
    };
    // The tone is heard from the first of five windows in a row that hold it: B's program's own
    // interface gives up B's subscription to A's voice data before B's stand-in starts, and a
    // frame or two still on the way meanwhile come before the stream itself.
    constexpr std::size_t kSteady = 5;
    auto steadyFrom = [&](std::size_t from) {
        for (std::size_t i = 0; i < kSteady; ++i)
            if (from + (i + 1) * window > samples.size() || level(from + i * window, window, kTone) < kPresent)
                return false;
        return true;
    };
    while (heard.onset + window <= samples.size() && !steadyFrom(heard.onset))
        heard.onset += window;
    // From the onset to 100 ms before the end, which the end of the run may cut.
    const std::size_t end = samples.size() > rate / 10 ? samples.size() - rate / 10 : 0;
    if (heard.onset + window > end)
        return heard;
    heard.tone = level(heard.onset, end - heard.onset, kTone);
    for (const double probe : {300.0, 600.0, 1500.0, 2000.0, 3000.0, 5000.0})
        heard.rest = std::max(heard.rest, level(heard.onset, end - heard.onset, probe));
    std::size_t gap = 0;
    for (std::size_t at = heard.onset; at + window <= end; at += window) {
        gap = level(at, window, kTone) < kPresent ? gap + 20 : 0;
        if (gap > heard.longestGapMs) {
            heard.longestGapMs = gap;
            heard.longestGapEndsMs = (at + window - heard.onset) * 1000 / rate;
        }
    }
    return heard;
}

// The tone's level (per mille of full scale) in each 20 ms window of the first 600 ms from `from`.
std::string Profile(const std::vector<int16_t>& samples, uint32_t rate, std::size_t from)
{
    std::string text;
    const std::size_t window = rate / 50;
    for (std::size_t at = from; at + window <= samples.size() && at < from + 30 * window; at += window)
        text += " " + std::to_string(std::lround(
                          1000 * rdtest::ToneLevel({samples.begin() + long(at), samples.begin() + long(at + window)}, kTone, rate)));
    return text;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

struct Run {
    explicit Run(const std::vector<std::string>& routerExtra)
        : peers(Joined({"--meeting-admission", "1", "--meeting-password", kPassword, "--meeting-salt",
                        std::to_string(kSalt)},
                       routerExtra),
                {"--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt), "--meeting-proof-at-router",
                 "1"})
    {
    }

    SessionProgram& Machine(const char* lanPort, const std::vector<std::string>& extra = {})
    {
        machines.push_back(
            std::make_unique<SessionProgram>(Joined(rdtest::RoutedOnlineArguments(peers.master.Port(), lanPort), extra)));
        return *machines.back();
    }

    std::string Logs() const
    {
        std::string text = "router:\n" + FileText(peers.router.Log());
        const char* names[] = {"A", "B", "C"};
        for (std::size_t i = 0; i < machines.size(); ++i) {
            const bool started = fs::exists(machines[i]->Record());
            text += "\n----\n" + std::string(names[i]) + "'s stand-in:\n" +
                    (started ? FileText(machines[i]->Record()) + machines[i]->Gui().Output() : std::string()) +
                    "\n" + names[i] + "'s voice log:\n";
            std::error_code error;
            for (const auto& file : fs::recursive_directory_iterator(machines[i]->Home(), error)) {
                if (!file.is_regular_file() || file.path().filename().string().find("og") == std::string::npos)
                    continue;
                text += "[" + file.path().string() + "]\n";
                std::istringstream log(FileText(file.path()));
                for (std::string line; std::getline(log, line);)
                    if (line.find("VoIP") != std::string::npos || line.find("Audio") != std::string::npos)
                        text += line + "\n";
            }
        }
        return text;
    }

    rdtest::RoutedPeers peers;
    std::vector<std::unique_ptr<SessionProgram>> machines;
};

// How a run goes: the voice both stand-ins speak, the version B hears A's in, the router's extra
// arguments, whether B's recording is looked at, the stand-ins' extra arguments, and whether the
// router reaches B over an impaired UDP leg.
struct Case {
    std::string version;
    std::string expected;
    std::vector<std::string> router;
    bool tone = true;
    std::vector<std::string> peer;
    bool impairedLeg = false;
    // A ends its talk after B listened: B's channel of A stops and B plays silence.
    bool endOfTalk = false;
    // A forges voice commands while it talks.
    bool forge = false;
};

// How often a stand-in's or its program's log files hold the text: in all, and in the lines of the
// process that wrote it most often (a line's third field is its process's ID; the program and its
// stand-in may write to one file).
struct LogCount {
    std::size_t all = 0;
    std::size_t mostOfOneProcess = 0;
};
LogCount HomeLogCounts(const SessionProgram& peer, const std::string& text)
{
    LogCount count;
    std::map<std::string, std::size_t> byProcess;
    std::error_code error;
    for (const auto& file : fs::recursive_directory_iterator(peer.Home(), error)) {
        if (!file.is_regular_file() || file.path().extension() != ".log")
            continue;
        std::istringstream log(FileText(file.path()));
        for (std::string line; std::getline(log, line);) {
            if (line.find(text) == std::string::npos)
                continue;
            ++count.all;
            std::istringstream fields(line);
            std::string date, time, process;
            fields >> date >> time >> process;
            const std::size_t ofProcess = ++byProcess[file.path().string() + " " + process];
            count.mostOfOneProcess = std::max(count.mostOfOneProcess, ofProcess);
        }
    }
    return count;
}
std::size_t HomeLogCount(const SessionProgram& peer, const std::string& text)
{
    return HomeLogCounts(peer, text).all;
}

// The router sends what it relays to B down a UDP link that loses 5% of the datagrams and delays
// them by 20 ms with up to 15 ms more.
std::vector<std::string> ImpairedLegToB()
{
    return {"--udp",       "1",  "--udp-client", std::to_string(kIdB), "--udp-seed", "69", "--udp-loss", "5",
            "--udp-delay", "20", "--udp-jitter", "15"};
}

// A talks to B; B receives A's voice in the expected version only, and its recording shows A's
// tone.
void ToneReachesB(rdtest::NetworkNamespace& ns, const Case& how, std::string* routerLog = nullptr)
{
    const std::string& version = how.version;
    const std::string& expected = how.expected;
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    // The stand-ins run as the programs' user: they read A's capture and write the recordings.
    fs::permissions(files.Path(), fs::perms::all);
    const fs::path capture = files.Path() / "a-capture.wav";
    std::vector<int16_t> tone(std::size_t(kCaptureSeconds * kRate));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(9000 * std::sin(2 * M_PI * kTone * double(i) / kRate));
    ASSERT_NO_FATAL_FAILURE(WriteWav(capture, tone));
    fs::permissions(capture, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    const fs::path silence = files.Path() / "b-capture.wav";
    ASSERT_NO_FATAL_FAILURE(WriteWav(silence, std::vector<int16_t>(kRate)));
    fs::permissions(silence, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    const fs::path playbackA = files.Path() / "a-playback.wav";
    const fs::path playbackB = files.Path() / "b-playback.wav";

    Run run(how.impairedLeg ? Joined(how.router, ImpairedLegToB()) : how.router);
    SessionProgram& a = run.Machine("5940");
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Log();
    SessionProgram& b = run.Machine("5941", how.impairedLeg ? std::vector<std::string>{"-UDPToRouter", "YES", "-useUDP", "NO"}
                                                            : std::vector<std::string>{});
    ASSERT_TRUE(rdtest::RoutedOnline(b)) << b.Log();
    ASSERT_EQ(a.Program().ComputerId(), kIdA);
    ASSERT_EQ(b.Program().ComputerId(), kIdB);

    ASSERT_TRUE(a.StartGuiProgram(RD_VOICE_PEER_PATH, PeerArguments(a, true, kIdA, FileAudio(capture, playbackA), version, how.peer)))
        << a.Log();
    ASSERT_TRUE(Shows(a, "voice started")) << run.Logs();
    ASSERT_TRUE(b.StartGuiProgram(RD_VOICE_PEER_PATH, PeerArguments(b, false, kIdB, FileAudio(silence, playbackB), version, how.peer)))
        << b.Log();
    ASSERT_TRUE(Shows(b, "voice started")) << run.Logs();
    if (how.impairedLeg)
        ASSERT_TRUE(b.Program().WaitForLog("UdpToRouter carrier made")) << run.Logs();
    ASSERT_TRUE(Shows(b, "first received version=" + expected)) << run.Logs();
    const auto heardFrom = std::chrono::steady_clock::now();
    // Half way, A's forged commands: B drops them and logs a few lines of them only.
    const std::string foreign = "dropped: the partner's stream is";
    if (how.forge) {
        ASSERT_TRUE(rdtest::Eventually([&] { return std::chrono::steady_clock::now() - heardFrom > kListening / 2; },
                                       kListening * 4));
        ASSERT_EQ(::kill(a.Gui().Pid(), SIGUSR2), 0);
        ASSERT_TRUE(Shows(a, "forged sent=" + std::to_string(3 * kForged))) << run.Logs();
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return std::chrono::steady_clock::now() - heardFrom > kListening; },
                                   kListening * 4));
    if (how.forge) {
        EXPECT_TRUE(rdtest::Eventually([&] { return HomeLogCount(b, foreign) > 0; }, kListening * 4)) << run.Logs();
        // B's program and its stand-in each hold a receiver of A's streams: each process limits its
        // own lines.
        EXPECT_LE(HomeLogCounts(b, foreign).mostOfOneProcess, rdhelper::LogRepeatLimiter::kLinesPerWindow)
            << run.Logs();
    }

    // The end of talk reaches B's channel of A, whose jitter buffer stops streaming.
    const std::string channelStops = "(V" + expected + "): AudioJitterBufferFilter: Switch OutputStreaming from 1 to 0";
    const auto endsOfTalk = [&] { return RecordLines(b.Record(), "end of talk version=" + expected).size(); };
    if (how.endOfTalk) {
        const std::size_t ends = endsOfTalk();
        const std::size_t stops = HomeLogCount(b, channelStops);
        ASSERT_EQ(::kill(a.Gui().Pid(), SIGUSR1), 0);
        ASSERT_TRUE(Shows(a, "talk ended")) << run.Logs();
        ASSERT_TRUE(rdtest::Eventually([&] { return endsOfTalk() > ends; }, kListening * 4)) << run.Logs();
        EXPECT_TRUE(rdtest::Eventually([&] { return HomeLogCount(b, channelStops) > stops; }, kListening * 4))
            << run.Logs();
        const auto endedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(rdtest::Eventually([&] { return std::chrono::steady_clock::now() - endedAt > kSilentTail * 3 / 2; },
                                       kListening * 4));
    }

    // B first, so that its recording ends while A still talks.
    for (SessionProgram* peer : {&b, &a}) {
        ASSERT_EQ(::kill(peer->Gui().Pid(), SIGTERM), 0);
        EXPECT_EQ(peer->Gui().WaitForExit(), 0) << run.Logs();
        EXPECT_EQ(peer->Gui().SanitizerReport(), "");
    }
    const std::map<std::string, std::string> countsA = LastCounts(a);
    const std::map<std::string, std::string> countsB = LastCounts(b);
    const std::string wrong = expected == "3" ? "1" : "3";
    EXPECT_FALSE(Showed(b, "first received version=" + wrong)) << run.Logs();
    ASSERT_TRUE(countsA.count("sent") && countsB.count("received")) << run.Logs();
    EXPECT_GT(std::stoul(countsB.at("received")), 0u) << run.Logs();
    if (expected == "3")
        EXPECT_GT(std::stoul(countsA.at("sent")), 0u) << run.Logs();

    for (SessionProgram* peer : {&a, &b}) {
        EXPECT_EQ(peer->Program().Stop(), 0) << peer->Program().Output();
        EXPECT_EQ(peer->Program().SanitizerReport(), "");
    }
    if (routerLog)
        *routerLog = FileText(run.peers.router.Log());
    if (!how.tone)
        return;

    uint32_t rate = 0;
    std::vector<int16_t> heard = ReadWav(playbackB, rate);
    ASSERT_GT(rate, 0u) << run.Logs();
    ASSERT_GT(heard.size(), std::size_t(rate)) << run.Logs();
    if (how.endOfTalk) {
        // The last part of the recording, after the end of talk, is silent; what comes before it
        // is looked at as in any run.
        const std::size_t window = rate / 50;
        const std::size_t tail = std::size_t(rate * std::chrono::duration<double>(kSilentTail).count());
        ASSERT_GT(heard.size(), tail * 3);
        double loudest = 0;
        for (std::size_t at = heard.size() - tail; at + window <= heard.size(); at += window)
            loudest = std::max(loudest, rdtest::ToneLevel({heard.begin() + long(at), heard.begin() + long(at + window)}, kTone, rate));
        EXPECT_LT(loudest, 0.005) << run.Logs();
        heard.resize(heard.size() - 2 * tail);
    }
    const Heard found = Analyse(heard, rate);
    // At least 20 dB above the rest of the band, with no gap longer than one concealed frame.
    // The tone as strong as in a window that holds it: the partner's preprocessor holds a steady
    // tone at about 0.02, and concealed frames carry it weaker.
    EXPECT_GT(found.tone, kPresent) << "onset " << found.onset << "\n" << run.Logs();
    EXPECT_GT(20 * std::log10(found.tone / std::max(found.rest, 1e-9)), 20.0) << found.tone << " " << found.rest;
    // On the impaired leg each lost frame is concealed, and a concealed frame, or one the decoder
    // still recovers from, may fall below the tone's mark: no gap outlasts the longest span of
    // losses.
    const std::size_t longestLoss = how.impairedLeg ? LongestLossSpan(b) : 1;
    if (how.impairedLeg)
        EXPECT_GT(std::stoul(countsB.at("concealed")), 0u) << run.Logs();
    EXPECT_LE(found.longestGapMs, GapLimitMs(expected) * std::max<std::size_t>(1, longestLoss)) << "onset " << found.onset << ", the gap ends " << found.longestGapEndsMs
                                       << " ms after it, of " << (heard.size() - found.onset) * 1000 / rate
                                       << " ms; the tone's level in 20 ms windows from the onset:"
                                       << Profile(heard, rate, found.onset) << "; from 400 ms before the gap's end:"
                                       << Profile(heard, rate, found.onset + (found.longestGapEndsMs > 400 ? found.longestGapEndsMs - 400 : 0) * rate / 1000)
                                       << "\n"
                                       << run.Logs();
    // The tone lasts until the end: at least most of the time B listened.
    EXPECT_GT(heard.size() - found.onset, std::size_t(rate) * 2);
}

// Lost and late frames on the way to B are filled in by its decoder.
TEST(VoiceEndToEndTest, AToneOfAReachesBOverAnImpairedLeg)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { ToneReachesB(ns, {"3", "3", {}, true, {}, true, false, false}); });
}

// A speaks both versions to B, who speaks version 1 only, and to C, who speaks version 3 only:
// each hears A's tone from one copy of A's frames, B in Speex packets and C on A's streams.
TEST(VoiceEndToEndTest, AVersion1AndAVersion3PartnerOfAThreePartyRunEachHearOneCopy)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        rdtest::ScratchFolder files;
        fs::permissions(files.Path(), fs::perms::all);
        const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        std::vector<int16_t> tone(std::size_t(kCaptureSeconds * kRate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = int16_t(9000 * std::sin(2 * M_PI * kTone * double(i) / kRate));
        const fs::path capture = files.Path() / "a-capture.wav";
        const fs::path silence = files.Path() / "silence.wav";
        ASSERT_NO_FATAL_FAILURE(WriteWav(capture, tone));
        ASSERT_NO_FATAL_FAILURE(WriteWav(silence, std::vector<int16_t>(kRate)));
        fs::permissions(capture, readable);
        fs::permissions(silence, readable);

        struct Run run(std::vector<std::string>{});
        struct Party {
            const char* lanPort;
            uint32_t id;
            std::string version;
            std::vector<std::string> extra;
            SessionProgram* machine = nullptr;
            fs::path playback;
        };
        const std::vector<std::string> steady = {"--speex-steady", "1"};
        // B's program takes A's version-3 streams for B: A does not hear of it, as of a partner
        // that has no version 3.
        const std::vector<std::string> talker = {"--speex-steady", "1", "--version1-partner", std::to_string(kIdB)};
        std::vector<Party> parties = {
            {"5940", kIdA, "both", talker, nullptr, {}}, {"5941", kIdB, "1", steady, nullptr, {}}, {"5942", kIdB + 1, "3", {}, nullptr, {}}};
        for (Party& party : parties) {
            party.machine = &run.Machine(party.lanPort);
            ASSERT_TRUE(rdtest::RoutedOnline(*party.machine)) << party.machine->Log();
            ASSERT_EQ(party.machine->Program().ComputerId(), party.id);
            party.playback = files.Path() / (std::to_string(party.id) + "-playback.wav");
        }
        for (Party& party : parties) {
            const bool organizer = party.id == kIdA;
            ASSERT_TRUE(party.machine->StartGuiProgram(
                RD_VOICE_PEER_PATH, PeerArguments(*party.machine, organizer, party.id,
                                                  FileAudio(organizer ? capture : silence, party.playback),
                                                  party.version, party.extra)))
                << party.machine->Log();
            ASSERT_TRUE(Shows(*party.machine, "voice started")) << run.Logs();
        }
        SessionProgram& a = *parties[0].machine;
        SessionProgram& b = *parties[1].machine;
        SessionProgram& c = *parties[2].machine;
        ASSERT_TRUE(Shows(b, "first received version=1")) << run.Logs();
        ASSERT_TRUE(Shows(c, "first received version=3")) << run.Logs();
        const auto heardFrom = std::chrono::steady_clock::now();
        ASSERT_TRUE(rdtest::Eventually([&] { return std::chrono::steady_clock::now() - heardFrom > kListening; },
                                       kListening * 4));
        for (SessionProgram* peer : {&c, &b, &a}) {
            ASSERT_EQ(::kill(peer->Gui().Pid(), SIGTERM), 0);
            EXPECT_EQ(peer->Gui().WaitForExit(), 0) << run.Logs();
            EXPECT_EQ(peer->Gui().SanitizerReport(), "");
        }
        EXPECT_FALSE(Showed(b, "first received version=3")) << run.Logs();
        EXPECT_FALSE(Showed(c, "first received version=1")) << run.Logs();
        const auto countsA = LastCounts(a);
        const auto countsB = LastCounts(b);
        const auto countsC = LastCounts(c);
        ASSERT_TRUE(countsA.count("sent") && countsB.count("received") && countsC.count("received")) << run.Logs();
        const unsigned long frames = std::stoul(countsA.at("sent"));
        // C takes no frame of A's twice and no more than A sent. (A few may be missing where C's
        // program gave up C's subscription before C's stand-in took it again.)
        EXPECT_EQ(countsC.at("repeated"), "0") << run.Logs();
        EXPECT_LE(std::stoul(countsC.at("received")), frames) << run.Logs();
        // B's Speex packets hold four frames each: a second copy would double them.
        EXPECT_LE(std::stoul(countsB.at("received")), frames / 4 + 3) << run.Logs();
        EXPECT_GT(std::stoul(countsB.at("received")), frames / 8) << run.Logs();
        for (SessionProgram* peer : {&a, &b, &c}) {
            EXPECT_EQ(peer->Program().Stop(), 0) << peer->Program().Output();
            EXPECT_EQ(peer->Program().SanitizerReport(), "");
        }

        for (const Party* party : {&parties[1], &parties[2]}) {
            uint32_t rate = 0;
            const std::vector<int16_t> heard = ReadWav(party->playback, rate);
            ASSERT_GT(rate, 0u) << party->version;
            ASSERT_GT(heard.size(), std::size_t(rate)) << party->version;
            const Heard found = Analyse(heard, rate);
            EXPECT_GT(found.tone, kPresent) << party->version << " onset " << found.onset;
            EXPECT_GT(20 * std::log10(found.tone / std::max(found.rest, 1e-9)), 20.0) << party->version;
            EXPECT_LE(found.longestGapMs, GapLimitMs(party->version))
                << party->version << " onset " << found.onset << ", the gap ends " << found.longestGapEndsMs
                << " ms after it:" << Profile(heard, rate, found.onset) << "; from 400 ms before the gap's end:"
                << Profile(heard, rate, found.onset + (found.longestGapEndsMs > 400 ? found.longestGapEndsMs - 400 : 0) * rate / 1000)
                << "\n" << run.Logs();
            EXPECT_GT(heard.size() - found.onset, std::size_t(rate) * 2) << party->version;
        }
    });
}

// A's version-3 channel may be taken up after A's tone began: its sessions still get the talk's
// end.
TEST(VoiceEndToEndTest, AsEndOfTalkStopsBsChannelOfAAndBPlaysSilence)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { ToneReachesB(ns, {"3", "3", {}, true, {}, false, true, false}); });
}

// A hostile partner's version-3 commands off its streams and version-1 data beside its version 3
// change nothing of what B hears of it, and B logs no more than a few lines of them.
TEST(VoiceEndToEndTest, ForgedVoiceCommandsOfAPartnerAreDroppedAndItsToneHeldOn)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ToneReachesB(ns, {"3", "3", {}, true, {"--forge", std::to_string(kForged)}, false, false, true});
    });
}

// The first 20 ms block from `from` on of the first `steady` blocks in a row where the tone has at
// least `level` (of full scale).
std::optional<std::size_t> ToneOnset(const std::vector<int16_t>& samples, double level, std::size_t from = 0,
                                     std::size_t steady = 1)
{
    const std::size_t block = kRate / 50;
    std::size_t run = 0;
    for (std::size_t i = from; (i + 1) * block <= samples.size(); ++i) {
        const double found = rdtest::ToneLevel({samples.begin() + long(i * block), samples.begin() + long((i + 1) * block)}, kTone, kRate);
        run = found >= level ? run + 1 : 0;
        if (run == steady)
            return i + 1 - steady;
    }
    return std::nullopt;
}

// The stand-ins on one private sound server, each with a null sink for its microphone (whose
// monitor it captures) and one it plays to: a tone played into A's microphone comes out of B's
// sink within 300 ms of reaching A's. Both monitors are recorded side by side on the server's
// clock, so the delay is that of the voice's way, not of the player.
TEST(VoiceEndToEndTest, AToneIntoAsMicrophoneOnASoundServerComesOutOfBsSpeakerWithin300Ms)
{
    if (!rdtest::PrivateSoundServer::Available())
        GTEST_SKIP() << "pulseaudio is not installed";
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        rdtest::PrivateSoundServer server{{"a-speaker", "a-mic", "b-speaker", "b-mic"}};
        const std::string failure = server.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(server.OpenToOtherUsers());
        constexpr double kAmplitude = 0.125;
        const fs::path tone = server.Folder() / "tone.wav";
        {
            rdplatform::WavWriter writer;
            ASSERT_TRUE(writer.Create(tone, kRate, 1)) << writer.Error();
            std::vector<float> samples(kRate * 3 / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(kAmplitude * std::sin(2 * M_PI * kTone * double(i) / kRate));
            writer.WriteFloat(samples.data(), samples.size());
            writer.Flush();
        }
        const auto devices = [&](const std::string& side) {
            return std::vector<std::string>{"--pulse-server", server.Address(), "--input-device", side + "-mic.monitor",
                                            "--output-device", side + "-speaker"};
        };

        struct Run run(std::vector<std::string>{});
        SessionProgram& a = run.Machine("5940");
        ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Log();
        SessionProgram& b = run.Machine("5941");
        ASSERT_TRUE(rdtest::RoutedOnline(b)) << b.Log();
        ASSERT_TRUE(a.StartGuiProgram(RD_VOICE_PEER_PATH, PeerArguments(a, true, kIdA, devices("a"), "3", {}))) << a.Log();
        ASSERT_TRUE(Shows(a, "voice started")) << run.Logs();
        ASSERT_TRUE(b.StartGuiProgram(RD_VOICE_PEER_PATH, PeerArguments(b, false, kIdB, devices("b"), "3", {}))) << b.Log();
        ASSERT_TRUE(Shows(b, "voice started")) << run.Logs();

        // A first tone shows that B takes A's voice; the one measured follows it.
        {
            auto first = server.Play(tone, "a-mic");
            ASSERT_TRUE(Shows(b, "first received version=3")) << run.Logs() << server.Log();
            EXPECT_EQ(first.Wait(std::chrono::seconds(20)), std::optional<int>(0));
        }
        const fs::path micRaw = server.Folder() / "a-mic.raw";
        const fs::path speakerRaw = server.Folder() / "b-speaker.raw";
        auto mic = server.Record("a-mic.monitor", micRaw, kRate, 1);
        auto speaker = server.Record("b-speaker.monitor", speakerRaw, kRate, 1);
        // Both recorders write in large blocks: the tone starts once each has written half a second
        // (float samples: 4 bytes each).
        const auto written = [](const fs::path& raw) { return fs::exists(raw) ? fs::file_size(raw) : 0; };
        ASSERT_TRUE(rdtest::Eventually([&] { return written(micRaw) >= kRate * 2 && written(speakerRaw) >= kRate * 2; }));
        auto player = server.Play(tone, "a-mic");
        EXPECT_EQ(player.Wait(std::chrono::seconds(20)), std::optional<int>(0));
        // What B plays of the tone's end is out by then.
        const auto heardUntil = fs::file_size(micRaw) + kRate * 4 / 2;
        EXPECT_TRUE(rdtest::Eventually([&] { return fs::file_size(speakerRaw) >= heardUntil; }));
        mic.Signal(SIGINT);
        speaker.Signal(SIGINT);
        mic.Wait(std::chrono::seconds(10));
        speaker.Wait(std::chrono::seconds(10));

        for (SessionProgram* peer : {&b, &a}) {
            ASSERT_EQ(::kill(peer->Gui().Pid(), SIGTERM), 0);
            EXPECT_EQ(peer->Gui().WaitForExit(), 0) << run.Logs();
            EXPECT_EQ(peer->Gui().SanitizerReport(), "");
        }
        for (SessionProgram* peer : {&a, &b}) {
            EXPECT_EQ(peer->Program().Stop(), 0) << peer->Program().Output();
            EXPECT_EQ(peer->Program().SanitizerReport(), "");
        }

        const std::vector<int16_t> micSamples = rdtest::ReadRawSamples(micRaw);
        const std::vector<int16_t> speakerSamples = rdtest::ReadRawSamples(speakerRaw);
        const auto played = ToneOnset(micSamples, kAmplitude / 2);
        ASSERT_TRUE(played && *played > 0) << "the tone never reached A's microphone, or before its recording";
        // B's side brings the tone up to the level of its gain control over a few blocks.
        const auto heard = ToneOnset(speakerSamples, kPresent, *played, 5);
        const std::size_t from = (*played > 10 ? *played - 10 : 0) * kRate / 50;
        ASSERT_TRUE(heard) << "B never played the tone:" << Profile(speakerSamples, kRate, from) << "\n" << run.Logs();
        EXPECT_LE((*heard - *played) * 20, 300u)
            << "the tone's level in 20 ms blocks from 200 ms before it reached A's microphone, there:"
            << Profile(micSamples, kRate, from) << "; at B's speaker:" << Profile(speakerSamples, kRate, from) << "\n"
            << run.Logs();
    });
}

// The streams the router registered for the link, by type: "meeting: link L registered stream N
// of type T ...".
std::map<uint32_t, uint32_t> RegisteredStreams(const std::string& routerLog, const std::string& link)
{
    std::map<uint32_t, uint32_t> streams;
    std::istringstream lines(routerLog);
    const std::string prefix = "meeting: link " + link + " registered stream ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(prefix);
        uint32_t id = 0, type = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at + prefix.size(), "%u of type %u", &id, &type) == 2)
            streams[type] = id;
    }
    return streams;
}

TEST(VoiceEndToEndTest, AToneOfAReachesBOverTheVersion3Streams)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ToneReachesB(ns, {"3", "3", {}, true, {}, false, false, false}); });
}

// Speex packets of 80 ms in commands 43. Speex's own speech detection takes a steady tone for
// noise and sends a fading trace of it, so A's encoder codes at one rate without it.
TEST(VoiceEndToEndTest, AToneOfAReachesBOverVersion1)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { ToneReachesB(ns, {"1", "1", {}, true, {"--speex-steady", "1"}, false, false, false}); });
}

// The router refuses every version-3 control stream: A closes the data stream it had registered
// with it, and B receives A's voice as version-1 commands only.
TEST(VoiceEndToEndTest, ARefusedControlStreamTakesTheDataStreamDownAndBReceivesVersion1)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        std::string log;
        ToneReachesB(ns, {"both", "1", {"--meeting-stream-answer", "25,refuse"}, false, {}, false, false, false}, &log);
        const std::string linkA = rdtest::MeetingLinkOf(log, kIdA);
        ASSERT_FALSE(linkA.empty()) << log;
        const std::string prefix = "meeting: link " + linkA + " ";
        EXPECT_NE(log.find(prefix + "registration of type 25 for request"), std::string::npos) << log;
        // A's data stream was registered and is closed again; no control stream was made.
        const std::map<uint32_t, uint32_t> streams = RegisteredStreams(log, linkA);
        EXPECT_EQ(streams.count(25), 0u) << log;
        ASSERT_EQ(streams.count(26), 1u) << log;
        EXPECT_NE(log.find(prefix + "closed stream " + std::to_string(streams.at(26)) + "\n"), std::string::npos) << log;
    });
}

} // namespace
} // namespace voiceendtoendtest

#endif
