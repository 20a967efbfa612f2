// Voice between two built programs in a remote-control session, through their audio-conference
// widgets as the people at them use them: A on the X display P, B on S, online through the fake
// master and router on loopback, each with a private PulseAudio server of its own (a null sink
// whose monitor is the default source, the microphone, and a null sink as the default output).
// B opens the widget from its toolbar, A from its host panel's bar; opening it leaves A's
// microphone unmuted in the sound server. A's microphone clicked on in A's widget starts the voice
// transmission to B and clicked again stops it; a 1 kHz tone played into A's microphone sink is to
// be heard in the monitor of B's output, well above the rest of the band, and fall silent when A
// mutes; a speaker that the person at B chose in B's preferences before the session is the one A
// is heard on. B, the controlling side, is the organizer: its pick of the telephone conference
// reaches A, and the session number that B's widget asks for comes from the master through A to
// both widgets.
#include "app/AudioConferenceAtDisplay.h"
#include "app/TestTone.h"
#include "app/MainWindowAtDisplay.h"
#include "app/PreferencesAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "app/SoundPairRun.h"
#include "platform/audio/WavFile.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PpmPicture.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH)

namespace audioconferenceendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::Eventually;
using rdtest::PrivateSoundServer;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "voice 4417";
constexpr const char* kMicrophone = "microphone";
constexpr const char* kSpeaker = "speaker";
constexpr const char* kHeadphones = "headphones";
constexpr const char* kDialInNumber = "4711 0815";

// B's sound server makes the sinks asked for; the speaker is its default output all the same.
class AudioRun : public rdtest::SoundPairRun {
public:
    explicit AudioRun(std::vector<std::string> sinksOfB = {kMicrophone, kSpeaker})
        : SoundPairRun({.idB = 300000823,
                        .icB = 55667833,
                        .password = kPassword,
                        .sinksOfB = std::move(sinksOfB),
                        .masterArguments = {"--dial-in-number", kDialInNumber}})
    {
    }
};

using Scenario = rdtest::RemoteControlScenario<AudioRun>;
using Screen = rdtest::ScreenPictureAtDisplay;

// The session's control panel on the display: B's beside its remote-control window, A's host panel.
std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

// The host panel's bar holds one button a widget type, video first: the audio conference's is
// the second, 28 pixels wide and 2 apart from x 4, in the 32-pixel bar at the foot of the header.
Screen::Point AudioConferenceButtonOf(const Box& hostPanel)
{
    constexpr int kHeader = 92, kBar = 32, kFirst = 4, kStep = 30, kButton = 28;
    return {hostPanel.x + kFirst + kStep + kButton / 2, hostPanel.y + kHeader - kBar / 2};
}

using rdtest::MutedMicrophoneIn;

// The organizer's mode buttons at the top of B's widget, one above the other below the frame's
// header: the telephone conference's is the second, its text from 42 pixels right of the panel.
constexpr int kTelephoneX = 132, kTelephoneY = 162;

// Where the reference stands within the box of the shot, within the fonts' tolerance: the first
// place at which at most a few of its pixels differ.
std::optional<Screen::Point> Find(const rdtest::PpmPicture& shot, const Box& within, const rdtest::PpmPicture& reference)
{
    constexpr int kTolerance = rdtest::MainWindowAtDisplay::kTolerance, kAllowed = 10;
    const int right = std::min(shot.width, within.x + within.width) - reference.width;
    const int bottom = std::min(shot.height, within.y + within.height) - reference.height;
    for (int y = std::max(0, within.y); y <= bottom; ++y)
        for (int x = std::max(0, within.x); x <= right; ++x) {
            int off = 0;
            for (int ry = 0; ry < reference.height && off <= kAllowed; ++ry)
                for (int rx = 0; rx < reference.width && off <= kAllowed; ++rx) {
                    const uint8_t* a = shot.At(x + rx, y + ry);
                    const uint8_t* b = reference.At(rx, ry);
                    for (int channel = 0; channel < 3; ++channel)
                        if (std::abs(int(a[channel]) - int(b[channel])) > kTolerance) {
                            ++off;
                            break;
                        }
                }
            if (off <= kAllowed)
                return Screen::Point{x, y};
        }
    return std::nullopt;
}

