// The meeting of three built programs with what the people's computers have: each program a
// private PulseAudio server of its own (a null sink whose monitor is the default source, the
// microphone, and a null sink as the default output) and the test-pattern camera. O hosts the
// meeting from its main window, P1 and P2 join by its ID; P1's session runs over a UDP leg to the
// router that loses 5% of the datagrams and delays them by 20 ms with up to 15 ms more. The test
// switches O's microphone on in O's audio-conference widget with xdotool (the joiners' speakers are
// on from the start, as their widgets show), and a 1 kHz tone played into O's microphone sink is
// heard in P1's and P2's outputs, 20 dB above the rest of the band. SIGTERM ends every process
// with exit code 0 and its shutdown as its last line.
#include "app/AudioConferenceAtDisplay.h"
#include "app/CameraPatternAtDisplay.h"
#include "app/MeetingWindows.h"
#include "app/RemoteControlScenario.h"
#include "app/TestTone.h"
#include "core/TextConversion.h"
#include "platform/audio/WavFile.h"
#include "screen/CSessionRecorder.h"
#include "screen/RecordedSessionReader.h"
#include "support/FakeMaster.h"
#include "support/NetworkNamespace.h"
#include "support/PrivateSoundServer.h"
#include "support/XvfbScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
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
using rdtest::PixelsNear;
using rdtest::PrivateSoundServer;
using rdtest::ProgramProcess;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kMicrophone = "microphone";
constexpr const char* kSpeaker = "speaker";
// The panel's video button, the first of its bar.
constexpr int kPanelVideoX = 16, kPanelVideoY = 76;
// The back monitor's play button: from the panel's left, and above the next frame's header.
constexpr int kBackMonitorPlayX = 179, kBackMonitorButtonsAbove = 15;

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
        return First(from, kBlock, [](const std::vector<float>& samples, std::size_t at) { return InBlock(samples, at).Tone(); });
    }
    // The first stretch of `length` samples, a block after another from `from` on, that `judge`
    // (samples, index) accepts, and when its start was played.
    template <typename Judge>
    std::optional<Clock::time_point> First(Clock::time_point from, std::size_t length, Judge judge)
    {
        Watch();
        if (!m_start)
            return std::nullopt;
        const std::vector<float> samples = rdtest::ReadRawFloats(m_raw);
        for (std::size_t at = IndexAt(from); at + length <= samples.size(); at += kBlock)
            if (judge(samples, at))
                return TimeAt(at);
        return std::nullopt;
    }
    // The samples played from `from` on for `length`, as far as the recording holds them.
    std::vector<float> Stretch(Clock::time_point from, Clock::duration length)
    {
        Watch();
        if (!m_start)
            return {};
        const std::vector<float> samples = rdtest::ReadRawFloats(m_raw);
        const std::size_t begin = std::min(IndexAt(from), samples.size());
        std::size_t end = begin;
        while (end < samples.size() && TimeAt(end) < from + length)
            ++end;
        return std::vector<float>(samples.begin() + long(begin), samples.begin() + long(end));
    }
    // When the last block from `from` on that carries the tone was played; none when none does.
    std::optional<Clock::time_point> LastTone(Clock::time_point from)
    {
        Watch();
        if (!m_start)
            return std::nullopt;
        const std::vector<float> samples = rdtest::ReadRawFloats(m_raw);
        std::optional<Clock::time_point> last;
        for (std::size_t at = IndexAt(from); at + kBlock <= samples.size(); at += kBlock)
            if (InBlock(samples, at).Tone())
                last = TimeAt(at);
        return last;
    }
    // When the recording will have reached `moment`'s sample, by the rate it grows.
    bool Holds(Clock::time_point moment)
    {
        Watch();
        return m_start && TimeAt(rdtest::ReadRawFloats(m_raw).size()) >= moment;
    }
    Heard Last()
    {
        const std::vector<float> samples = rdtest::ReadRawFloats(m_raw);
        return samples.size() < kBlock ? Heard{} : InBlock(samples, samples.size() - kBlock);
    }

private:
    // The block that holds the sample played at `moment`.
    std::size_t IndexAt(Clock::time_point moment) const
    {
        const auto offset = std::chrono::duration_cast<std::chrono::microseconds>(std::max(moment, *m_start) - *m_start);
        return std::size_t(offset.count()) * kRate / 1000000 / kBlock * kBlock;
    }
    Clock::time_point TimeAt(std::size_t index) const { return *m_start + std::chrono::microseconds(index * 1000000 / kRate); }

    fs::path m_raw;
    rdtest::SoundToolProcess m_recorder;
    std::optional<Clock::time_point> m_start;
};

// The session control panel on the display.
std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

// Whether the speaker's button, above the microphone's in the audio-conference frame, shows the
// speaker on: its icon is drawn there, without the red mark of a muted one.
bool SpeakerShownOn(const rdtest::PpmPicture& shot, const Box& frame, Screen::Point microphone)
{
    int red = 0, dark = 0;
    for (int y = std::max(frame.y, microphone.y - 70); y < std::min(shot.height, microphone.y - 26); ++y)
        for (int x = std::max(0, microphone.x - 12); x <= std::min(shot.width - 1, microphone.x + 12); ++x) {
            const uint32_t rgb = shot.Rgb(x, y);
            const int r = int(rgb >> 16 & 0xff), g = int(rgb >> 8 & 0xff), b = int(rgb & 0xff);
            red += r > 170 && g < 100 && b < 100;
            dark += std::max({r, g, b}) < 0x60;
        }
    return red == 0 && dark >= 15;
}

