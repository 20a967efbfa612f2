// A meeting as the people at three built programs of the full edition hold it: O, P1 and P2 each
// on an Xvfb of its own with its windows there, online through the fake master and a fake router
// that admits joiners as a meeting router does (it challenges each for the meeting's password and
// asks the organizer about the ones that prove it). O starts the meeting from its main window's
// menu, and P1 and P2 join by typing its ID and password into their main windows. A run may give
// each program arguments of its own (an account to sign in to), the master its own (the account
// book), and hold its meeting without a password, which each joiner then proves empty. Runs
// inside a network namespace of the test's own, as the router listens on the keep-alive port. The
// meeting's video tiles draw with the painter: Mesa's driver, unloaded at the end, leaves memory
// that LeakSanitizer reports from a library it can no longer name. The computers have no sound
// server, so the audio conference that opens at the start keeps a silent microphone.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/XvfbServer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace rdtest {

class MeetingWindowsRun {
public:
    static constexpr const char* kPassword = "Tide-Lantern4";
    static constexpr uint32_t kSalt = 6217;
    enum Side : std::size_t { O = 0, P1 = 1, P2 = 2 };

    struct Options {
        // To every program after its own arguments.
        std::vector<std::string> extra;
        // To each program after `extra`.
        std::array<std::vector<std::string>, 3> own;
        // To the fake master.
        std::vector<std::string> master;
        // The meeting's password; empty: none.
        std::string password = kPassword;
        // To the fake router after its own.
        std::vector<std::string> router;
        // Each program's environment (NAME=VALUE: its sound server, its camera), over the run's
        // defaults of no GL integration and no sound server.
        std::array<std::vector<std::string>, 3> environment;
        // What each program finds in its home before it starts (a fixed session password).
        std::array<std::function<void(const std::filesystem::path& home)>, 3> prepare;
    };

    explicit MeetingWindowsRun(const std::vector<std::string>& extra = {}) : MeetingWindowsRun(WithExtra(extra)) {}
    explicit MeetingWindowsRun(Options options)
        : m_peers(RouterArguments(options.password, options.router),
                  MasterArguments(options.password, options.master)),
          m_extra(std::move(options.extra)), m_own(std::move(options.own)),
          m_environment(std::move(options.environment)), m_prepare(std::move(options.prepare)),
          m_password(std::move(options.password))
    {
    }

    // A side's own arguments and environment, set before the programs start (a sound server's
    // address is known only once it runs).
    void SetSide(Side side, std::vector<std::string> arguments, std::vector<std::string> environment)
    {
        m_own[side] = std::move(arguments);
        m_environment[side] = std::move(environment);
    }

    bool Available() const
    {
        for (const XvfbServer& display : m_displays)
            if (!display.Available())
                return false;
        return true;
    }
    std::string Problem() const { return m_displays[0].Problem() + m_displays[1].Problem() + m_displays[2].Problem(); }

    const std::string& Display(Side side) const { return m_displays[side].Name(); }
    SessionProgram& Program(Side side) { return *m_programs[side]; }
    RoutedPeers& Peers() { return m_peers; }

    // Each program online, one after the other (the master numbers them in that order), with its
    // main window shown.
    void StartAll()
    {
        static constexpr const char* kLanPorts[] = {"5940", "5941", "5942"};
        for (const Side side : {O, P1, P2}) {
            std::vector<std::string> arguments = RoutedOnlineArguments(m_peers.master.Port(), kLanPorts[side]);
            arguments.insert(arguments.end(), {"-Module", "Full"});
            arguments.insert(arguments.end(), m_extra.begin(), m_extra.end());
            arguments.insert(arguments.end(), m_own[side].begin(), m_own[side].end());
            m_programs[side].emplace(arguments, m_prepare[side], Display(side), true, false, Environment(side));
            ASSERT_TRUE(RoutedOnline(*m_programs[side])) << Program(side).Program().Output() << Program(side).Log();
            ASSERT_TRUE(MainWindowAtDisplay::Shown(Display(side))) << Program(side).Log();
        }
    }