using rdtest::testtone::Heard;
using rdtest::testtone::kRate;
using rdtest::testtone::WriteTone;
// What the tone is measured over: the last 200 ms recorded.
constexpr std::size_t kWindow = kRate / 5;

// What the last window of the recording carries.
Heard LastWindow(const fs::path& raw)
{
    const std::vector<float> samples = rdtest::ReadRawFloats(raw);
    return samples.size() < kWindow ? Heard{} : rdtest::testtone::HeardIn(samples, samples.size() - kWindow, kWindow);
}

// The panel on the display once it holds a widget below its header: taller than its empty form.
std::optional<Box> PanelWithWidget(const std::string& display, int emptyHeight)
{
    std::optional<Box> panel;
    Eventually([&] { return (panel = PanelOn(display)) && panel->height > emptyHeight + 60; }, ProgramProcess::kWaitLimit);
    return panel && panel->height > emptyHeight + 60 ? panel : std::nullopt;
}

// The session between A and B with both widgets open: B's from its toolbar, A's from its host
// panel's bar; each shows the microphone muted, crossed out, and A's shows it at `microphoneA`.
class OpenWidgets {
public:
    explicit OpenWidgets(AudioRun& run) : m_run(run), m_scenario(run) {}

    void Open()
    {
        ASSERT_NO_FATAL_FAILURE(m_run.Start());
        ASSERT_NO_FATAL_FAILURE(m_scenario.ShowPicture());
        if (beforeSession)
            ASSERT_NO_FATAL_FAILURE(beforeSession());
        ASSERT_NO_FATAL_FAILURE(m_scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(m_scenario.SessionStarts());
        // B picks Audio conference in its toolbar's Audio/Video menu: B's panel shows the widget.
        ASSERT_NO_FATAL_FAILURE(m_scenario.BPicksAudioVideoEntry("audio", "Audio conference", 3));
        ASSERT_TRUE(panelB = PanelWithWidget(m_run.S().Name(), 0)) << "no widget in B's panel\n" << m_run.Logs();
        // The person at A clicks the host panel's audio-conference button.
        const auto emptyA = PanelOn(m_run.P().Name());
        ASSERT_TRUE(emptyA) << "no host panel on P\n" << m_run.Logs();
        ASSERT_TRUE(Screen::Click(m_run.P().Name(), AudioConferenceButtonOf(*emptyA)));
        ASSERT_TRUE(panelA = PanelWithWidget(m_run.P().Name(), emptyA->height))
            << "no widget in A's host panel\n" << m_run.Logs();
        ASSERT_TRUE(Eventually(
            [&] {
                const auto picture = Shot(m_run.P().Name(), "a-widget.ppm");
                return picture && (microphoneA = MutedMicrophoneIn(*picture, *panelA));
            },
            ProgramProcess::kWaitLimit))
            << "no muted microphone in A's widget; see " << files.Path() << "\n" << m_run.Logs();
        EXPECT_TRUE(Eventually([&] {
            const auto picture = Shot(m_run.S().Name(), "b-widget.ppm");
            return picture && MutedMicrophoneIn(*picture, *panelB);
        })) << "no muted microphone in B's widget; see " << files.Path();
    }

    // The person at A clicks the microphone: on, A shows it uncrossed; muted again, crossed out.
    void ClickMicrophoneOfA(bool on, const std::string& name)
    {
        ASSERT_TRUE(Screen::Click(m_run.P().Name(), *microphoneA));
        EXPECT_TRUE(Eventually(
            [&] {
                const auto picture = Shot(m_run.P().Name(), name);
                return picture && MutedMicrophoneIn(*picture, *panelA).has_value() != on;
            },
            ProgramProcess::kWaitLimit))
            << "A's microphone does not show " << (on ? "on" : "muted") << "; see " << files.Path();
    }

    std::optional<rdtest::PpmPicture> Shot(const std::string& display, const std::string& name)
    {
        auto picture = Screen::Screenshot(display, files.Path() / name);
        rdtest::KeepPicture(files.Path() / name);
        return picture;
    }

    void StopAll() { m_scenario.StopAll(); }

    rdtest::ScratchFolder files;
    // What the people do once both programs are online, before B connects.
    std::function<void()> beforeSession;
    std::optional<Box> panelA, panelB;
    std::optional<Screen::Point> microphoneA;

private:
    AudioRun& m_run;
    Scenario m_scenario;
};

// Opening the widget leaves A's microphone on in the sound server; the microphone clicked on in
// A's widget starts the voice transmission to B, clicked again it stops it.
TEST(AudioConferenceEndToEndTest, BothWidgetsOpenAndAsMicrophoneClickedOnSendsVoiceUntilClickedAgain)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        AudioRun run;
        if (const std::string problem = run.Problem(); !problem.empty())
            return ns.Skip(problem);
        OpenWidgets widgets(run);
        ASSERT_NO_FATAL_FAILURE(widgets.Open());
        EXPECT_EQ(run.SoundOfA().Pactl({"get-source-mute", std::string(kMicrophone) + ".monitor"}).value_or(""),
                  "Mute: no\n");