// Where the picture shows a camera crossed out, as the local tile's video button shows the camera
// while it is off: the middle of the icon's red line within the box. Its red is paler than the
// muted microphone's.
std::optional<Screen::Point> CrossedOutCameraIn(const rdtest::PpmPicture& shot, const Box& box)
{
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = std::max(box.y, 0); y < std::min(shot.height, box.y + box.height); ++y)
        for (int x = std::max(box.x, 0); x < std::min(shot.width, box.x + box.width); ++x) {
            const uint32_t rgb = shot.Rgb(x, y);
            const int red = int(rgb >> 16 & 0xff), green = int(rgb >> 8 & 0xff), blue = int(rgb & 0xff);
            if (red > 170 && red - std::max(green, blue) > 80) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0 || right - left > 40 || bottom - top > 40)
        return std::nullopt;
    return Screen::Point{(left + right) / 2, (top + bottom) / 2};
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
    // O's own arguments come after those of the run.
    explicit MilestoneMeeting(std::vector<std::string> argumentsOfO = {})
        : m_run(Options()), m_argumentsOfO(std::move(argumentsOfO))
    {
    }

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
            if (side == MeetingWindowsRun::O)
                arguments = m_argumentsOfO;
            m_run.SetSide(side, arguments, {"PULSE_SERVER=" + sound.Address(), "RONDELMARK_CAMERA=testpattern"});
        }
        ASSERT_NO_FATAL_FAILURE(m_run.StartAll());
        ASSERT_EQ(m_run.Program(MeetingWindowsRun::P1).Program().ComputerId(), kIdP1) << Logs();
    }

    // O hosts, P1 and P2 join and are let in, each with the meeting's key; the meeting's ID.
    std::string Hold() { return m_run.HoldMeeting(); }

    // The person at O opens the audio-conference frame and clicks its muted microphone on: the
    // microphone shows uncrossed and O sends.
    void MicrophoneOfOOn(const fs::path& shots) { MicrophoneOn(MeetingWindowsRun::O, shots); }

    // The audio-conference frame of the side's panel as a person finds it: the frame that shows the
    // muted microphone. Which frames a side has, in which order, and which of them start closed
    // follows its rights, so the person opens the closed frames below the participants one after
    // the other, each once in a round, until one shows the microphone; a frame that comes into the
    // panel late is opened in a later round.
    Box AudioConferenceFrame(MeetingWindowsRun::Side side, const fs::path& shots)
    {
        if (m_frames[side])
            return *m_frames[side];
        const std::string& display = m_run.Display(side);
        const std::string name = SideName(side);
        std::size_t clicked = 0;
        const auto until = Clock::now() + ProgramProcess::kWaitLimit;
        while (!m_frames[side] && Clock::now() < until) {
            std::optional<Box> panel;
            std::vector<rdtest::PanelFrame> frames;
            // The panel grows as its frames open, so it is looked up anew with each screenshot.
            rdtest::Eventually(
                [&] {
                    frames.clear();
                    std::optional<rdtest::PpmPicture> shot;
                    if (!(panel = PanelOn(display)) ||
                        !(shot = Screen::Screenshot(display, shots / (name + "-audio-conference.ppm"))))
                        return false;
                    frames = rdtest::PanelFrames(*shot, *panel);
                    for (const rdtest::PanelFrame& frame : frames)
                        if (const auto microphone = frame.Open() ? rdtest::MutedMicrophoneIn(*shot, frame.body) : std::nullopt) {
                            m_microphones[side] = *microphone;
                            m_frames[side] = frame.body;
                            return true;
                        }
                    return false;
                },
                std::chrono::seconds(3));
            if (m_frames[side] || !panel)
                continue;
            std::size_t next = 0;
            for (std::size_t i = clicked + 1; i < frames.size() && !next; ++i)
                next = frames[i].Open() ? 0 : i;
            for (std::size_t i = 1; i < frames.size() && !next; ++i)
                next = frames[i].Open() ? 0 : i;
            if (next) {
                clicked = next;
                EXPECT_TRUE(Screen::Click(display, {panel->x + rdtest::kPanelColumnX + 40,
                                                    frames[next].header + rdtest::kPanelFrameHeader / 2}));
            }
        }
        rdtest::KeepPicture(shots / (name + "-audio-conference.ppm"));
        EXPECT_TRUE(m_frames[side]) << "no muted microphone in " << name << "'s panel\n" << Logs();
        return m_frames[side].value_or(Box{});
    }

    // The side's speaker shows on in its audio-conference frame, beside its muted microphone.
    bool SpeakerOn(MeetingWindowsRun::Side side, const fs::path& shots)
    {
        const Box frame = AudioConferenceFrame(side, shots);
        const fs::path file = shots / (SideName(side) + "-speaker.ppm");
        const bool on = rdtest::Eventually(
            [&] {
                const auto shot = Screen::Screenshot(m_run.Display(side), file);
                return shot && m_microphones[side] && SpeakerShownOn(*shot, frame, *m_microphones[side]);
            },
            std::chrono::seconds(10));
        rdtest::KeepPicture(file);
        return on;
    }

    // The person at the side clicks its muted microphone on: it shows uncrossed and the side sends.
    void MicrophoneOn(MeetingWindowsRun::Side side, const fs::path& shots)
    {
        const std::string& display = m_run.Display(side);
        const std::string name = SideName(side);
        const std::size_t from = m_run.Program(side).Program().LogLines().size();
        const Box frame = AudioConferenceFrame(side, shots);
        std::optional<rdtest::PpmPicture> shot = Screen::Screenshot(display, shots / (name + "-microphone-off.ppm"));
        ASSERT_TRUE(shot);
        const std::optional<Screen::Point> microphone = rdtest::MutedMicrophoneIn(*shot, frame);
        ASSERT_TRUE(microphone) << "no muted microphone in " << name << "'s widget\n" << Logs();
        m_microphones[side] = *microphone;
        ASSERT_TRUE(Screen::Click(display, *microphone));
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                shot = Screen::Screenshot(display, shots / (name + "-microphone-on.ppm"));
                return shot && !rdtest::MutedMicrophoneIn(*shot, frame);
            },
            ProgramProcess::kWaitLimit))
            << name << "'s microphone does not show on\n" << Logs();
        EXPECT_TRUE(m_run.Program(side).Program().WaitForLog("Send audio start", from)) << Logs();
    }

    // The person at the side clicks its microphone, on since `MicrophoneOn`, off again: it shows
    // crossed out. When the click was given.
    Clock::time_point MicrophoneOff(MeetingWindowsRun::Side side, const fs::path& shots)
    {
        const std::string& display = m_run.Display(side);
        // The pointer still rests on the microphone from the click that switched it on, and a
        // synchronous move to where it already is would wait for a motion that never comes.
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", "0", "0"}, display), 0);
        const Clock::time_point clicked = Clock::now();
        EXPECT_TRUE(m_microphones[side] && Screen::Click(display, *m_microphones[side]));
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                const auto shot = Screen::Screenshot(display, shots / (SideName(side) + "-microphone-muted.ppm"));
                return shot && m_frames[side] && rdtest::MutedMicrophoneIn(*shot, *m_frames[side]);
            },
            ProgramProcess::kWaitLimit))
            << SideName(side) << "'s microphone does not show muted\n" << Logs();
        return clicked;
    }

    // How far the side's microphone meter is filled on its screen now; none without a shot.
    std::optional<int> MicrophoneMeter(MeetingWindowsRun::Side side, const fs::path& shots)
    {
        const auto shot = Screen::Screenshot(m_run.Display(side), shots / (SideName(side) + "-meter.ppm"));
        if (!shot || !m_microphones[side])
            return std::nullopt;
        return rdtest::MicrophoneMeterFill(*shot, *m_microphones[side]);
    }

    // The person at the side opens the video frame with the panel's video button, the bar's first.
    // At a joiner the frame is then the one that shows its local tile's camera crossed out, every
    // camera being off at the start, and not the audio conference's muted microphone.
    void VideoFrameOpened(MeetingWindowsRun::Side side, const fs::path& shots)
    {
        const std::string& display = m_run.Display(side);
        const std::string name = SideName(side);
        std::optional<Box> panel;
        std::optional<rdtest::PpmPicture> shot;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                return (panel = PanelOn(display)) && (shot = Screen::Screenshot(display, shots / (name + "-panel.ppm"))) &&
                       rdtest::FrameHeaderTops(*shot, *panel).size() >= 2;
            },
            ProgramProcess::kWaitLimit))
            << name << " shows no panel with frames below its participants\n" << Logs();
        EXPECT_TRUE(Screen::Click(display, {panel->x + kPanelVideoX, panel->y + kPanelVideoY}));
        if (side == MeetingWindowsRun::O)
            return;
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                if (!(panel = PanelOn(display)) || !(shot = Screen::Screenshot(display, shots / (name + "-video-frame.ppm"))))
                    return false;
                const std::vector<rdtest::PanelFrame> frames = rdtest::PanelFrames(*shot, *panel);
                for (std::size_t i = 1; i < frames.size(); ++i)
                    if (frames[i].Open() && CrossedOutCameraIn(*shot, frames[i].body) &&
                        !rdtest::MutedMicrophoneIn(*shot, frames[i].body)) {
                        m_videoFrames[side] = i;
                        return true;
                    }
                return false;
            },
            ProgramProcess::kWaitLimit))
            << "no video frame with a crossed-out camera opens in " << name << "'s panel\n" << Logs();
        rdtest::KeepPicture(shots / (name + "-video-frame.ppm"));
    }

    // What the video frame a joiner opened shows in the screenshot, below its header down to the
    // next one or the panel's bottom, which moves down as the frame grows.
    Box VideoFrame(MeetingWindowsRun::Side side, const rdtest::PpmPicture& shot)
    {
        const std::optional<Box> panel = PanelOn(m_run.Display(side));
        if (!panel || !m_videoFrames[side])
            return {};
        const std::vector<rdtest::PanelFrame> frames = rdtest::PanelFrames(shot, *panel);
        return *m_videoFrames[side] < frames.size() ? frames[*m_videoFrames[side]].body : Box{};
    }

    static std::string SideName(MeetingWindowsRun::Side side)
    {
        return side == MeetingWindowsRun::O ? "o" : side == MeetingWindowsRun::P1 ? "p1" : "p2";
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
    std::vector<std::string> m_argumentsOfO;
    std::array<std::optional<Box>, 3> m_frames;
    std::array<std::optional<std::size_t>, 3> m_videoFrames;
    std::array<std::optional<Screen::Point>, 3> m_microphones;
    std::array<PrivateSoundServer, 3> m_sound{PrivateSoundServer{{kMicrophone, kSpeaker}},
                                              PrivateSoundServer{{kMicrophone, kSpeaker}},
                                              PrivateSoundServer{{kMicrophone, kSpeaker}}};
};