    // The person at O right-clicks into the main window and takes the menu's last entry, Start a
    // Meeting; the meeting's ID is then in O's log. Empty when none came.
    std::string HostMeeting()
    {
        const std::string title = std::string("^") + MainWindowAtDisplay::kTitle + "$";
        const std::string& display = Display(O);
        EXPECT_EQ(RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"}, display), 0);
        EXPECT_EQ(RunOnDisplay({"xdotool", "search", "--name", title, "mousemove", "--window", "%1", "--sync", "40",
                                "20", "click", "3", "mousemove", "790", "590"},
                               display),
                  0);
        for (const char* key : {"Up", "Return"})
            EXPECT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0) << key;
        std::string meeting;
        Eventually(
            [&] {
                std::smatch found;
                const std::string log = Program(O).Log();
                if (std::regex_search(log, found, std::regex("CLoginClient: in the meeting (m[0-9]{2}-[0-9]{3}-[0-9]{3})")))
                    meeting = found[1].str();
                return !meeting.empty();
            },
            ProgramProcess::kWaitLimit);
        return meeting;
    }

    // The person at the side types the meeting's ID and password into the main window.
    void Join(Side side, const std::string& meeting) { Join(side, meeting, m_password); }
    void Join(Side side, const std::string& meeting, const std::string& password)
    {
        MainWindowAtDisplay::Type(Display(side), meeting, password);
    }

