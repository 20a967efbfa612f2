// The meeting of three built programs with what the people's computers have: each program a
// private PulseAudio server of its own (a null sink whose monitor is the default source, the
// microphone, and a null sink as the default output) and the test-pattern camera. O hosts the
// meeting from its main window, P1 and P2 join by its ID; P1's session runs over a UDP leg to the
// router that loses 5% of the datagrams and delays them by 20 ms with up to 15 ms more. The test
// switches O's microphone on in O's audio-conference widget with xdotool (the joiners' speakers are
// on from the start), and a 1 kHz tone played into O's microphone sink is heard in P1's and
// P2's outputs, 20 dB above the rest of the band. SIGTERM ends every process with exit code 0.
#include "app/AudioConferenceAtDisplay.h"
#include "app/MeetingWindows.h"
#include "app/TestTone.h"
#include "core/TextConversion.h"
#include "platform/audio/WavFile.h"
#include "support/FakeMaster.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace meetingmilestoneendtoendtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rdtest::Box;
using rdtest::MeetingWindowsRun;
using rdtest::PrivateSoundServer;
using rdtest::ProgramProcess;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kMicrophone = "microphone";
constexpr const char* kSpeaker = "speaker";

// The master numbers the programs in the order they come online: O, P1, P2.
constexpr uint32_t kIdP1 = rdtest::FakeMaster::kFirstNewID + 1;

// The router's UDP leg, for P1's session links alone, started once it is admitted.
std::vector<std::string> LossyUdpLegToP1()
{
    return {"--udp",      "1", "--udp-client", std::to_string(kIdP1), "--udp-seed", "125", "--udp-loss",
            "5",          "--udp-delay", "20", "--udp-jitter",          "15"};
}

using rdtest::testtone::Heard;
using rdtest::testtone::kRate;
using rdtest::testtone::WriteTone;
// A 20 ms block of the recording.
constexpr std::size_t kBlock = kRate / 50;

Heard InBlock(const std::vector<float>& samples, std::size_t at)
{
    return rdtest::testtone::HeardIn(samples, at, kBlock);
}

// An output's recording as it grows, with the time its first sample was taken: no later than any
// moment less the samples written by then.
class Recording {
public:
    Recording(PrivateSoundServer& sound, const fs::path& raw)
        : m_raw(raw), m_recorder(sound.Record(std::string("speaker.monitor"), raw, kRate, 1))
    {
    }

    bool Running() { return m_recorder.Running(); }
    void Watch()
    {
        std::error_code error;
        const auto bytes = fs::file_size(m_raw, error);
        if (error || bytes == 0)
            return;
        const auto now = Clock::now();
        const auto start = now - std::chrono::microseconds(bytes / 4 * 1000000 / kRate);
        m_start = m_start ? std::min(*m_start, start) : start;
    }
    // The first block from `from` on where the tone is heard, and when it was played there.
    std::optional<Clock::time_point> Onset(Clock::time_point from)
    {
        Watch();
        if (!m_start)
            return std::nullopt;
        const std::vector<float> samples = rdtest::ReadRawFloats(m_raw);
        const auto first = std::chrono::duration_cast<std::chrono::microseconds>(std::max(from, *m_start) - *m_start);
        for (std::size_t at = std::size_t(first.count()) * kRate / 1000000 / kBlock * kBlock; at + kBlock <= samples.size();
             at += kBlock)
            if (InBlock(samples, at).Tone())
                return *m_start + std::chrono::microseconds(at * 1000000 / kRate);
        return std::nullopt;
    }
    Heard Last()
    {
        const std::vector<float> samples = rdtest::ReadRawFloats(m_raw);
        return samples.size() < kBlock ? Heard{} : InBlock(samples, samples.size() - kBlock);
    }

private:
    fs::path m_raw;
    rdtest::SoundToolProcess m_recorder;
    std::optional<Clock::time_point> m_start;
};

// The session control panel on the display.
std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

// The tops of the frames' headers in the panel's column, top to bottom, from the column's left
// edge, where no header has text: runs of the first header's colour at least most of a header
// tall (the participants' rows have single lines of it between them), a run of headers that touch
// cut into headers.
std::vector<int> FrameHeaderTops(const rdtest::PpmPicture& shot, const Box& panel)
{
    std::vector<int> tops;
    const int x = panel.x + rdtest::kPanelColumnX + 2;
    const int bottom = std::min(shot.height, panel.y + panel.height);
    if (x >= shot.width)
        return tops;
    const uint32_t header = shot.Rgb(x, panel.y + rdtest::kPanelColumnY + 2);
    int run = 0;
    for (int y = panel.y + rdtest::kPanelColumnY; y <= bottom; ++y) {
        if (y < bottom && shot.Rgb(x, y) == header) {
            ++run;
            continue;
        }
        for (int top = y - run; run >= rdtest::kPanelFrameHeader * 3 / 4; top += rdtest::kPanelFrameHeader) {
            tops.push_back(top);
            run -= rdtest::kPanelFrameHeader;
        }
        run = 0;
    }
    return tops;
}