        const std::size_t fromA = run.A().LogLines().size();
        ASSERT_NO_FATAL_FAILURE(widgets.ClickMicrophoneOfA(true, "a-microphone-on.ppm"));
        EXPECT_TRUE(run.A().WaitForLog("Send audio start", fromA)) << run.Logs();
        EXPECT_TRUE(run.A().WaitForLog("VoIP: Sender: Enable transmission", fromA)) << run.Logs();
        // The sender holds the session and pipes what it captures to B.
        EXPECT_TRUE(Eventually([&] {
            return Scenario::LinesSince(run.A(), 0, {"VoIP: Sender: Session-format channel (", "Set piping status to 1"}) > 0;
        })) << run.Logs();

        ASSERT_NO_FATAL_FAILURE(widgets.ClickMicrophoneOfA(false, "a-microphone-muted.ppm"));
        EXPECT_TRUE(run.A().WaitForLog("Send audio stopped", fromA)) << run.Logs();
        EXPECT_TRUE(run.A().WaitForLog("VoIP: Sender: Disable transmission", fromA)) << run.Logs();
        EXPECT_EQ(run.SoundOfA().Pactl({"get-source-mute", std::string(kMicrophone) + ".monitor"}).value_or(""),
                  "Mute: no\n");
        widgets.StopAll();
    });
}

// The dial-in panel's picture that the offscreen tool draws: the session number's label, or with
// an empty number the button that asks for one.
std::optional<rdtest::PpmPicture> DialInPicture(const fs::path& file, const std::string& number)
{
    std::vector<std::string> command{rdtest::MainWindowAtDisplay::BuiltTool("dial_in_picture").string(), "--out",
                                     file.string()};
    if (number.empty())
        command.emplace_back("--button");
    else
        command.insert(command.end(), {"--number", number});
    if (rdtest::RunOnDisplay(command, "") != 0)
        return std::nullopt;
    return rdtest::ReadPpm(file);
}

// B picks the telephone conference in its widget: the mode change reaches A, whose widget shows the
// dial-in panel in place of its speaker and microphone. B's panel asks for the session number with
// its button; A, the incoming side, gets it from the master, shows it and hands it to B, whose
// button gives way to it.
TEST(AudioConferenceEndToEndTest, BsTelephoneConferenceReachesAWhoseWidgetShowsTheMastersSessionNumber)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        AudioRun run;
        if (const std::string problem = run.Problem(); !problem.empty())
            return ns.Skip(problem);
        OpenWidgets widgets(run);
        ASSERT_NO_FATAL_FAILURE(widgets.Open());
        const auto number = DialInPicture(widgets.files.Path() / "session-number.ppm", kDialInNumber);
        const auto button = DialInPicture(widgets.files.Path() / "session-number-button.ppm", "");
        ASSERT_TRUE(number && button);

        ASSERT_TRUE(Screen::Click(run.S().Name(), {widgets.panelB->x + kTelephoneX, widgets.panelB->y + kTelephoneY}));
        EXPECT_TRUE(Eventually(
            [&] {
                const auto panel = PanelOn(run.P().Name());
                const auto picture = widgets.Shot(run.P().Name(), "a-dial-in.ppm");
                return panel && picture && !MutedMicrophoneIn(*picture, *panel);
            },
            ProgramProcess::kWaitLimit))
            << "A's widget still shows its microphone; see " << widgets.files.Path() << "\n" << run.Logs();

        std::optional<Screen::Point> asks;
        ASSERT_TRUE(Eventually(
            [&] {
                const auto panel = PanelOn(run.S().Name());
                const auto picture = widgets.Shot(run.S().Name(), "b-telephone.ppm");
                return panel && picture && (asks = Find(*picture, *panel, *button));
            },
            ProgramProcess::kWaitLimit))
            << "B's widget shows no button for the session number; see " << widgets.files.Path() << "\n" << run.Logs();
        ASSERT_TRUE(Screen::Click(run.S().Name(), {asks->x + button->width / 2, asks->y + button->height / 2}));

        for (const auto& [display, name] : {std::pair{run.P().Name(), "a-session-number.ppm"},
                                            std::pair{run.S().Name(), "b-session-number.ppm"}})
            EXPECT_TRUE(Eventually(
                [&, display = display, name = name] {
                    const auto panel = PanelOn(display);
                    const auto picture = widgets.Shot(display, name);
                    return panel && picture && Find(*picture, *panel, *number);
                },
                ProgramProcess::kWaitLimit))
                << name << " shows no session number; see " << widgets.files.Path() << "\n" << run.Logs();
        widgets.StopAll();
    });
}