    // The height of a side's session control panel on its display (O's by default): its
    // participants' frame grows by a row for each participant the meeting's session list holds. 0
    // while it is not shown.
    int PanelHeight(Side side = O) const
    {
        const std::optional<Box> panel =
            WindowNamed(Display(side), rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
        return panel ? panel->height : 0;
    }

    // The panel's height comes to differ from `before` and holds still; 0 when it never changed.
    int PanelHeightAfter(int before, Side side = O) const
    {
        int height = 0;
        Eventually(
            [&] {
                height = PanelHeight(side);
                if (height == 0 || height == before)
                    return false;
                usleep(500 * 1000);
                return PanelHeight(side) == height;
            },
            ProgramProcess::kWaitLimit);
        return height == before ? 0 : height;
    }

    // The panel's height comes to exceed `below` and holds still; 0 when it never did. A panel that
    // lays out again may pass through other heights on the way.
    int PanelHeightAbove(int below, Side side = O) const
    {
        int height = 0;
        Eventually(
            [&] {
                height = PanelHeight(side);
                if (height <= below)
                    return false;
                usleep(500 * 1000);
                return PanelHeight(side) == height;
            },
            ProgramProcess::kWaitLimit);
        return height > below ? height : 0;
    }

    // O hosts, and P1 and P2 join in turn: each proves the password to the router, O lets it in,
    // the joiner takes the meeting's key and its own panel shows, and O's panel grows by the
    // joiner's row before the next one joins, so that whoever reads O's panel afterwards reads it
    // whole. `heights`, when given, are O's panel's heights alone and after each join. The
    // meeting's ID, empty when any step failed.
    std::string HoldMeeting(std::vector<int>* heights = nullptr)
    {
        const std::string meeting = HostMeeting();
        EXPECT_FALSE(meeting.empty()) << Logs();
        std::vector<int> grown = {PanelHeightAbove(0)};
        EXPECT_GT(grown.back(), 0) << "O's panel does not show\n" << Logs();
        if (meeting.empty() || grown.back() == 0)
            return {};
        for (const Side side : {P1, P2}) {
            Join(side, meeting);
            ProgramProcess& joiner = Program(side).Program();
            const bool in = joiner.WaitForLog("CLoginClient: in the meeting " + meeting) &&
                            Program(O).Program().WaitForLog("CLoginServer: meeting participant " +
                                                            std::to_string(joiner.ComputerId()) + " let in") &&
                            joiner.WaitForLog("Received meeting sessionkey");
            EXPECT_TRUE(in) << Logs();
            grown.push_back(PanelHeightAbove(grown.back()));
            EXPECT_GT(grown.back(), 0) << "O's panel did not grow by the joiner's row\n" << Logs();
            // The joiner's side panel shows at once, before any presenter's screen.
            const bool shown = PanelHeightAfter(0, side) > 0;
            EXPECT_TRUE(shown) << Logs();
            if (!in || grown.back() == 0 || !shown)
                return {};
        }
        if (heights)
            *heights = grown;
        return meeting;
    }

    std::string Logs()
    {
        std::string text;
        for (const Side side : {O, P1, P2})
            text += std::string(side == O ? "O" : side == P1 ? "P1" : "P2") + ":\n" +
                    (m_programs[side] ? Program(side).Log() : m_logs[side]) + "\n----\n";
        return text + "router:\n" + FileText(m_peers.router.Log());
    }

    // SIGTERM to the side's program: it ends with 0, nothing from the sanitizers, its shutdown its
    // last line, and so for every desktop process it started.
    void Stop(Side side)
    {
        if (!m_programs[side])
            return;
        ProgramProcess& program = Program(side).Program();
        EXPECT_EQ(program.Stop(), 0) << program.Output();
        EXPECT_EQ(program.SanitizerReport(), "");
        m_logs[side] = Program(side).Log();
        ExpectLastLine(program, "rondelmark: shutting down", m_logs[side]);
        static const std::string kStarted = "Desktop process started, PID=";
        for (const std::string& line : program.LogLines())
            if (const auto at = line.find(kStarted); at != std::string::npos) {
                const StartedDesktop desktop(program, pid_t(std::stol(line.substr(at + kStarted.size()))));
                EXPECT_TRUE(desktop.WaitForExit());
                ExpectLastLine(desktop, "rondelmark-desktop: shutting down", m_logs[side]);
            }
        m_programs[side].reset();
    }

    // Each program stopped as above; then the peers.
    void StopAll()
    {
        for (const Side side : {O, P1, P2})
            Stop(side);
        for (const int status : {m_peers.router.Stop(), m_peers.master.Stop()}) {
            EXPECT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }

private:
    static Options WithExtra(const std::vector<std::string>& extra)
    {
        Options options;
        options.extra = extra;
        return options;
    }
    static std::vector<std::string> RouterArguments(const std::string& password, const std::vector<std::string>& extra)
    {
        std::vector<std::string> arguments = {"--meeting-admission", "1", "--meeting-salt", std::to_string(kSalt)};
        if (!password.empty())
            arguments.insert(arguments.end(), {"--meeting-password", password});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
    // The run's defaults, each one the side does not set itself, then the side's own.
    std::vector<std::string> Environment(Side side) const
    {
        const std::vector<std::string>& own = m_environment[side];
        std::vector<std::string> environment;
        for (const std::string defaults : {"QT_XCB_GL_INTEGRATION=none", "PULSE_SERVER=unix:/nonexistent/native"}) {
            const std::string name = defaults.substr(0, defaults.find('=') + 1);
            if (std::none_of(own.begin(), own.end(), [&](const std::string& set) { return set.rfind(name, 0) == 0; }))
                environment.push_back(defaults);
        }
        environment.insert(environment.end(), own.begin(), own.end());
        return environment;
    }
    static std::vector<std::string> MasterArguments(const std::string& password, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {"--meeting-salt", std::to_string(kSalt), "--meeting-proof-at-router", "1"};
        if (!password.empty())
            arguments.insert(arguments.end(), {"--meeting-password", password});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    std::array<XvfbServer, 3> m_displays;
    RoutedPeers m_peers;
    std::vector<std::string> m_extra;
    std::array<std::vector<std::string>, 3> m_own;
    std::array<std::vector<std::string>, 3> m_environment;
    std::array<std::function<void(const std::filesystem::path& home)>, 3> m_prepare;
    std::string m_password;
    std::array<std::optional<SessionProgram>, 3> m_programs;
    // The logs of the programs stopped.
    std::array<std::string, 3> m_logs;
};

// What the person at a display does with the boxes and the session control panel of a meeting.
namespace meetingwindows {

// The person at the display clicks there.
inline void Click(const std::string& display, int x, int y)
{
    EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                                   display),
              0);
}

// The shortest shown window of the program's title: a message box, not the main window.
inline std::string MessageBoxScript(const std::string& then)
{
    return "best=; for w in $(xdotool search --onlyvisible --name '^Rondelmark$'); do "
           "eval \"$(xdotool getwindowgeometry --shell \"$w\")\"; "
           "if [ \"$HEIGHT\" -lt 300 ]; then best=$w; fi; done; [ -n \"$best\" ] && w=$best && "
           "eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && " +
           then;
}

inline bool MessageBoxShown(const std::string& display)
{
    return rdtest::RunOnDisplay({"sh", "-c", MessageBoxScript("true")}, display) == 0;
}

// Clicks the button of the bottom row whose middle lies that far from the box's right edge.
inline int ClickMessageBoxButton(const std::string& display, int fromRight)
{
    return rdtest::RunOnDisplay(
        {"sh", "-c",
         MessageBoxScript("xdotool mousemove --window \"$w\" $((WIDTH - " + std::to_string(fromRight) +
                          ")) $((HEIGHT - 23)) click 1")},
        display);
}

// The admission box's buttons from the right: allow, deny, cancel.
constexpr int kAllowFromRight = 59, kDenyFromRight = 145;

// The organizer's panel: its lock button, left of the participants' list's invite button below
// the frame's header, and the list's first row, where who waits at a locked meeting shows.
inline void ClickLockButton(const std::string& display, const Box& panel)
{
    Click(display, panel.x + panel.width - 51, panel.y + 140);
}
inline void ClickFirstParticipantRow(const std::string& display, const Box& panel)
{
    Click(display, panel.x + 100, panel.y + 170);
}

// The close-all button in the panel's header, left of its right edge: the organizer's asks it
// whether to leave the meeting or end it for everyone.
inline void ClickCloseAllButton(const std::string& display, const Box& panel)
{
    Click(display, panel.x + panel.width - 22, panel.y + 28);
}

} // namespace meetingwindows

// Pixels of the shot within 24 of the colour (0xRRGGBB) in each channel: a viewer's picture is
// scaled and may be coded with fewer colours.
inline std::size_t PixelsNear(const PpmPicture& shot, uint32_t rgb)
{
    const auto near = [](uint32_t a, uint32_t b, int shift) {
        return std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) <= 24;
    };
    std::size_t count = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t pixel = shot.Rgb(x, y);
            count += near(pixel, rgb, 16) && near(pixel, rgb, 8) && near(pixel, rgb, 0);
        }
    return count;
}