// The three computers' sound and camera around the meeting's run.
class MilestoneMeeting {
    static MeetingWindowsRun::Options Options()
    {
        MeetingWindowsRun::Options options;
        options.router = LossyUdpLegToP1();
        return options;
    }

public:
    MilestoneMeeting() : m_run(Options()) {}

    std::string Problem()
    {
        if (!m_run.Available())
            return "no X server for the test: " + m_run.Problem();
        if (!PrivateSoundServer::Available())
            return "pulseaudio is not installed";
        return {};
    }

    MeetingWindowsRun& Run() { return m_run; }
    PrivateSoundServer& Sound(MeetingWindowsRun::Side side) { return m_sound[side]; }

    // Each computer's sound server up with its defaults, then the programs.
    void StartAll()
    {
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
            PrivateSoundServer& sound = m_sound[side];
            const std::string failure = sound.Start();
            ASSERT_TRUE(failure.empty()) << failure;
            ASSERT_TRUE(sound.Pactl({"set-default-sink", kSpeaker}) &&
                        sound.Pactl({"set-default-source", std::string(kMicrophone) + ".monitor"}) &&
                        sound.OpenToOtherUsers())
                << sound.Log();
            std::vector<std::string> arguments;
            if (side == MeetingWindowsRun::P1)
                arguments = {"-UDPToRouter", "YES", "-useUDP", "NO"};
            m_run.SetSide(side, arguments, {"PULSE_SERVER=" + sound.Address(), "RONDELMARK_CAMERA=testpattern"});
        }
        ASSERT_NO_FATAL_FAILURE(m_run.StartAll());
        ASSERT_EQ(m_run.Program(MeetingWindowsRun::P1).Program().ComputerId(), kIdP1) << Logs();
    }

    // O hosts, P1 and P2 join and are let in, each with the meeting's key; the meeting's ID.
    std::string Hold()
    {
        const std::string meeting = m_run.HostMeeting();
        EXPECT_FALSE(meeting.empty()) << Logs();
        if (meeting.empty())
            return meeting;
        for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
            m_run.Join(side, meeting);
            ProgramProcess& joiner = m_run.Program(side).Program();
            EXPECT_TRUE(joiner.WaitForLog("CLoginClient: in the meeting " + meeting)) << Logs();
            EXPECT_TRUE(m_run.Program(MeetingWindowsRun::O)
                            .Program()
                            .WaitForLog("CLoginServer: meeting participant " + std::to_string(joiner.ComputerId()) +
                                        " let in"))
                << Logs();
            EXPECT_TRUE(joiner.WaitForLog("Received meeting sessionkey")) << Logs();
        }
        return meeting;
    }

    // The person at O opens the audio-conference frame, the second of O's panel below its
    // participants, and clicks its muted microphone on: the microphone shows uncrossed and O sends.
    void MicrophoneOfOOn(const fs::path& shots)
    {
        const std::string& display = m_run.Display(MeetingWindowsRun::O);
        const std::size_t from = m_run.Program(MeetingWindowsRun::O).Program().LogLines().size();
        std::optional<Box> panel;
        std::optional<rdtest::PpmPicture> shot;
        std::vector<int> headers;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                return (panel = PanelOn(display)) && (shot = Screen::Screenshot(display, shots / "o-panel.ppm")) &&
                       (headers = FrameHeaderTops(*shot, *panel)).size() >= 2;
            },
            ProgramProcess::kWaitLimit))
            << "O's panel shows no frames below its participants\n" << Logs();
        ASSERT_TRUE(Screen::Click(display, {panel->x + rdtest::kPanelColumnX + 40, headers[1] + rdtest::kPanelFrameHeader / 2}));
        // The widget's frame, below its header down to the next one: the participants' header
        // above is red too.
        Box frame;
        std::optional<Screen::Point> microphone;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                shot = Screen::Screenshot(display, shots / "o-audio-conference.ppm");
                if (!shot)
                    return false;
                headers = FrameHeaderTops(*shot, *panel);
                if (headers.size() < 2)
                    return false;
                const int top = headers[1] + rdtest::kPanelFrameHeader;
                const int bottom = headers.size() > 2 ? headers[2] : panel->y + panel->height;
                frame = {panel->x, top, panel->width, bottom - top};
                return bool(microphone = rdtest::MutedMicrophoneIn(*shot, frame));
            },
            ProgramProcess::kWaitLimit))
            << "no muted microphone in O's widget\n" << Logs();
        ASSERT_TRUE(Screen::Click(display, *microphone));
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                shot = Screen::Screenshot(display, shots / "o-microphone-on.ppm");
                return shot && !rdtest::MutedMicrophoneIn(*shot, frame);
            },
            ProgramProcess::kWaitLimit))
            << "O's microphone does not show on\n" << Logs();
        EXPECT_TRUE(m_run.Program(MeetingWindowsRun::O).Program().WaitForLog("Send audio start", from)) << Logs();
    }

    std::string Logs()
    {
        std::string text = m_run.Logs();
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            text += "\nsound " + std::to_string(int(side)) + ":\n" + m_sound[side].Log();
        return text;
    }