// Runs `body` once the three programs hold the milestone meeting, in a network namespace of their
// own; skipped where they cannot run here.
void InHeldMeeting(const std::function<void(MilestoneMeeting&)>& body, const std::vector<std::string>& argumentsOfO = {})
{
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        MilestoneMeeting meeting(argumentsOfO);
        if (const std::string problem = meeting.Problem(); !problem.empty())
            return ns.Skip(problem);
        ASSERT_NO_FATAL_FAILURE(meeting.StartAll());
        ASSERT_FALSE(meeting.Hold().empty());
        body(meeting);
    });
}

// Each program on its own sound server and camera holds the meeting, P1 over its lossy UDP leg
// and the others over TCP.
TEST(MeetingMilestoneEndToEndTest, TheMeetingHoldsWithP1OnALossyUdpLeg)
{
    InHeldMeeting([](MilestoneMeeting& meeting) {
        MeetingWindowsRun& run = meeting.Run();
        EXPECT_TRUE(run.Program(MeetingWindowsRun::P1).Program().WaitForLog("UdpToRouter carrier made"))
            << meeting.Logs();
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P2})
            EXPECT_EQ(run.Program(side).Log().find("UdpToRouter carrier made"), std::string::npos) << side;
        run.StopAll();
    });
}

// With the joiners' speakers showing on and O's microphone switched on in its widget: a tone
// played into O's microphone sink is heard in P2's output within 400 ms of the tone's start, and
// in P1's, over its lossy leg, within 600 ms and on, every lost frame concealed. The
// start is when the player was started, and the recording's time comes from how fast its file
// grew, so the bounds hold a little more than the voice's way. Then O ends the meeting for
// everyone while it still speaks: the joiners' panels go and their outputs fall silent.
TEST(MeetingMilestoneEndToEndTest, OsToneIsHeardAtBothJoiners)
{
    InHeldMeeting([](MilestoneMeeting& meeting) {
        rdtest::ScratchFolder files;
        for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            EXPECT_TRUE(meeting.SpeakerOn(side, files.Path()))
                << MilestoneMeeting::SideName(side) << "'s speaker does not show on; see " << files.Path() << "\n"
                << meeting.Logs();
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

        // A lost frame left unconcealed is played as 20 ms of silence. Over five seconds the leg
        // loses about a dozen of O's frames; a busy machine may now and then starve the output for
        // a frame too, so up to two silent frames are let pass.
        constexpr auto kSteady = std::chrono::seconds(5);
        const auto steadyFrom = *heardAtP1 + std::chrono::milliseconds(20);
        ASSERT_TRUE(rdtest::Eventually([&] { return atP1.Holds(steadyFrom + kSteady); }, ProgramProcess::kWaitLimit));
        const std::vector<float> steady = atP1.Stretch(steadyFrom, kSteady);
        ASSERT_GE(steady.size(), std::size_t(kRate) * 49 / 10);
        double sum = 0;
        for (const float sample : steady)
            sum += double(sample) * sample;
        const double quiet = std::sqrt(sum / double(steady.size())) / 50;
        std::size_t silentFrames = 0, quietRun = 0;
        for (std::size_t i = 0; i <= steady.size(); ++i) {
            if (i < steady.size() && std::fabs(steady[i]) < quiet) {
                ++quietRun;
                continue;
            }
            silentFrames += quietRun / kBlock;
            quietRun = 0;
        }
        EXPECT_LE(silentFrames, 2u) << "P1 plays " << silentFrames << " frames of O's tone as silence\n" << meeting.Logs();
        if (silentFrames > 0)
            rdtest::KeepPicture(files.Path() / "p1-speaker.raw");
        std::printf("P1 plays %zu of %zu frames of O's tone as silence\n", silentFrames, steady.size() / kBlock);

        // O closes all sessions in its panel and ends the meeting for everyone, the question's
        // default answer.
        MeetingWindowsRun& run = meeting.Run();
        const std::string& atO = run.Display(MeetingWindowsRun::O);
        const std::optional<Box> panel = PanelOn(atO);
        ASSERT_TRUE(panel) << meeting.Logs();
        rdtest::meetingwindows::ClickCloseAllButton(atO, *panel);
        const std::string question = rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_INFORMATION"));
        ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::WindowNamed(atO, question).has_value(); },
                                       ProgramProcess::kWaitLimit))
            << "O's close-all button puts no question\n" << meeting.Logs();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", "^" + question + "$", "windowfocus",
                                        "--sync", "%1", "key", "Return"},
                                       atO),
                  0);
        const auto answered = Clock::now();
        for (const auto side : {MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
            const std::string name = MilestoneMeeting::SideName(side);
            EXPECT_TRUE(run.Program(side).Program().WaitForLog(" ended, mode 9, side 2")) << name << meeting.Logs();
            EXPECT_TRUE(rdtest::Eventually([&] { return !PanelOn(run.Display(side)); }, ProgramProcess::kWaitLimit))
                << name << " keeps its panel\n" << meeting.Logs();
        }
        // What was on its way when the sessions ended has been played a second after the answer.
        const auto quietFrom = answered + std::chrono::seconds(1);
        for (auto* at : {&atP1, &atP2}) {
            const std::string name = at == &atP1 ? "P1" : "P2";
            ASSERT_TRUE(rdtest::Eventually([&] { return at->Holds(quietFrom + std::chrono::seconds(2)); },
                                           ProgramProcess::kWaitLimit));
            const auto last = at->LastTone(answered);
            EXPECT_TRUE(!last || *last < quietFrom)
                << name << " hears O's tone "
                << std::chrono::duration<double, std::milli>(last.value_or(answered) - answered).count()
                << " ms after the meeting ended\n"
                << meeting.Logs();
            std::printf("%s hears O's tone to %.0f ms after the meeting ended\n", name.c_str(),
                        last ? std::chrono::duration<double, std::milli>(*last - answered).count() : 0.0);
        }
        player.Kill();
        run.StopAll();
    });
}