// The tops of the frames' headers in a side panel's column, top to bottom: runs of the first
// header's colour down the column's left edge, where no header has text and the participants' rows
// have only single lines of it between them; a run of closed frames' headers that touch is cut into
// headers.
inline std::vector<int> FrameHeaderTops(const PpmPicture& shot, const Box& panel)
{
    std::vector<int> tops;
    const int x = panel.x + kPanelColumnX + 2;
    const int bottom = std::min(shot.height, panel.y + panel.height);
    if (x >= shot.width || panel.y + kPanelColumnY + 2 >= bottom)
        return tops;
    const uint32_t header = shot.Rgb(x, panel.y + kPanelColumnY + 2);
    int run = 0;
    for (int y = panel.y + kPanelColumnY; y <= bottom; ++y) {
        if (y < bottom && shot.Rgb(x, y) == header) {
            ++run;
            continue;
        }
        for (int top = y - run; run >= kPanelFrameHeader * 3 / 4; top += kPanelFrameHeader) {
            tops.push_back(top);
            run -= kPanelFrameHeader;
        }
        run = 0;
    }
    return tops;
}

// A frame of a side panel's column: its header's top and what it shows below the header, down to
// the next header or the panel's bottom; a closed frame shows nothing.
struct PanelFrame {
    int header = 0;
    Box body;
    bool Open() const { return body.height > 0; }
};