// A tone played into A's microphone is heard in the monitor of B's output, 20 dB above the rest of
// the band, and falls silent when A mutes.
TEST(AudioConferenceEndToEndTest, AToneIntoAsMicrophoneIsHeardAtBsSpeakerUntilAMutesIt)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        AudioRun run;
        if (const std::string problem = run.Problem(); !problem.empty())
            return ns.Skip(problem);
        OpenWidgets widgets(run);
        ASSERT_NO_FATAL_FAILURE(widgets.Open());

        // The tone plays into A's microphone all along; B's output is recorded.
        const fs::path tone = widgets.files.Path() / "tone.wav", heardAtB = widgets.files.Path() / "b-speaker.raw";
        ASSERT_NO_FATAL_FAILURE(WriteTone(tone));
        rdtest::SoundToolProcess recorder = run.SoundOfB().Record(std::string(kSpeaker) + ".monitor", heardAtB, kRate, 1);
        rdtest::SoundToolProcess player = run.SoundOfA().Play(tone, kMicrophone);
        ASSERT_TRUE(recorder.Running() && player.Running()) << run.Logs();
        // Muted, A sends nothing: B hears no tone.
        EXPECT_FALSE(Eventually([&] { return LastWindow(heardAtB).Tone(); }, std::chrono::seconds(2)))
            << LastWindow(heardAtB).Text();

        ASSERT_NO_FATAL_FAILURE(widgets.ClickMicrophoneOfA(true, "a-microphone-on.ppm"));
        EXPECT_TRUE(Eventually([&] { return LastWindow(heardAtB).Tone(); }, ProgramProcess::kWaitLimit))
            << "B does not hear A's tone: " << LastWindow(heardAtB).Text() << "\n" << run.Logs();
        const Heard loud = LastWindow(heardAtB);
        ASSERT_NO_FATAL_FAILURE(widgets.ClickMicrophoneOfA(false, "a-microphone-muted.ppm"));
        EXPECT_TRUE(Eventually([&] { return LastWindow(heardAtB).tone < loud.tone / 10; }, ProgramProcess::kWaitLimit))
            << "B still hears A: " << LastWindow(heardAtB).Text() << "\n" << run.Logs();
        player.Kill();
        recorder.Kill();
        widgets.StopAll();
    });
}