// O's 1 kHz and P1's 440 Hz, played together, are both heard in P2's output, mixed, while the
// microphone meters of O and P1 move and P2's, silent, stays at rest. Then P2 speaks and mutes its
// microphone: from 200 ms after the click on, beyond the voice's way to each listener, neither O
// nor P1 hears P2's tone any more.
TEST(MeetingMilestoneEndToEndTest, TwoVoicesAreMixedAtP2AndP2sMuteSilencesIt)
{
    InHeldMeeting([](MilestoneMeeting& meeting) {
        rdtest::ScratchFolder files;
        const fs::path shots = files.Path();
        ASSERT_NO_FATAL_FAILURE(meeting.MicrophoneOn(MeetingWindowsRun::O, shots));
        ASSERT_NO_FATAL_FAILURE(meeting.MicrophoneOn(MeetingWindowsRun::P1, shots));
        ASSERT_NO_FATAL_FAILURE(meeting.AudioConferenceFrame(MeetingWindowsRun::P2, shots));

        const fs::path high = files.Path() / "1000.wav";
        const fs::path low = files.Path() / "440.wav";
        ASSERT_NO_FATAL_FAILURE(WriteTone(high));
        ASSERT_NO_FATAL_FAILURE(rdtest::testtone::WriteToneOf(low, 440));
        std::array<std::optional<Recording>, 3> at;
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
            at[side].emplace(meeting.Sound(side), files.Path() / (MilestoneMeeting::SideName(side) + "-speaker.raw"));
            ASSERT_TRUE(at[side]->Running()) << meeting.Logs();
        }
        const auto settled = Clock::now() + std::chrono::seconds(1);
        rdtest::Eventually([&] {
            for (auto& recording : at)
                recording->Watch();
            return Clock::now() > settled;
        });

        // Before anyone speaks every microphone meter is at rest.
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            EXPECT_EQ(meeting.MicrophoneMeter(side, shots), 0) << MilestoneMeeting::SideName(side) << "'s microphone meter";
        const auto played = Clock::now();
        rdtest::SoundToolProcess fromO = meeting.Sound(MeetingWindowsRun::O).Play(high, kMicrophone);
        rdtest::SoundToolProcess fromP1 = meeting.Sound(MeetingWindowsRun::P1).Play(low, kMicrophone);
        ASSERT_TRUE(fromO.Running() && fromP1.Running()) << meeting.Logs();
        constexpr std::size_t kMixWindow = kRate / 10;
        const auto both = [](const std::vector<float>& samples, std::size_t index) {
            return rdtest::testtone::AllHeardIn(samples, index, kMixWindow, {440.0, 1000.0});
        };
        std::optional<Clock::time_point> mixed;
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return bool(mixed = at[MeetingWindowsRun::P2]->First(played, kMixWindow, both)); },
            ProgramProcess::kWaitLimit))
            << "P2 does not hear O's and P1's tones together\n" << meeting.Logs();
        if (mixed)
            std::printf("O's and P1's tones heard together at P2 %.0f ms after the players started\n",
                        std::chrono::duration<double, std::milli>(*mixed - played).count());
        // The meters as the people see them over a second of speaking (a steady tone holds them
        // steady).
        std::array<std::vector<int>, 3> fills;
        for (int i = 0; i < 8; ++i) {
            for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
                if (const auto fill = meeting.MicrophoneMeter(side, shots))
                    fills[side].push_back(*fill);
            usleep(150 * 1000);
        }
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2}) {
            const std::string name = MilestoneMeeting::SideName(side);
            ASSERT_EQ(fills[side].size(), 8u) << "no microphone meter on " << name << "'s screen";
            const int most = *std::max_element(fills[side].begin(), fills[side].end());
            if (side == MeetingWindowsRun::P2)
                EXPECT_EQ(most, 0) << "the silent P2's microphone meter moves";
            else
                EXPECT_GT(most, 0) << name << "'s microphone meter stays at rest while it speaks";
        }
        fromO.Kill();
        fromP1.Kill();

        // P2 speaks, is heard by both, and mutes.
        ASSERT_NO_FATAL_FAILURE(meeting.MicrophoneOn(MeetingWindowsRun::P2, shots));
        const auto spoken = Clock::now();
        rdtest::SoundToolProcess fromP2 = meeting.Sound(MeetingWindowsRun::P2).Play(high, kMicrophone);
        ASSERT_TRUE(fromP2.Running()) << meeting.Logs();
        std::array<std::optional<Clock::time_point>, 3> heard;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1})
                    heard[side] = heard[side] ? heard[side] : at[side]->Onset(spoken);
                return heard[MeetingWindowsRun::O] && heard[MeetingWindowsRun::P1];
            },
            ProgramProcess::kWaitLimit))
            << "O or P1 does not hear P2's tone\n" << meeting.Logs();
        // The tone has been heard for a while when P2 mutes.
        usleep(500 * 1000);
        const Clock::time_point muted = meeting.MicrophoneOff(MeetingWindowsRun::P2, shots);
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1}) {
            const auto way = *heard[side] - spoken;
            const auto silentFrom = muted + std::chrono::milliseconds(200) + way;
            ASSERT_TRUE(rdtest::Eventually([&] { return at[side]->Holds(silentFrom + std::chrono::seconds(1)); },
                                           ProgramProcess::kWaitLimit));
            const auto last = at[side]->LastTone(muted);
            ASSERT_TRUE(last) << MilestoneMeeting::SideName(side) << " hears P2's tone no more even before the mute";
            EXPECT_LT(*last, silentFrom) << MilestoneMeeting::SideName(side) << " hears P2's tone "
                                         << std::chrono::duration<double, std::milli>(*last - muted - way).count()
                                         << " ms after the mute, beyond the voice's way\n"
                                         << meeting.Logs();
            std::printf("%s hears P2's tone to %.0f ms after the mute, its voice's way %.0f ms\n",
                        MilestoneMeeting::SideName(side).c_str(),
                        std::chrono::duration<double, std::milli>(*last - muted).count(),
                        std::chrono::duration<double, std::milli>(way).count());
        }
        fromP2.Kill();
        meeting.Run().StopAll();
    });
}