private:
    MeetingWindowsRun m_run;
    std::array<PrivateSoundServer, 3> m_sound{PrivateSoundServer{{kMicrophone, kSpeaker}},
                                              PrivateSoundServer{{kMicrophone, kSpeaker}},
                                              PrivateSoundServer{{kMicrophone, kSpeaker}}};
};

// Each program on its own sound server and camera holds the meeting, P1 over its lossy UDP leg
// and the others over TCP.
TEST(MeetingMilestoneEndToEndTest, TheMeetingHoldsWithP1OnALossyUdpLeg)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        MilestoneMeeting meeting;
        if (const std::string problem = meeting.Problem(); !problem.empty())
            return ns.Skip(problem);
        ASSERT_NO_FATAL_FAILURE(meeting.StartAll());
        ASSERT_FALSE(meeting.Hold().empty());
        MeetingWindowsRun& run = meeting.Run();
        EXPECT_TRUE(run.Program(MeetingWindowsRun::P1).Program().WaitForLog("UdpToRouter carrier made"))
            << meeting.Logs();
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P2})
            EXPECT_EQ(run.Program(side).Log().find("UdpToRouter carrier made"), std::string::npos) << side;
        run.StopAll();
    });
}

// O's microphone switched on in its widget: a tone played into O's microphone sink is heard in
// P2's output within 400 ms of the tone's start, and in P1's, over its lossy leg, within 600 ms.
// The start is when the player was started, and the recording's time comes from how fast its file
// grew, so the bounds hold a little more than the voice's way.
TEST(MeetingMilestoneEndToEndTest, OsToneIsHeardAtBothJoiners)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        MilestoneMeeting meeting;
        if (const std::string problem = meeting.Problem(); !problem.empty())
            return ns.Skip(problem);
        ASSERT_NO_FATAL_FAILURE(meeting.StartAll());
        ASSERT_FALSE(meeting.Hold().empty());
        rdtest::ScratchFolder files;
        ASSERT_NO_FATAL_FAILURE(meeting.MicrophoneOfOOn(files.Path()));

        const fs::path tone = files.Path() / "tone.wav";
        ASSERT_NO_FATAL_FAILURE(WriteTone(tone));
        Recording atP1(meeting.Sound(MeetingWindowsRun::P1), files.Path() / "p1-speaker.raw");
        Recording atP2(meeting.Sound(MeetingWindowsRun::P2), files.Path() / "p2-speaker.raw");
        ASSERT_TRUE(atP1.Running() && atP2.Running()) << meeting.Logs();
        // The recordings run for a second before the tone, so that their starts are known.
        const auto settled = Clock::now() + std::chrono::seconds(1);
        rdtest::Eventually([&] {
            atP1.Watch();
            atP2.Watch();
            return Clock::now() > settled;
        });
        const auto played = Clock::now();
        rdtest::SoundToolProcess player = meeting.Sound(MeetingWindowsRun::O).Play(tone, kMicrophone);
        ASSERT_TRUE(player.Running()) << meeting.Logs();
        std::optional<Clock::time_point> heardAtP1;
        std::optional<Clock::time_point> heardAtP2;
        const bool both = rdtest::Eventually(
            [&] {
                heardAtP1 = heardAtP1 ? heardAtP1 : atP1.Onset(played);
                heardAtP2 = heardAtP2 ? heardAtP2 : atP2.Onset(played);
                return heardAtP1 && heardAtP2;
            },
            ProgramProcess::kWaitLimit);
        ASSERT_TRUE(both) << "P1 " << (heardAtP1 ? "hears" : "does not hear") << " O's tone (" << atP1.Last().Text()
                          << "), P2 " << (heardAtP2 ? "hears" : "does not hear") << " it (" << atP2.Last().Text()
                          << ")\n"
                          << meeting.Logs();
        const double p1 = std::chrono::duration<double, std::milli>(*heardAtP1 - played).count();
        const double p2 = std::chrono::duration<double, std::milli>(*heardAtP2 - played).count();
        EXPECT_LE(p2, 400);
        EXPECT_LE(p1, 600);
        std::printf("O's tone heard at P2 %.0f ms and at P1 %.0f ms after the player started\n", p2, p1);
        player.Kill();
        meeting.Run().StopAll();
    });
}

} // namespace
} // namespace meetingmilestoneendtoendtest

#endif