// The person at B opens the preferences from B's main window, takes the last of the speakers that
// the audio pane lists, the headphones, applies and closes the window. A pop-up that opens late on
// a loaded machine may miss the keys and still cover the box when it is looked at, so the person
// opens the window again to see that the pane names the chosen speaker, and chooses again if not.
void ChooseTheHeadphonesInBsPreferences(AudioRun& run)
{
    namespace pref = rdtest::preferences;
    const std::string& s = run.S().Name();
    const fs::path shots = run.FilesOfB();
    const pref::Point box = pref::audio::kSpeakers;
    const auto openAtTheAudioPane = [&] {
        if (!pref::OpenFromTheMenu(s) ||
            !Eventually([&] { return pref::Shown(s, pref::kAudio) || pref::Shown(s, pref::kGeneral); },
                        ProgramProcess::kWaitLimit))
            return false;
        return pref::Shown(s, pref::kAudio) ||
               (pref::ClickIn(s, pref::kGeneral, pref::kToolbarItem[1]) && pref::ComesUp(s, pref::kAudio));
    };
    ASSERT_TRUE(openAtTheAudioPane()) << run.Logs();
    const auto standard = pref::Picture(s, pref::kAudio, shots / "audio-standard.ppm");
    ASSERT_TRUE(standard);
    const auto namesAnother = [&] {
        const auto picture = pref::Picture(s, pref::kAudio, shots / "audio-chosen.ppm");
        return picture && pref::ChangedIn(*standard, *picture, {box.x - 100, box.y - 8}, {box.x + 80, box.y + 8}) > 20;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (int choice = 0; choice < 3 && !namesAnother(); ++choice)
            ASSERT_TRUE(pref::ChooseTheLastEntry(s, pref::kAudio, box));
        ASSERT_TRUE(namesAnother()) << "B's audio pane names no other speaker\n" << run.Logs();
        ASSERT_TRUE(pref::ClickIn(s, pref::kAudio, pref::audio::kApply));
        // Applied, the window closes without asking.
        ASSERT_TRUE(pref::Close(s, pref::kAudio));
        ASSERT_TRUE(pref::Goes(s, pref::kAudio)) << run.Logs();
        // Opened again, the pane shows what is stored, with no pop-up over it.
        ASSERT_TRUE(openAtTheAudioPane()) << run.Logs();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (namesAnother()) {
            ASSERT_TRUE(pref::Close(s, pref::kAudio));
            ASSERT_TRUE(pref::Goes(s, pref::kAudio)) << run.Logs();
            return;
        }
    }
    FAIL() << "B's audio pane never kept the chosen speaker\n" << run.Logs();
}

// A's tone reaches B's headphones, chosen before the session, and nothing of it the speaker, which
// is the sound server's default output.
TEST(AudioConferenceEndToEndTest, TheSpeakerChosenInBsPreferencesIsTheOneTheNextSessionPlaysOn)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        AudioRun run({kMicrophone, kSpeaker, kHeadphones});
        if (const std::string problem = run.Problem(); !problem.empty())
            return ns.Skip(problem);
        OpenWidgets widgets(run);
        widgets.beforeSession = [&run] { ChooseTheHeadphonesInBsPreferences(run); };
        ASSERT_NO_FATAL_FAILURE(widgets.Open());

        const fs::path tone = widgets.files.Path() / "tone.wav", atSpeaker = widgets.files.Path() / "b-speaker.raw",
                       atHeadphones = widgets.files.Path() / "b-headphones.raw";
        ASSERT_NO_FATAL_FAILURE(WriteTone(tone));
        rdtest::SoundToolProcess speaker = run.SoundOfB().Record(std::string(kSpeaker) + ".monitor", atSpeaker, kRate, 1);
        rdtest::SoundToolProcess headphones =
            run.SoundOfB().Record(std::string(kHeadphones) + ".monitor", atHeadphones, kRate, 1);
        rdtest::SoundToolProcess player = run.SoundOfA().Play(tone, kMicrophone);
        ASSERT_TRUE(speaker.Running() && headphones.Running() && player.Running()) << run.Logs();
        ASSERT_NO_FATAL_FAILURE(widgets.ClickMicrophoneOfA(true, "a-microphone-on.ppm"));
        EXPECT_TRUE(Eventually([&] { return LastWindow(atHeadphones).Tone(); }, ProgramProcess::kWaitLimit))
            << "B's headphones do not play A's tone: " << LastWindow(atHeadphones).Text() << "\n" << run.Logs();
        EXPECT_FALSE(LastWindow(atSpeaker).Tone()) << LastWindow(atSpeaker).Text();
        player.Kill();
        speaker.Kill();
        headphones.Kill();
        widgets.StopAll();
    });
}

} // namespace
} // namespace audioconferenceendtoendtest

#endif