// Each person opens the video frame with the panel's video button, and the person at P2 switches
// its camera on with its local tile's crossed-out camera: O's and P1's tiles show P2's test
// pattern, the only camera on, near the picture its counter names, and the counter moves on.
TEST(MeetingMilestoneEndToEndTest, P2sCameraShowsInOsAndP1sTiles)
{
    InHeldMeeting([](MilestoneMeeting& meeting) {
        rdtest::ScratchFolder files;
        const fs::path shots = files.Path();
        MeetingWindowsRun& run = meeting.Run();
        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
            ASSERT_NO_FATAL_FAILURE(meeting.VideoFrameOpened(side, shots));

        // The local tile, the last of P2's frame, shows its camera crossed out until it is clicked;
        // the person clicks it once the frame has settled, where two looks in a row find it.
        const std::string& atP2 = run.Display(MeetingWindowsRun::P2);
        const auto crossedOut = [&] {
            const auto shot = Screen::Screenshot(atP2, shots / "p2-video.ppm");
            return shot ? CrossedOutCameraIn(*shot, meeting.VideoFrame(MeetingWindowsRun::P2, *shot)) : std::nullopt;
        };
        std::optional<Screen::Point> camera;
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                const auto before = camera;
                camera = crossedOut();
                return camera && before && camera->x == before->x && camera->y == before->y;
            },
            ProgramProcess::kWaitLimit))
            << "no crossed-out camera in P2's video frame; see " << shots << "\n" << meeting.Logs();
        rdtest::KeepPicture(shots / "p2-video.ppm");
        ASSERT_TRUE(camera);
        // The tile's controls answer once the pointer has come onto the tile. A click that a busy
        // program missed leaves the camera crossed out, and the person clicks once more.
        const auto until = Clock::now() + ProgramProcess::kWaitLimit;
        bool on = false;
        while (!on && Clock::now() < until) {
            EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(camera->x + 40),
                                            std::to_string(camera->y + 40), "sleep", "0.3", "mousemove", "--sync",
                                            std::to_string(camera->x), std::to_string(camera->y), "sleep", "0.3",
                                            "click", "1"},
                                           atP2),
                      0);
            on = rdtest::Eventually([&] { return !crossedOut(); }, std::chrono::seconds(20));
        }
        EXPECT_TRUE(on) << "P2's camera still shows crossed out; see " << shots << "\n" << meeting.Logs();

        for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1}) {
            const std::string name = MilestoneMeeting::SideName(side);
            const fs::path file = shots / (name + "-tiles.ppm");
            // P2's pattern, near the picture its counter names, first seen and then moved on.
            std::optional<uint32_t> first;
            std::optional<uint32_t> later;
            double psnr = 0;
            EXPECT_TRUE(rdtest::Eventually(
                [&] {
                    const auto shot = Screen::Screenshot(run.Display(side), file);
                    const auto shown = shot ? rdtest::ShownPatterns(*shot) : std::vector<rdtest::ShownPattern>{};
                    if (shown.size() != 1)
                        return false;
                    psnr = rdtest::PsnrAgainstPattern(*shot, shown[0].box, shown[0].counter);
                    if (psnr <= 30)
                        return false;
                    if (!first)
                        first = shown[0].counter;
                    else if (shown[0].counter > *first)
                        later = shown[0].counter;
                    return later.has_value();
                },
                ProgramProcess::kWaitLimit))
                << "P2's pattern does not show and move on in " << name << "'s tiles (first "
                << (first ? std::to_string(*first) : "none") << ", " << psnr << " dB); see " << shots << "\n"
                << meeting.Logs();
            rdtest::KeepPicture(file);
            if (later)
                std::printf("%s shows P2's pattern at %.1f dB, its counter from %u to %u\n", name.c_str(), psnr, *first,
                            *later);
        }
        run.StopAll();
    });
}

