// The full edition's preferences as a person uses them on an X display, the program reaching its
// servers only through the HTTP tunnel. The person opens the preferences from the main window's
// menu. In the proxy sheet a port of 70 000 is refused with its message; tinyproxy's address and
// port are taken, and the user and password that tinyproxy then asks for are typed into the
// authentication dialog: the program goes online through the proxy, and no settings file holds
// the password. A change closed with "Don't apply" leaves the settings as they were. An options
// password is stored only as its verifier; opening the preferences again asks for it, a wrong
// one asks again, the right one opens them. On the audio pane the meter moves while a tone plays
// into the microphone, and the sound server's sources and sinks are there to choose; the video
// pane previews the test-pattern camera. SIGTERM ends the program with 0.
#include "app/PreferencesAtDisplay.h"
#include "app/TestTone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_PROGRAM_PATH)

namespace preferencesendtoendtest {
namespace {

namespace fs = std::filesystem;
namespace pref = rdtest::preferences;
using pref::Point;

constexpr const char* kOptionsPassword = "opt2468x";

// Places in the windows, from their top left corners, as the panes first open.
namespace general {
constexpr Point kLogging{27, 92}, kOptionsPassword{200, 148}, kConfirm{200, 176}, kProxySettings{65, 203},
    kApply{235, 241};
} // namespace general
namespace audio = pref::audio;
namespace video {
constexpr Point kPreviewFrom{110, 140}, kPreviewTo{426, 378};
} // namespace video
namespace proxy {
constexpr Point kManual{20, 72}, kAddress{167, 99}, kPort{167, 127}, kOk{100, 212};
} // namespace proxy
namespace question {
constexpr Point kDontApply{170, 90};
} // namespace question

std::string FileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class PreferencesRun {
public:
    explicit PreferencesRun(pref::PreferencesStage& stage) : m_stage(stage), m_display(stage.Display()) {}

    // The settings files of the user's and of the machine's domain, one after the other.
    std::string SettingsText() const
    {
        std::string text;
        for (const char* domain : {"com.rondelmark.Rondelmark10.plist", "com.rondelmark.Rondelmark10.Machine.plist"})
            text += FileText(m_stage.Machine().Home() / "config/rondelmark" / domain);
        return text;
    }
    fs::path Shot(const std::string& name) const { return m_stage.Pictures() / (name + ".ppm"); }
    // With RD_KEEP_PICTURES naming a folder, the pictures so far are copied there for a look.
    std::string Why()
    {
        if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
            std::error_code ec;
            fs::copy(m_stage.Pictures(), keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
        }
        return m_stage.Logs();
    }

    std::optional<rdtest::PpmPicture> Picture(const std::string& title, const std::string& name)
    {
        return pref::Picture(m_display, title, Shot(name));
    }

    // A port out of range keeps the sheet open with its message; tinyproxy's own is taken, and the
    // credentials it asks for are answered in the authentication dialog.
    void SetTheProxy()
    {
        const rdtest::Tinyproxy& tiny = m_stage.Proxy();
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kGeneral, general::kProxySettings));
        ASSERT_TRUE(pref::ComesUp(m_display, pref::kProxyDialog)) << Why();
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kProxyDialog, proxy::kManual));
        ASSERT_TRUE(pref::TypeAt(m_display, pref::kProxyDialog, proxy::kAddress, "127.0.0.1"));
        ASSERT_TRUE(pref::TypeAt(m_display, pref::kProxyDialog, proxy::kPort, "70000"));
        const auto typed = Picture(pref::kProxyDialog, "proxy-typed");
        ASSERT_TRUE(typed);
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kProxyDialog, proxy::kOk));
        // The message comes below the fields and the sheet grows for it; nothing is sent.
        std::optional<rdtest::PpmPicture> refused;
        EXPECT_TRUE(rdtest::Eventually([&] {
            refused = Picture(pref::kProxyDialog, "proxy-refused");
            return refused && refused->height > typed->height;
        })) << Why();
        EXPECT_TRUE(pref::Shown(m_display, pref::kProxyDialog));
        EXPECT_FALSE(m_stage.Program().FindInLog("CProxyConfiguration::SetExplicitProxy"));

        // The message moved OK down: Return presses it.
        ASSERT_TRUE(pref::TypeAt(m_display, pref::kProxyDialog, proxy::kPort, std::to_string(tiny.Port())));
        ASSERT_TRUE(pref::Keys(m_display, pref::kProxyDialog, {"Return"}));
        ASSERT_TRUE(pref::Goes(m_display, pref::kProxyDialog)) << Why();

        ASSERT_TRUE(pref::ComesUp(m_display, pref::kProxyAuthentication)) << Why();
        ASSERT_TRUE(pref::Steps(m_display, {pref::Focus(pref::kProxyAuthentication),
                                            {"type", "--delay", "20", pref::kProxyUser},
                                            {"key", "Tab"},
                                            {"type", "--delay", "20", pref::kProxyPassword},
                                            {"key", "Return"}}));
        EXPECT_TRUE(rdtest::RoutedOnline(m_stage.Machine())) << m_stage.Proxy().Log() << Why();
        EXPECT_GE(Count(m_stage.Proxy().Log(), "Established connection to host"), 1) << m_stage.Proxy().Log();
        EXPECT_EQ(pref::FilesHolding(m_stage.Machine().Home() / "config", pref::kProxyPassword),
                  std::vector<fs::path>{});
    }

    // The logging box changed, then the window closed: the question comes, "Don't apply" closes
    // the window and the settings stay as they were.
    void CloseWithoutApplying()
    {
        const std::string before = SettingsText();
        ASSERT_FALSE(before.empty());
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kGeneral, general::kLogging));
        ASSERT_TRUE(pref::Close(m_display, pref::kGeneral));
        ASSERT_TRUE(pref::ComesUp(m_display, pref::kPreferencesBoxes)) << Why();
        EXPECT_TRUE(pref::Shown(m_display, pref::kGeneral));
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kPreferencesBoxes, question::kDontApply));
        ASSERT_TRUE(pref::Goes(m_display, pref::kGeneral)) << Why();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(SettingsText(), before);
    }

    // Typed twice and applied: the settings hold no trace of the text.
    void SetTheOptionsPassword()
    {
        ASSERT_TRUE(pref::TypeAt(m_display, pref::kGeneral, general::kOptionsPassword, kOptionsPassword));
        ASSERT_TRUE(pref::TypeAt(m_display, pref::kGeneral, general::kConfirm, kOptionsPassword));
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kGeneral, general::kApply));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(pref::FilesHolding(m_stage.Machine().Home() / "config", kOptionsPassword), std::vector<fs::path>{});
    }

    // The meter's bar fills while the tone plays into the microphone; then the last of the sound
    // server's sources and sinks are chosen and applied.
    void UseTheAudioPane()
    {
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kGeneral, pref::kToolbarItem[1]));
        ASSERT_TRUE(pref::ComesUp(m_display, pref::kAudio)) << Why();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto silent = Picture(pref::kAudio, "audio-silent");
        ASSERT_TRUE(silent);
        const fs::path tone = m_stage.Pictures() / "tone.wav";
        ASSERT_NO_FATAL_FAILURE(rdtest::testtone::WriteTone(tone));
        rdtest::SoundToolProcess player = m_stage.Sound().Play(tone, pref::PreferencesStage::kMicrophone);
        std::size_t moved = 0;
        EXPECT_TRUE(rdtest::Eventually([&] {
            const auto loud = Picture(pref::kAudio, "audio-tone");
            moved = loud ? pref::ChangedIn(*silent, *loud, audio::kMeterFrom, audio::kMeterTo) : 0;
            return moved > 200;
        })) << moved << " pixels of the meter changed; " << Why();
        player.Kill();

        const auto standard = Picture(pref::kAudio, "audio-standard");
        ASSERT_TRUE(standard);
        for (Point box : {audio::kMicrophones, audio::kSpeakers})
            ASSERT_TRUE(pref::ChooseTheLastEntry(m_display, pref::kAudio, box));
        // Both boxes now name a device of the sound server's, not the standard ones.
        const auto chosen = Picture(pref::kAudio, "audio-chosen");
        ASSERT_TRUE(chosen);
        for (Point box : {audio::kMicrophones, audio::kSpeakers})
            EXPECT_GT(pref::ChangedIn(*standard, *chosen, {box.x - 100, box.y - 8}, {box.x + 80, box.y + 8}), 20u)
                << "no other device at " << box.x << "," << box.y << "; " << Why();
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kAudio, audio::kApply));
    }

    // The preview shows the pattern's bars, and its moving box moves.
    void UseTheVideoPane()
    {
        ASSERT_TRUE(pref::ClickIn(m_display, pref::kAudio, pref::kToolbarItem[2]));
        ASSERT_TRUE(pref::ComesUp(m_display, pref::kVideo)) << Why();
        std::optional<rdtest::PpmPicture> first;
        EXPECT_TRUE(rdtest::Eventually([&] {
            first = Picture(pref::kVideo, "video-1");
            std::set<uint32_t> colours;
            for (int x = video::kPreviewFrom.x; first && x < std::min(first->width, video::kPreviewTo.x); x += 4)
                colours.insert(first->Rgb(x, video::kPreviewFrom.y + 40));
            return colours.size() >= 6;
        })) << Why();
        ASSERT_TRUE(first);
        EXPECT_TRUE(rdtest::Eventually([&] {
            const auto next = Picture(pref::kVideo, "video-2");
            return next && pref::ChangedIn(*first, *next, video::kPreviewFrom, video::kPreviewTo) > 50;
        })) << Why();
    }

    // Opening again asks for the options password first: a wrong one asks again, the right one
    // opens the window on the pane it showed last.
    void ReopenWithTheOptionsPassword()
    {
        ASSERT_TRUE(pref::Close(m_display, pref::kVideo));
        ASSERT_TRUE(pref::Goes(m_display, pref::kVideo)) << Why();
        ASSERT_TRUE(pref::OpenFromTheMenu(m_display));
        ASSERT_TRUE(pref::ComesUp(m_display, pref::kPreferencesBoxes)) << Why();
        ASSERT_TRUE(pref::Steps(m_display, {pref::Focus(pref::kPreferencesBoxes),
                                            {"type", "--delay", "20", "wrong123"},
                                            {"key", "Return"}}));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_FALSE(pref::Shown(m_display, pref::kVideo));
        ASSERT_TRUE(pref::ComesUp(m_display, pref::kPreferencesBoxes)) << Why();
        ASSERT_TRUE(pref::Steps(m_display, {pref::Focus(pref::kPreferencesBoxes),
                                            {"type", "--delay", "20", kOptionsPassword},
                                            {"key", "Return"}}));
        EXPECT_TRUE(pref::ComesUp(m_display, pref::kVideo)) << Why();
    }