// The frames of the panel in the screenshot, top to bottom, the participants' first.
inline std::vector<PanelFrame> PanelFrames(const PpmPicture& shot, const Box& panel)
{
    const std::vector<int> tops = FrameHeaderTops(shot, panel);
    std::vector<PanelFrame> frames;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        const int top = tops[i] + kPanelFrameHeader;
        const int bottom = i + 1 < tops.size() ? tops[i + 1] : std::min(shot.height, panel.y + panel.height);
        frames.push_back({tops[i], Box{panel.x, top, panel.width, std::max(0, bottom - top)}});
    }
    return frames;
}

// The person at O opens the menu of its back monitor, the third frame of its panel, and takes an
// entry of its recording submenu with the keys: the submenu opens on its first entry that can be
// taken, and `down` more go further.
class BackMonitorMenu {
public:
    BackMonitorMenu(MeetingWindowsRun& run, const std::filesystem::path& shots) : m_run(run), m_shots(shots) {}

    bool Find()
    {
        const std::string& display = m_run.Display(MeetingWindowsRun::O);
        std::vector<int> tops;
        const bool found = Eventually(
            [&] {
                const auto panel = WindowNamed(
                    display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
                const auto shot = ScreenPictureAtDisplay::Screenshot(display, m_shots / "o-panel.ppm");
                if (!panel || !shot || (tops = FrameHeaderTops(*shot, *panel)).size() < 3)
                    return false;
                m_button = {panel->x + panel->width - 15, tops[2] + kPanelFrameHeader / 2};
                return true;
            },
            ProgramProcess::kWaitLimit);
        KeepPicture(m_shots / "o-panel.ppm");
        return found;
    }

    void TakeRecordingEntry(int down)
    {
        const std::string& display = m_run.Display(MeetingWindowsRun::O);
        ASSERT_TRUE(ScreenPictureAtDisplay::Click(display, m_button));
        std::vector<std::string> keys{"Down", "Down", "Down", "Right"};
        keys.insert(keys.end(), std::size_t(down), "Down");
        for (const std::string& key : keys)
            ASSERT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0) << key;
        const auto shot = ScreenPictureAtDisplay::Screenshot(display, m_shots / "o-recording-menu.ppm");
        ASSERT_TRUE(shot);
        KeepPicture(m_shots / "o-recording-menu.ppm");
        m_highlighted = SubmenuHighlighted(*shot);
        ASSERT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", "Return"}, display), 0);
        // A menu that took no entry stays open: Escape closes it and its parent.
        for (const char* key : {"Escape", "Escape"})
            ASSERT_EQ(RunOnDisplay({"xdotool", "sleep", "0.2", "key", key}, display), 0);
    }

    // Whether the recording submenu, open left of the widget menu, showed an entry highlighted:
    // it has one only when an entry can be taken.
    bool Highlighted() const { return m_highlighted; }

private:
    // Pixels of the highlight's blue where the submenu lies, left of the widget menu below the button.
    bool SubmenuHighlighted(const PpmPicture& shot) const
    {
        int blue = 0;
        for (int y = m_button.y; y < std::min(shot.height, m_button.y + 200); ++y)
            for (int x = std::max(0, m_button.x - 300); x < m_button.x - 165; ++x) {
                const uint32_t rgb = shot.Rgb(x, y);
                blue += (rgb & 0xff) > 150 && (rgb >> 16 & 0xff) < 100 ? 1 : 0;
            }
        return blue > 200;
    }

    MeetingWindowsRun& m_run;
    std::filesystem::path m_shots;
    bool m_highlighted = false;
    ScreenPictureAtDisplay::Point m_button{};
};


} // namespace rdtest

#endif