// O's back monitor in its panel's column: the participants, the closed audio conference, the back
// monitor ("Your screen"), then the file box; its buttons stand just above the file box.
struct BackMonitorAtO {
    Box panel;
    Box miniature;
    Screen::Point playPause;
};

std::optional<BackMonitorAtO> FindBackMonitor(MilestoneMeeting& meeting, const fs::path& shots)
{
    const std::string& atO = meeting.Run().Display(MeetingWindowsRun::O);
    std::optional<Box> panel;
    std::optional<rdtest::PpmPicture> shot;
    std::vector<int> headers;
    if (!rdtest::Eventually(
            [&] {
                return (panel = PanelOn(atO)) && (shot = Screen::Screenshot(atO, shots / "o-panel.ppm")) &&
                       (headers = FrameHeaderTops(*shot, *panel)).size() >= 4;
            },
            ProgramProcess::kWaitLimit))
        return std::nullopt;
    rdtest::KeepPicture(shots / "o-panel.ppm");
    return BackMonitorAtO{*panel,
                          {panel->x + rdtest::kPanelColumnX, headers[2] + rdtest::kPanelFrameHeader,
                           panel->width - rdtest::kPanelColumnX, headers[3] - 28 - headers[2] - rdtest::kPanelFrameHeader},
                          {panel->x + kBackMonitorPlayX, headers[3] - kBackMonitorButtonsAbove}};
}