private:
    pref::PreferencesStage& m_stage;
    const std::string m_display;
};

void PreferencesAsAPersonUsesThem(rdtest::NetworkNamespace& ns)
{
    pref::PreferencesStage stage;
    if (const std::string problem = stage.Start(ns); !problem.empty()) {
        ns.Skip(problem);
        return;
    }
    const std::string& display = stage.Display();
    PreferencesRun run(stage);
    ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(display)) << run.Why();
    ASSERT_TRUE(pref::OpenFromTheMenu(display));
    ASSERT_TRUE(pref::ComesUp(display, pref::kGeneral)) << run.Why();
    const auto opened = run.Picture(pref::kGeneral, "general");
    ASSERT_TRUE(opened);

    ASSERT_NO_FATAL_FAILURE(run.SetTheProxy());
    ASSERT_NO_FATAL_FAILURE(run.CloseWithoutApplying());
    // Open again, as it was.
    ASSERT_TRUE(pref::OpenFromTheMenu(display));
    ASSERT_TRUE(pref::ComesUp(display, pref::kGeneral)) << run.Why();
    std::optional<rdtest::PpmPicture> again;
    EXPECT_TRUE(rdtest::Eventually([&] {
        again = run.Picture(pref::kGeneral, "general-again");
        return again && pref::ChangedIn(*opened, *again, {0, 0}, {opened->width, opened->height}) == 0;
    })) << run.Why();
    ASSERT_NO_FATAL_FAILURE(run.SetTheOptionsPassword());
    ASSERT_NO_FATAL_FAILURE(run.UseTheAudioPane());
    ASSERT_NO_FATAL_FAILURE(run.UseTheVideoPane());
    ASSERT_NO_FATAL_FAILURE(run.ReopenWithTheOptionsPassword());

    EXPECT_EQ(stage.Program().Stop(), 0) << run.Why();
    EXPECT_EQ(stage.Program().SanitizerReport(), "");
    for (const std::string& text : {stage.Machine().Log(), stage.Program().Output()})
        for (const char* secret : {pref::kProxyPassword, kOptionsPassword})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(PreferencesEndToEndTest, ThePanesTheProxyAndTheOptionsPasswordAsAPersonUsesThem)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { PreferencesAsAPersonUsesThem(ns); });
}

} // namespace
} // namespace preferencesendtoendtest

#endif