// O presents its screen, which is sent from the presentation's start: its back monitor's miniature
// shows O's screen scaled to its width, patch by patch.
TEST(MeetingMilestoneEndToEndTest, OsBackMonitorPreviewsThePresentedScreen)
{
    InHeldMeeting([](MilestoneMeeting& meeting) {
        rdtest::ScratchFolder files;
        const fs::path shots = files.Path();
        MeetingWindowsRun& run = meeting.Run();
        const std::string& atO = run.Display(MeetingWindowsRun::O);
        const std::optional<BackMonitorAtO> backMonitor = FindBackMonitor(meeting, shots);
        ASSERT_TRUE(backMonitor) << "O's panel shows no back monitor\n" << meeting.Logs();
        const Box* panel = &backMonitor->panel;
        const Box& miniature = backMonitor->miniature;
        // A window of O's, left of the panel: most of the screen is the root window's black.
        rdtest::XvfbScreen drawing(atO);
        ASSERT_TRUE(drawing.Connected());
        drawing.ShowWindow(std::max(0, panel->x - 840), 40, 800, 600, 0, 0x10D0D0);
        std::optional<rdtest::PpmPicture> shot;

        std::size_t off = 0, checked = 0;
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                shot = Screen::Screenshot(atO, shots / "o-preview.ppm");
                if (!shot)
                    return false;
                // The panel is left out of what is sent: its part of the miniature is black, and
                // not compared.
                const double scale = double(miniature.width) / shot->width;
                const Box self{miniature.x + int(panel->x * scale), miniature.y + int(panel->y * scale),
                               int(panel->width * scale) + 1, int(panel->height * scale) + 1};
                off = rdtest::ScaledViewMismatches(*shot, {miniature.x, miniature.y}, *shot, scale, checked, {self});
                // Most of the screen is the root window's black, which an empty miniature matches:
                // O's window, a tenth of it, must show there too.
                std::size_t lit = 0;
                for (int y = miniature.y; y < miniature.y + miniature.height; ++y)
                    for (int x = miniature.x; x < miniature.x + miniature.width; ++x)
                        lit += shot->Rgb(x, y) != 0;
                return checked > 20 && off <= checked / 100 &&
                       lit * 20 >= std::size_t(miniature.width) * std::size_t(miniature.height);
            },
            ProgramProcess::kWaitLimit))
            << off << " of " << checked << " patches of O's screen differ in its miniature; see " << shots << "\n"
            << meeting.Logs();
        rdtest::KeepPicture(shots / "o-preview.ppm");
        run.StopAll();
    });
}

// O presents its screen, where a window of one colour stands: P1's view of it shows that colour.
// O pauses the sending with its back monitor's pause button and covers the window with one of
// another colour: O's screen shows it, P1's view stays as it was. O sends again with the play
// button, and P1's view shows the new colour.
TEST(MeetingMilestoneEndToEndTest, P1SeesOsScreenAndItHoldsWhileOPauses)
{
    InHeldMeeting([](MilestoneMeeting& meeting) {
        rdtest::ScratchFolder files;
        const fs::path shots = files.Path();
        MeetingWindowsRun& run = meeting.Run();
        const std::string& atO = run.Display(MeetingWindowsRun::O);
        const std::string& atP1 = run.Display(MeetingWindowsRun::P1);
        ProgramProcess& o = run.Program(MeetingWindowsRun::O).Program();
        constexpr uint32_t kFirst = 0x10D0D0, kSecond = 0xF08010;
        // A quarter of its area even when P1 shows O's screen at half its size.
        constexpr unsigned kWidth = 320, kHeight = 240;
        constexpr std::size_t kSeen = kWidth * kHeight / 16;

        const std::optional<BackMonitorAtO> backMonitor = FindBackMonitor(meeting, shots);
        ASSERT_TRUE(backMonitor) << "O's panel shows no back monitor\n" << meeting.Logs();
        rdtest::XvfbScreen drawing(atO);
        ASSERT_TRUE(drawing.Connected());
        // Left of the panel, clear of its column.
        const int left = std::max(0, backMonitor->panel.x - int(kWidth) - 40);
        drawing.ShowWindow(left, 40, kWidth, kHeight, 0, kFirst);

        const auto p1Shows = [&](uint32_t rgb, const char* name) {
            const auto shot = Screen::Screenshot(atP1, shots / (std::string("p1-") + name + ".ppm"));
            return shot ? std::optional<std::size_t>(PixelsNear(*shot, rgb)) : std::nullopt;
        };
        // The play and pause button follows the state in force as O's panel hears it: a press taken
        // before it heard the last change repeats that state, and is followed by another.
        const auto pressUntil = [&](const char* state) {
            const std::size_t from = o.LogLines().size();
            const std::string line = std::string("DesktopSessionHost: the presented screen is ") + state;
            for (int press = 0; press < 3; ++press) {
                if (!Screen::Click(atO, backMonitor->playPause))
                    return false;
                if (rdtest::Eventually([&] { return o.FindInLog(line, from).has_value(); }, std::chrono::seconds(15)))
                    return true;
            }
            return false;
        };

        // O's screen is sent from the presentation's start.
        std::optional<std::size_t> seen;
        EXPECT_TRUE(rdtest::Eventually([&] { return (seen = p1Shows(kFirst, "first")) && *seen >= kSeen; },
                                       ProgramProcess::kWaitLimit))
            << "P1 does not show O's screen (" << seen.value_or(0) << " pixels of its window); see " << shots << "\n"
            << meeting.Logs();
        rdtest::KeepPicture(shots / "p1-first.ppm");
        EXPECT_TRUE(run.Program(MeetingWindowsRun::P1).Program().FindInLog("Subscribe stream now streamID="));

        // Paused: O's screen changes, P1's view does not.
        ASSERT_TRUE(pressUntil("paused")) << meeting.Logs();
        drawing.ShowWindow(left, 40, kWidth, kHeight, 0, kSecond);
        EXPECT_TRUE(rdtest::Eventually(
            [&] {
                const auto shot = Screen::Screenshot(atO, shots / "o-second.ppm");
                return shot && PixelsNear(*shot, kSecond) >= kWidth * kHeight;
            },
            ProgramProcess::kWaitLimit));
        const auto heldUntil = Clock::now() + std::chrono::seconds(4);
        while (Clock::now() < heldUntil) {
            const auto first = p1Shows(kFirst, "held"), second = p1Shows(kSecond, "held");
            ASSERT_TRUE(first && second);
            EXPECT_GE(*first, kSeen) << "P1's view lost O's first window while O paused; see " << shots;
            EXPECT_EQ(*second, 0u) << "P1's view changed while O paused; see " << shots;
            if (*first < kSeen || *second != 0) {
                rdtest::KeepPicture(shots / "p1-held.ppm");
                break;
            }
        }

        // Sent again: P1's view follows.
        ASSERT_TRUE(pressUntil("sent")) << meeting.Logs();
        EXPECT_TRUE(rdtest::Eventually([&] { return (seen = p1Shows(kSecond, "second")) && *seen >= kSeen; },
                                       ProgramProcess::kWaitLimit))
            << "P1's view does not follow O's screen after the pause (" << seen.value_or(0) << " pixels); see "
            << shots << "\n" << meeting.Logs();
        rdtest::KeepPicture(shots / "p1-second.ppm");
        run.StopAll();
    });
}

// O records the meeting from its back monitor's menu while it speaks: the stored recording, read
// back, holds O's screen, a whole picture first, and O's voice, in the order of their times.
TEST(MeetingMilestoneEndToEndTest, OsRecordingHoldsItsScreenAndItsVoiceInOrder)
{
    rdtest::ScratchFolder scratch;
    // The programs run as another user: the folder is theirs to write into.
    const fs::path folder = scratch.Path() / "recordings";
    fs::create_directories(folder);
    fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::all);
    InHeldMeeting(
        [&](MilestoneMeeting& meeting) {
            rdtest::ScratchFolder files;
            const fs::path shots = files.Path();
            MeetingWindowsRun& run = meeting.Run();
            ProgramProcess& o = run.Program(MeetingWindowsRun::O).Program();
            ASSERT_NO_FATAL_FAILURE(meeting.MicrophoneOfOOn(shots));
            rdtest::BackMonitorMenu menu(run, shots);
            ASSERT_TRUE(menu.Find()) << "O's panel shows no back monitor\n" << meeting.Logs();

            std::size_t from = o.LogLines().size();
            ASSERT_NO_FATAL_FAILURE(menu.TakeRecordingEntry(0));
            ASSERT_TRUE(o.WaitForLog("SessionRecorder: Execute start recording", from)) << meeting.Logs();
            const fs::path tone = files.Path() / "1000.wav";
            ASSERT_NO_FATAL_FAILURE(WriteTone(tone));
            rdtest::SoundToolProcess player = meeting.Sound(MeetingWindowsRun::O).Play(tone, kMicrophone);
            ASSERT_TRUE(player.Running()) << meeting.Logs();
            usleep(3000 * 1000);
            player.Kill();

            from = o.LogLines().size();
            // Recording: the pause is the first entry that can be taken, and the stop the next.
            ASSERT_NO_FATAL_FAILURE(menu.TakeRecordingEntry(1));
            ASSERT_TRUE(o.WaitForLog("CSessionRecorder::FinalizeAndCloseTempFile", from)) << meeting.Logs();
            std::vector<fs::path> stored;
            EXPECT_TRUE(rdtest::Eventually(
                [&] {
                    stored.clear();
                    for (const auto& entry : fs::directory_iterator(folder))
                        if (entry.path().extension() == ".rds")
                            stored.push_back(entry.path());
                    return stored.size() == 1;
                },
                ProgramProcess::kWaitLimit))
                << stored.size() << " recordings stored\n" << meeting.Logs();
            ASSERT_EQ(stored.size(), 1u);

            std::ifstream in(stored[0], std::ios::binary);
            rdgui::RecordedSessionReader reader(in);
            ASSERT_TRUE(reader.ReadHeader());
            std::vector<std::pair<uint32_t, int>> records;
            std::map<int, int> counts;
            rdgui::RecordedSessionReader::Block block;
            while (reader.ReadBlock(block))
                for (const auto& record : block.records) {
                    rdhelper::BCommand command;
                    EXPECT_EQ(command.TryDeserialize(block.Command(record), int32_t(record.length)),
                              int32_t(record.length));
                    records.emplace_back(record.time, command.GetType());
                    ++counts[command.GetType()];
                }
            EXPECT_TRUE(reader.AtEnd());
            std::string types;
            for (const auto& [type, count] : counts)
                types += " " + std::to_string(type) + "x" + std::to_string(count);
            std::printf("the recording holds %zu commands:%s\n", records.size(), types.c_str());
            using Recorder = rdgui::CSessionRecorder;
            const auto firstScreen = std::find_if(records.begin(), records.end(), [](const auto& r) {
                return r.second == Recorder::TypeKeyframe || r.second == Recorder::TypeUpdate;
            });
            ASSERT_NE(firstScreen, records.end()) << "no picture of O's screen:" << types;
            EXPECT_EQ(firstScreen->second, Recorder::TypeKeyframe);
            // Three seconds of 20 ms frames, and more while the menu was used.
            EXPECT_GE(counts[Recorder::TypeVoIPData], 100) << "O's voice is not recorded:" << types;
            for (std::size_t i = 1; i < records.size(); ++i)
                EXPECT_LE(records[i - 1].first, records[i].first) << "record " << i << " of type " << records[i].second;
            run.StopAll();
        },
        {"-SessionRecorderDirectory", folder.string()});
}

} // namespace
} // namespace meetingmilestoneendtoendtest

#endif
