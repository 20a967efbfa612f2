// A real remote-control session between two built programs, step by step as the people at them see
// it, over whatever way a run brings the two together (stand-alone through the fake master and
// router, a service with its agents, the LAN). A, the person who needs help, works on the X display
// P; B, the supporter, on S. The steps are the members of RemoteControlScenario<Run>; a test makes
// the run, a scenario over it, and calls the steps in order (RemoteControlMilestoneTest.cpp):
// run.Start(), AShowsIdAndPassword, ShowPicture, then for each session BConnects, SessionStarts,
// what the session is to show (ClickArrives, TypedTextArrives, ConnectionInformationShowsTheSession,
// QualityChangeReachesA, RefreshReachesA, and RemoteControlAskedDeniedAndAllowed where A asks before B controls) and
// one of its ends (ToolbarCloseButtonEndsTheSession, ClosingBsWindowEndsTheSession,
// HostPanelEndsTheSession), and StopAll last.
//
// What a run type must provide (all members public; the scenario calls nothing else):
//
//   const XvfbServer& P();        A's display, kScenarioScreenP in size (an 800x600 screen at 24 bits)
//   const XvfbServer& S();        B's display, kScenarioScreenS in size (1024x768 at 24 bits), no window manager
//   ProgramProcess& A();          A's rondelmark -Module OV, its windows on P
//   ProgramProcess& B();          B's rondelmark -Module Full, its windows on S
//   ProgramProcess& NetworkOfA(); the process that holds A's network side and its server session
//                                 manager: A() stand-alone, the service with an agent
//   ProgramProcess& NetworkOfB(); the same for B and its client session manager
//   void Start();                 starts every process of the run; returns once A and B are online
//                                 and B's main window is shown on S (fatal failures when not)
//   std::string PartnerOfB();     how B names A in its partner field: A's ID, or over the LAN A's
//                                 address; valid after Start()
//   std::string ShownIdOfA();     the text that A's window shows for its ID; valid after Start()
//   std::string Password();       A's personal password, which A's window shows and B types
//   std::filesystem::path FilesOfA();  a folder that holds every file A's programs keep (their
//                                 homes, settings, logs); none may hold the password in the clear
//   void WaitForDesktop(std::optional<StartedDesktop>& desktop, std::size_t from);
//                                 the desktop process started on P for a session after the first
//                                 `from` lines of DesktopStarter()'s log, once linked (fatal when not)
//   ProgramProcess& DesktopStarter();  the process whose log names the desktop process it starts;
//                                 it runs A's network side, whose direction changes it logs
//   ProgramProcess& DesktopStarterOfB();  the same for B
//   void WaitForDesktopOfB(std::optional<StartedDesktop>& desktop, std::size_t from);
//                                 as WaitForDesktop, the desktop process started on S for a session
//                                 that turned around (only the direction change's step calls these two)
//   void Stop();                  SIGTERM to every process of the run, in the order the run's
//                                 programs end in: each ends with 0, its log closing with its own
//                                 last line, with no sanitizer report (non-fatal failures)
//   std::string Logs();           every log of the run, for failure messages
//
// Changes to this list are committed with a message that starts "Scenario interface:".
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/ConnectionStatusLine.h"
#include "session/ClientTextHelpers.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/LogLineTime.h"
#include "support/NetworkNamespace.h"
#include "support/PpmPicture.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XKeyReader.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_PROGRAM_PATH) && defined(RD_TEST_XCLIENT_PATH)

namespace rdtest {

constexpr int kScenarioWidthP = 800, kScenarioHeightP = 600;
constexpr const char* kScenarioScreenP = "800x600x24";
constexpr const char* kScenarioScreenS = "1024x768x24";

// How B's view, the part of S's screenshot at `corner`, differs from P's screenshot, tile by tile
// as the desktop process last coded each: the lossless codings exactly, JPEG within the bound of
// the screen-stream tests. One line per tile that is off; empty when the view is P's screen.
// With `visibleOnly` the tiles that the viewer's screen cuts off are left out (a view larger
// than the screen it is shown on). Pixels of S within `covered` (windows that stand over the view)
// are not compared.
inline std::vector<std::string> ViewMismatches(const PpmPicture& shotS, ScreenPictureAtDisplay::Point corner,
                                               const PpmPicture& shotP, const SentFrame& coded,
                                               bool visibleOnly = false, const std::vector<Box>& covered = {})
{
    const auto hidden = [&](int x, int y) {
        return std::any_of(covered.begin(), covered.end(), [&](const Box& box) {
            return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
        });
    };
    constexpr int tile = 64;
    const int columns = (shotP.width + tile - 1) / tile;
    std::vector<std::string> off;
    for (const auto& [kind, tiles] : coded.kinds)
        for (const unsigned short index : tiles) {
            const int left = index % columns * tile, top = index / columns * tile;
            const int right = std::min(left + tile, shotP.width), bottom = std::min(top + tile, shotP.height);
            if (visibleOnly && (corner.x + right > shotS.width || corner.y + bottom > shotS.height))
                continue;
            double sum = 0;
            std::size_t compared = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x) {
                    const int sx = corner.x + x, sy = corner.y + y;
                    if (hidden(sx, sy))
                        continue;
                    ++compared;
                    if (sx >= shotS.width || sy >= shotS.height) {
                        sum += 3 * 255.0 * 255.0;
                        continue;
                    }
                    const uint8_t* a = shotS.At(sx, sy);
                    const uint8_t* b = shotP.At(x, y);
                    for (int channel = 0; channel < 3; ++channel) {
                        const double d = double(a[channel]) - double(b[channel]);
                        sum += d * d;
                    }
                }
            if (compared == 0)
                continue;
            const double mse = sum / (3.0 * double(compared));
            const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
            if (kind == "jpeg" ? psnr < ScreenPicture::kMinJpegPsnr : psnr != 99.0)
                off.push_back(kind + " tile " + std::to_string(index) + ": " + std::to_string(psnr) + " dB");
        }
    return off;
}

// How many points of a grid over `shown`, each amid a patch of one colour there, the viewer's
// picture fails to show in that colour (within a small step) where a view with its top left at
// `corner` shows `shown` scaled by `scale`; `checked` counts the points looked at. A view scaled to
// fit its window is compared so, the patches being what scaling leaves as they are. Points of the
// viewer's screen within `covered` (windows that stand over the view) are not looked at.
inline std::size_t ScaledViewMismatches(const PpmPicture& viewer, ScreenPictureAtDisplay::Point corner,
                                        const PpmPicture& shown, double scale, std::size_t& checked,
                                        const std::vector<Box>& covered = {})
{
    const auto hidden = [&](int x, int y) {
        return std::any_of(covered.begin(), covered.end(), [&](const Box& box) {
            return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
        });
    };
    constexpr int step = 16, patch = 6, near = 8;
    std::size_t off = 0;
    checked = 0;
    for (int y = patch; y + patch < shown.height; y += step)
        for (int x = patch; x + patch < shown.width; x += step) {
            const int vx = corner.x + int(std::lround(x * scale)), vy = corner.y + int(std::lround(y * scale));
            if (vx >= viewer.width || vy >= viewer.height || hidden(vx, vy))
                continue;
            const uint32_t colour = shown.Rgb(x, y);
            bool uniform = true;
            for (int dy = -patch; dy <= patch && uniform; ++dy)
                for (int dx = -patch; dx <= patch && uniform; ++dx)
                    uniform = shown.Rgb(x + dx, y + dy) == colour;
            if (!uniform)
                continue;
            ++checked;
            const uint8_t* a = viewer.At(vx, vy);
            const uint8_t* b = shown.At(x, y);
            for (int channel = 0; channel < 3; ++channel)
                if (std::abs(int(a[channel]) - int(b[channel])) > near) {
                    ++off;
                    break;
                }
        }
    return off;
}

// Whether a file holds the text, in UTF-8 or in the 16- or 32-bit little-endian units that wide
// strings are kept in.
inline bool FileHoldsText(const std::filesystem::path& file, const std::string& text)
{
    std::error_code ec;
    std::string bytes(std::size_t(std::filesystem::file_size(file, ec)), '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    std::string wide16, wide32;
    for (const char c : text) {
        wide16 += c;
        wide16 += '\0';
        wide32 += c;
        wide32.append(3, '\0');
    }
    return bytes.find(text) != std::string::npos || bytes.find(wide16) != std::string::npos ||
           bytes.find(wide32) != std::string::npos;
}

template <class Run>
class RemoteControlScenario {
public:
    using Screen = ScreenPictureAtDisplay;
    using Window = MainWindowAtDisplay;
    using Point = Screen::Point;

    explicit RemoteControlScenario(Run& run) : m_run(run), m_pictures(std::filesystem::temp_directory_path()) {}

    Run& TheRun() { return m_run; }
    TestXClientProcess& Client() { return *m_client; }
    std::optional<StartedDesktop>& Desktop() { return m_desktop; }
    const std::string& Session() const { return m_session; }

    // 1. A's window on P shows A's ID and A's password, the same picture as the window drawn
    // offscreen with those texts, and no file of A's holds the password in the clear.
    void AShowsIdAndPassword()
    {
        ASSERT_TRUE(Window::Shown(m_run.P().Name())) << m_run.Logs();
        const auto reference = Window::Reference(m_pictures.Path() / "a-reference.ppm", false, m_run.ShownIdOfA(),
                                                 m_run.Password(), "Ready to connect");
        ASSERT_TRUE(reference);
        std::size_t differing = 0;
        EXPECT_TRUE(Window::LooksLike(m_run.P().Name(), m_pictures.Path(), *reference, 0, differing))
            << differing << " pixels differ; see " << m_pictures.Path() << "\n" << m_run.Logs();
        EXPECT_EQ(FilesHoldingPassword(), std::vector<std::string>{});
    }

    // The X client shows the test picture at the top left of P, over A's window, with its own
    // cursor, and takes the keyboard.
    void ShowPicture()
    {
        std::vector<uint32_t> picture(std::size_t(ScreenPicture::kWidth) * ScreenPicture::kHeight);
        for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
            for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
                picture[std::size_t(y) * ScreenPicture::kWidth + x] = ScreenPicture::Pixel(x, y);
        m_client = std::make_unique<TestXClientProcess>(RD_TEST_XCLIENT_PATH, m_run.P().Name(),
                                                        int(ScreenPicture::kWidth), int(ScreenPicture::kHeight),
                                                        picture, true);
        ASSERT_TRUE(m_client->WaitReady());
    }

    // 2. The person at B types A's name and password into B's main window and presses Return.
    void BConnects()
    {
        m_desktopFrom = m_run.DesktopStarter().LogLines().size();
        m_endsFromA = m_run.NetworkOfA().LogLines().size();
        m_endsFromB = m_run.NetworkOfB().LogLines().size();
        ASSERT_TRUE(Window::Shown(m_run.S().Name())) << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(Window::Type(m_run.S().Name(), m_run.PartnerOfB(), m_run.Password()));
    }

    // 3. A's side starts the desktop process on P, which logs B in against the password's
    // verifier; B's remote-control window opens on S, and its view is P's screen.
    void SessionStarts()
    {
        ASSERT_NO_FATAL_FAILURE(m_run.WaitForDesktop(m_desktop, m_desktopFrom));
        ASSERT_NO_FATAL_FAILURE(ExpectLoggedInBySrp(*m_desktop));
        const std::string started = "SessionManagerClient: session ";
        ASSERT_TRUE(m_run.NetworkOfB().WaitForLog(started, m_endsFromB)) << m_run.Logs();
        m_session = TextAfterFrom(m_run.NetworkOfB().LogLines(), started, m_endsFromB).value_or("");
        ASSERT_NE(m_session.find(" started"), std::string::npos) << m_run.Logs();
        m_session = m_session.substr(0, m_session.find(' '));
        EXPECT_TRUE(m_run.NetworkOfA().WaitForLog("SessionManagerServer: new server session, sessionID = ", m_endsFromA))
            << m_run.Logs();
        // B's remote-control window stands over its main window, as wide as P's screen, the view
        // at its bottom.
        std::optional<Box> window;
        ASSERT_TRUE(Eventually(
            [&] { return (window = WindowAt(m_run.S().Name(), {4, 4})) && window->width == kScenarioWidthP; },
            ProgramProcess::kWaitLimit))
            << (window ? std::to_string(window->width) : std::string("no window")) << "\n" << m_run.Logs();
        m_window = *window;
        m_view = {window->x, window->y + window->height - kScenarioHeightP};
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("start"));
    }

    // B's view comes to show P's screen as it stands, each tile as the desktop process last coded it.
    void ViewShowsP(const std::string& when)
    {
        std::vector<std::string> off;
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shotP = Screen::Screenshot(m_run.P().Name(), m_pictures.Path() / ("p-" + when + ".ppm"));
                const auto shotS = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / ("s-" + when + ".ppm"));
                KeepPicture(m_pictures.Path() / ("p-" + when + ".ppm"));
                KeepPicture(m_pictures.Path() / ("s-" + when + ".ppm"));
                const std::optional<SentFrame> coded = CodedScreen();
                if (!shotP || !shotS || !coded) {
                    off = {"no screenshot or no frame"};
                    return false;
                }
                // A control panel of B's session may stand over the view.
                std::vector<Box> covered;
                if (const auto panel = ControlPanelOn(m_run.S().Name()))
                    covered.push_back(*panel);
                off = ViewMismatches(*shotS, m_view, *shotP, *coded, false, covered);
                return off.empty();
            },
            ProgramProcess::kWaitLimit))
            << when << ": " << off.size() << " tiles off, first " << (off.empty() ? "" : off.front()) << "; see "
            << m_pictures.Path() << "\n" << m_run.Logs();
    }

    // 4. A click on the middle of the picture's mark in B's view is a press there on P, within a
    // pixel; the mark that the press paints comes back to the view.
    void ClickArrives()
    {
        const Point spot{xclient::kMarkX + int(xclient::kMarkSide) / 2, xclient::kMarkY + int(xclient::kMarkSide) / 2};
        ASSERT_NO_FATAL_FAILURE(ClickLands(*m_client, m_run.S().Name(), m_view));
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / "marked.ppm");
                return shot && shot->Rgb(m_view.x + spot.x, m_view.y + spot.y) == xclient::MarkColour(1);
            },
            ProgramProcess::kWaitLimit))
            << "see " << m_pictures.Path() << "\n" << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("marked"));
    }

    // 4. Wheel notches over B's view turn P's wheel as many notches, each way: the X client sees
    // as many presses of buttons 4 (up) and 5 (down).
    void WheelNotchesArriveOneForOne()
    {
        const auto count = [&](const char* button) { return m_client->Lines(std::string("press ") + button + " ").size(); };
        const std::size_t up = count("4"), down = count("5");
        const Point spot{xclient::kMarkX + 4, xclient::kMarkY + 4};
        ASSERT_EQ(RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(m_view.x + spot.x),
                                std::to_string(m_view.y + spot.y), "click", "--repeat", "3", "--delay", "80", "4",
                                "click", "--repeat", "2", "--delay", "80", "5"},
                               m_run.S().Name()),
                  0);
        EXPECT_TRUE(Eventually([&] { return count("4") >= up + 3 && count("5") >= down + 2; }, ProgramProcess::kWaitLimit))
            << count("4") - up << " up, " << count("5") - down << " down\n" << m_run.Logs();
        // Nothing more comes after them.
        EXPECT_FALSE(Eventually([&] { return count("4") > up + 3 || count("5") > down + 2; }, std::chrono::seconds(1)))
            << count("4") - up << " up, " << count("5") - down << " down";
    }

    // 4. Text typed into B's view reaches the X client on P as the same characters' keysyms.
    void TypedTextArrives()
    {
        const std::size_t before = m_client->Lines("key-press ").size();
        ASSERT_EQ(RunOnDisplay({"xdotool", "type", "--delay", "40", "a1!,.@Z"}, m_run.S().Name()), 0);
        const std::vector<std::string> typed{"0x61", "0x31", "0x21", "0x2c", "0x2e", "0x40", "0x5a"};
        EXPECT_TRUE(Eventually([&] { return KeysymsPressed(*m_client, before) == typed; }, ProgramProcess::kWaitLimit))
            << testing::PrintToString(KeysymsPressed(*m_client, before)) << "\n" << m_run.Logs();
    }

    // B asks for remote control, the person at A grants it on P, and B's keys arrive. B types once it
    // has heard the yes: a key before it is rightly held back.
    void AskedGrantedOnPAndTyped()
    {
        const std::size_t fromB = m_run.B().LogLines().size();
        ASSERT_NO_FATAL_FAILURE(AskForRemoteControl());
        ASSERT_NO_FATAL_FAILURE(AnswerOnP(AccessBoxTitle(), nullptr));
        ASSERT_TRUE(Eventually(
            [&] { return LinesSince(m_run.B(), fromB, {"The AccessControl request for ", " was granted"}) > 0; },
            ProgramProcess::kWaitLimit))
            << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(TypedTextArrives());
    }

    // A's access control for the step below: custom, remote control only after A's confirmation.
    inline static const std::vector<std::string> kRemoteControlAfterConfirmation{
        "-AccessControl\\AC_Server_AccessControlType", "3", "-AccessControl\\AC_Server_Custom_RemoteControlAccess",
        "1"};

    // 5. Asking for remote control: with A started with kRemoteControlAfterConfirmation, B's input
    // reaches nothing on P until A consents. B asks from the toolbar, the person at A denies it in
    // A's box on P, B is told so in a box on S, and B's input still reaches nothing; B asks again,
    // A allows it, and B's keys arrive. A's session answered once each way.
    void RemoteControlAskedDeniedAndAllowed()
    {
        const std::size_t from = m_run.A().LogLines().size();
        const auto answered = [&](const char* how) {
            return LinesSince(m_run.A(), from, {"CServerThreadInfo: the partner's request for ", how});
        };
        ASSERT_NO_FATAL_FAILURE(InputReachesNothing());
        ASSERT_NO_FATAL_FAILURE(AskForRemoteControl());
        ASSERT_NO_FATAL_FAILURE(AnswerOnP(AccessBoxTitle(), "Escape"));
        ASSERT_NO_FATAL_FAILURE(AnswerOn(m_run.S().Name(), TextOf(L"IDS_ACCESS_ACCESSCONTROL_CAPTION"), "Return"));
        ASSERT_NO_FATAL_FAILURE(InputReachesNothing());
        ASSERT_NO_FATAL_FAILURE(AskedGrantedOnPAndTyped());
        EXPECT_EQ(answered(" was denied"), 1u) << m_run.Logs();
        EXPECT_EQ(answered(" was granted"), 1u) << m_run.Logs();
    }

    // A's access control for the step below: as kRemoteControlAfterConfirmation, and A's boxes
    // count down from kBoxTimeoutSeconds (the setting's least).
    static constexpr int kBoxTimeoutSeconds = 10;
    inline static const std::vector<std::string> kRemoteControlAfterTimedConfirmation{
        "-AccessControl\\AC_Server_AccessControlType", "3", "-AccessControl\\AC_Server_Custom_RemoteControlAccess",
        "1", "-MsgBoxDefaultTimeout", std::to_string(kBoxTimeoutSeconds)};

    // 5. With A started with kRemoteControlAfterTimedConfirmation, A's question for remote
    // control is A's own: B's click on its granting button through B's view answers nothing and
    // the box stays; its timer refuses a second after the time-out, which B is told; B asks
    // again, and the person at A grants it with a click on P: B's keys arrive.
    void PartnersClickOnAsQuestionAnswersNothingItsTimerAndAsClickDo()
    {
        const std::size_t from = m_run.A().LogLines().size();
        const auto answered = [&](const char* how) {
            return LinesSince(m_run.A(), from, {"CServerThreadInfo: the partner's request for ", how});
        };
        const std::string& p = m_run.P().Name();
        ASSERT_NO_FATAL_FAILURE(AskForRemoteControl());
        std::optional<Box> box;
        ASSERT_TRUE(Eventually([&] { return bool(box = WindowNamed(p, AccessBoxTitle())); }, ProgramProcess::kWaitLimit))
            << "no box on P\n" << m_run.Logs();
        // Where the person at A would click to grant it (see ClickLastButtonOf), as B's view shows it.
        const Point grant{box->x + box->width - 30, box->y + box->height - 24};
        MoveControlPanelOffTheToolbar(m_run.S().Name(), m_window, m_view);
        const Point aimed{m_view.x + grant.x, m_view.y + grant.y};
        if (const auto panelOfB = ControlPanelOn(m_run.S().Name()))
            ASSERT_FALSE(aimed.x >= panelOfB->x && aimed.x < panelOfB->x + panelOfB->width && aimed.y >= panelOfB->y &&
                         aimed.y < panelOfB->y + panelOfB->height)
                << "B's own panel stands where B aims";
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), aimed));
        EXPECT_FALSE(Eventually([&] { return answered(" was ") > 0; }, std::chrono::seconds(2))) << m_run.Logs();
        EXPECT_TRUE(WindowNamed(p, AccessBoxTitle())) << "B's click closed A's box";

        // The timer answers a second after the time-out, when the count-down has shown 0: timed
        // by A's own log, from the partner's question to the answer.
        ASSERT_TRUE(Eventually([&] { return !WindowNamed(p, AccessBoxTitle()); },
                               std::chrono::seconds(kBoxTimeoutSeconds + 8)))
            << "the box stays\n" << m_run.Logs();
        EXPECT_TRUE(Eventually([&] { return answered(" was denied") == 1; }, ProgramProcess::kWaitLimit))
            << m_run.Logs();
        std::optional<std::chrono::system_clock::time_point> asked, denied;
        const std::vector<std::string> lines = m_run.A().LogLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (!asked && lines[i].find("CServerThreadInfo: partner asks for Remote control") != std::string::npos)
                asked = TimeOfLogLine(lines[i]);
            if (!denied && lines[i].find("CServerThreadInfo: the partner's request for ") != std::string::npos &&
                lines[i].find(" was denied") != std::string::npos)
                denied = TimeOfLogLine(lines[i]);
        }
        ASSERT_TRUE(asked && denied) << m_run.Logs();
        const double open = std::chrono::duration<double>(*denied - *asked).count();
        EXPECT_GE(open, kBoxTimeoutSeconds + 0.5) << m_run.Logs();
        EXPECT_LE(open, kBoxTimeoutSeconds + 3) << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(AnswerOn(m_run.S().Name(), TextOf(L"IDS_ACCESS_ACCESSCONTROL_CAPTION"), "Return"));

        ASSERT_NO_FATAL_FAILURE(AskedGrantedOnPAndTyped());
        EXPECT_EQ(answered(" was granted"), 1u) << m_run.Logs();
        EXPECT_EQ(answered(" was denied"), 1u) << m_run.Logs();
    }

    // 5. B controls P, and the person at A presses Ctrl+Q in A's main window: A's question whether
    // to quit during the session is A's own window, so B's click on its button through B's view
    // is not injected (the desktop process says why), the box stays and A runs on; Escape on P
    // answers it no, and the session goes on.
    void PartnersClickOnAsQuitQuestionIsNotInjected()
    {
        const std::string& p = m_run.P().Name();
        const std::string quitTitle = TextOf(L"IDS_QUIT_WITH_SESSION_TITLE");
        const std::string main = std::string("^") + MainWindowAtDisplay::kTitle + "$";
        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name", main, "windowfocus", "--sync",
                                "%1"},
                               p),
                  0);
        ASSERT_EQ(RunOnDisplay({"xdotool", "key", "ctrl+q"}, p), 0);
        std::optional<Box> box;
        ASSERT_TRUE(Eventually([&] { return bool(box = WindowNamed(p, quitTitle)); }, ProgramProcess::kWaitLimit))
            << "no box on P\n" << m_run.Logs();
        // Either button would end the box; this one would end A.
        const Point button{box->x + box->width - 30, box->y + box->height - 24};
        MoveControlPanelOffTheToolbar(m_run.S().Name(), m_window, m_view);
        const Point aimed{m_view.x + button.x, m_view.y + button.y};
        if (const auto panelOfB = ControlPanelOn(m_run.S().Name()))
            ASSERT_FALSE(aimed.x >= panelOfB->x && aimed.x < panelOfB->x + panelOfB->width && aimed.y >= panelOfB->y &&
                         aimed.y < panelOfB->y + panelOfB->height)
                << "B's own panel stands where B aims";
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("quit box shown"));
        const std::size_t refused = DesktopLinesWith("pressed on a window kept from remote input");
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), aimed));
        EXPECT_TRUE(Eventually(
            [&] { return DesktopLinesWith("pressed on a window kept from remote input") > refused; },
            ProgramProcess::kWaitLimit))
            << m_run.Logs();
        EXPECT_FALSE(Eventually([&] { return !WindowNamed(p, quitTitle) || !m_run.A().Running(); },
                                std::chrono::seconds(3)))
            << "B's click answered A's box\n" << m_run.Logs();

        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + quitTitle, "windowfocus", "--sync",
                                "%1"},
                               p),
                  0);
        ASSERT_EQ(RunOnDisplay({"xdotool", "key", "Escape"}, p), 0);
        EXPECT_TRUE(Eventually([&] { return !WindowNamed(p, quitTitle); }, ProgramProcess::kWaitLimit));
        EXPECT_TRUE(m_run.A().WaitForLog("RunningSessionShutdownHandler: the quit was declined, the session goes on"))
            << m_run.Logs();
        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--name", "^" + std::string(xclient::kWindowName) + "$",
                                "windowfocus", "--sync", "%1"},
                               p),
                  0);
        ASSERT_NO_FATAL_FAILURE(ClickLands(*m_client, m_run.S().Name(), m_view));
    }

    // 5. The connection information window, opened from the extras menu of the toolbar above B's
    // view, shows the session's running duration and P's display at B's quality.
    void ConnectionInformationShowsTheSession()
    {
        const std::vector<Box> buttons = ToolbarButtons("toolbar-info.ppm");
        ASSERT_GE(buttons.size(), 3u) << "see " << m_pictures.Path();
        const Box& extras = buttons.back();
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), {extras.x + extras.width - 3, extras.y + extras.height / 3}));
        ASSERT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", "Down", "Return"}, m_run.S().Name()), 0);
        std::optional<Box> info;
        ASSERT_TRUE(Eventually([&] { return bool(info = WindowNamed(m_run.S().Name(), "Connection information")); },
                               ProgramProcess::kWaitLimit))
            << "see " << m_pictures.Path() << "\n" << m_run.Logs();
        std::vector<std::string> durations;
        for (int second = 0; second < 600; ++second)
            durations.push_back(std::to_string(second / 60) + ":" + (second % 60 < 10 ? "0" : "") +
                                std::to_string(second % 60));
        const LabelReferences duration = ReferencesFor(m_pictures.Path(), "duration", durations);
        const std::string times = "\xc3\x97";
        const LabelReferences display = ReferencesFor(
            m_pictures.Path(), "display",
            {std::to_string(kScenarioWidthP) + times + std::to_string(kScenarioHeightP) + times + "32bpp, Q=100"});
        ASSERT_FALSE(duration.pictures.empty());
        ASSERT_FALSE(display.pictures.empty());
        std::optional<std::size_t> first, later;
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / "info.ppm");
                KeepPicture(m_pictures.Path() / "info.ppm");
                return shot && ShownText(*shot, *info, display) && (first = ShownText(*shot, *info, duration));
            },
            ProgramProcess::kWaitLimit))
            << "see " << m_pictures.Path() << "\n" << m_run.Logs();
        EXPECT_TRUE(Eventually(
            [&] {
                const auto shot = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / "info-later.ppm");
                later = shot ? ShownText(*shot, *info, duration) : std::nullopt;
                return later && first && *later > *first;
            },
            ProgramProcess::kWaitLimit))
            << "the duration stands; see " << m_pictures.Path();
        ASSERT_TRUE(Screen::CloseWindowAt(m_run.S().Name(), {info->x + info->width / 2, info->y + info->height / 2}));
        EXPECT_TRUE(Eventually([&] { return !WindowNamed(m_run.S().Name(), "Connection information"); },
                               ProgramProcess::kWaitLimit));
    }

    // 5. The speed mode picked in the view menu of the toolbar reaches A's desktop process, which
    // codes P's screen at it, and B's view follows P's screen on.
    void QualityChangeReachesA()
    {
        ASSERT_NO_FATAL_FAILURE(OpenViewMenu("view"));
        // The view menu's first entries are the automatic, quality and speed modes.
        ASSERT_EQ(RunOnDisplay({"xdotool", "key", "Down", "Down", "Down", "Return"}, m_run.S().Name()), 0);
        EXPECT_TRUE(Eventually([&] { return DesktopLinesWith("DesktopScreenSender: quality mode 2,") > 0; },
                               ProgramProcess::kWaitLimit))
            << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("speed"));
    }

    // 5. The refresh picked in the view menu of the toolbar reaches A's desktop process, which
    // sends every tile of P's screen again though nothing changed, and B's view shows P's screen.
    void RefreshReachesA()
    {
        const std::size_t from = OwnLines(*m_desktop).size();
        ASSERT_NO_FATAL_FAILURE(OpenViewMenu("refresh"));
        // From the menu's end up: the removal of the wallpaper, then the refresh (P's one monitor
        // hides the monitors' menu, and its resolutions' menu is greyed out).
        ASSERT_EQ(RunOnDisplay({"xdotool", "key", "Up", "Up", "Return"}, m_run.S().Name()), 0);
        constexpr int tile = 64;
        const std::string whole = " sent as a tile-array update of " +
                                  std::to_string(((kScenarioWidthP + tile - 1) / tile) *
                                                 ((kScenarioHeightP + tile - 1) / tile)) +
                                  " tiles:";
        const auto after = [&](const std::string& text, std::size_t start) -> std::optional<std::size_t> {
            const std::vector<std::string> own = OwnLines(*m_desktop);
            for (std::size_t i = start; i < own.size(); ++i)
                if (own[i].find(text) != std::string::npos)
                    return i;
            return std::nullopt;
        };
        std::optional<std::size_t> asked;
        EXPECT_TRUE(Eventually(
            [&] { return (asked = after("the partner asked for the whole screen", from)) && after(whole, *asked); },
            ProgramProcess::kWaitLimit))
            << "see " << m_pictures.Path() << "\n" << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("refreshed"));
    }

    // 5. B asks for control as in RemoteControlAskedDeniedAndAllowed, and once it has it, its
    // refresh reaches A's desktop process.
    void ControlAskedForAndRefreshReachesA()
    {
        ASSERT_NO_FATAL_FAILURE(RemoteControlAskedDeniedAndAllowed());
        ASSERT_NO_FATAL_FAILURE(RefreshReachesA());
    }

    // 5. The person at B picks Actions → Switch sides above B's view, and A's access control lets the
    // partner switch: the session turns around. A's desktop process stops serving P and B's side
    // starts one that serves S with no login of its own; A's remote-control window opens on P with
    // S in its view, and A's click there lands on S. A switches back from its own toolbar the same
    // way: B's view shows P again, and B's click lands on P.
    void DirectionChangeTurnsAroundAndBack()
    {
        // The network side's own log is that of the process that starts the desktop processes.
        std::size_t fromA = m_run.DesktopStarter().LogLines().size();
        const std::size_t fromStarterOfB = m_run.DesktopStarterOfB().LogLines().size();
        std::size_t fromB = fromStarterOfB;
        ASSERT_NO_FATAL_FAILURE(PickSwitchSides(m_run.S().Name(), m_window, m_view, "b"));
        ASSERT_NO_FATAL_FAILURE(ShowPictureOnS());
        ASSERT_NO_FATAL_FAILURE(DirectionChanged(m_run.DesktopStarterOfB(), fromB, "2 to 4"));
        ASSERT_NO_FATAL_FAILURE(DirectionChanged(m_run.DesktopStarter(), fromA, "4 to 2"));
        // A's desktop process had only this session to serve.
        EXPECT_TRUE(m_desktop->WaitForExit()) << m_run.Logs();
        std::optional<StartedDesktop> desktopOfB;
        ASSERT_NO_FATAL_FAILURE(m_run.WaitForDesktopOfB(desktopOfB, fromStarterOfB));
        EXPECT_TRUE(Eventually(
            [&] { return DesktopLinesWith(desktopOfB, "the session turned around, serving the screen") == 1; },
            ProgramProcess::kWaitLimit))
            << m_run.Logs();
        EXPECT_EQ(DesktopLinesWith(desktopOfB, "logged in"), 0u) << m_run.Logs();

        // A's remote-control window on P: S in its view below the window's toolbar, scaled to the
        // window's width.
        // The session's control panel on P may stand over the window; what it covers is not the view.
        std::optional<Box> windowA;
        std::optional<Point> viewA;
        double scale = 1;
        std::size_t checked = 0;
        ASSERT_TRUE(Eventually(
            [&] {
                windowA = RemoteControlWindowOn(m_run.P().Name());
                std::vector<Box> covered;
                if (const auto panel = ControlPanelOn(m_run.P().Name()))
                    covered.push_back(*panel);
                const auto shotP = Screen::Screenshot(m_run.P().Name(), m_pictures.Path() / "p-turned.ppm");
                const auto shotS = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / "s-turned.ppm");
                KeepPicture(m_pictures.Path() / "p-turned.ppm");
                KeepPicture(m_pictures.Path() / "s-turned.ppm");
                if (!windowA || !shotP || !shotS)
                    return false;
                scale = double(windowA->width) / shotS->width;
                // The patches match a few rows around the view's top: the middle one is it.
                std::vector<int> tops;
                for (int y = windowA->y; y < windowA->y + windowA->height / 3; ++y)
                    if (ScaledViewMismatches(*shotP, {windowA->x, y}, *shotS, scale, checked, covered) == 0 &&
                        checked > 100)
                        tops.push_back(y);
                if (!tops.empty())
                    viewA = Point{windowA->x, tops[tops.size() / 2]};
                return viewA.has_value();
            },
            ProgramProcess::kWaitLimit))
            << "no view of S on P in the window at "
            << (windowA ? std::to_string(windowA->x) + "," + std::to_string(windowA->y) + " " +
                              std::to_string(windowA->width) + "x" + std::to_string(windowA->height)
                        : std::string("(none)"))
            << "; see " << m_pictures.Path() << "\n" << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(ClickLands(*m_clientOfS, m_run.P().Name(), *viewA, scale));

        // And back, from A's toolbar.
        fromA = m_run.DesktopStarter().LogLines().size();
        fromB = m_run.DesktopStarterOfB().LogLines().size();
        m_desktopFrom = fromA;
        ASSERT_NO_FATAL_FAILURE(PickSwitchSides(m_run.P().Name(), *windowA, *viewA, "a"));
        ASSERT_NO_FATAL_FAILURE(DirectionChanged(m_run.DesktopStarter(), fromA, "2 to 4"));
        ASSERT_NO_FATAL_FAILURE(DirectionChanged(m_run.DesktopStarterOfB(), fromB, "4 to 2"));
        EXPECT_TRUE(desktopOfB->WaitForExit()) << m_run.Logs();
        ASSERT_NO_FATAL_FAILURE(m_run.WaitForDesktop(m_desktop, m_desktopFrom));
        EXPECT_TRUE(Eventually(
            [&] { return DesktopLinesWith("the session turned around, serving the screen") == 1; },
            ProgramProcess::kWaitLimit))
            << m_run.Logs();
        std::optional<Box> window;
        ASSERT_TRUE(Eventually(
            [&] { return (window = WindowAt(m_run.S().Name(), {4, 4})) && window->width == kScenarioWidthP; },
            ProgramProcess::kWaitLimit))
            << "B's remote-control window does not come back\n" << m_run.Logs();
        m_window = *window;
        m_view = {window->x, window->y + window->height - kScenarioHeightP};
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("back"));
        ASSERT_NO_FATAL_FAILURE(ClickLands(*m_client, m_run.S().Name(), m_view));
    }

    // 5. The toolbar's close button ends the session on both sides.
    void ToolbarCloseButtonEndsTheSession()
    {
        const std::vector<Box> buttons = ToolbarButtons("toolbar-close.ppm");
        ASSERT_FALSE(buttons.empty()) << "see " << m_pictures.Path();
        const Box& close = buttons.front();
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), {close.x + close.width / 2, close.y + close.height / 2}));
        ASSERT_NO_FATAL_FAILURE(SessionEndedOnBothSides());
    }

    // 6. The person at A ends the session with the close-all button of A's host panel, which stands
    // at the top right of P; B's remote-control window closes, and B's main window tells the end.
    void HostPanelEndsTheSession()
    {
        // The panel's width, and where its header holds the close-all button.
        constexpr int kPanelWidth = 281, kCloseAllFromRight = 22, kCloseAllY = 28;
        const Point closeAll{kScenarioWidthP - kCloseAllFromRight, kCloseAllY};
        std::optional<Box> panel;
        ASSERT_TRUE(Eventually(
            [&] {
                panel = WindowAt(m_run.P().Name(), closeAll);
                return panel && panel->width == kPanelWidth && panel->x == kScenarioWidthP - kPanelWidth;
            },
            ProgramProcess::kWaitLimit))
            << "no host panel at the top right of P\n" << m_run.Logs();
        ASSERT_TRUE(Screen::Click(m_run.P().Name(), closeAll));
        ASSERT_NO_FATAL_FAILURE(SessionEndedOnBothSides());
        ASSERT_NO_FATAL_FAILURE(BsStatusLineTellsTheEnd());
        EXPECT_TRUE(Eventually([&] { return !WindowAt(m_run.P().Name(), closeAll); }, ProgramProcess::kWaitLimit))
            << "the host panel stays";
        EXPECT_EQ(LinesSince(m_run.NetworkOfA(), m_endsFromA, {"Manually closing connection"}), 1u) << m_run.Logs();
    }

    // A's host panel is one of A's own windows: B's click aimed at its close-all button through B's
    // view is not injected, and the session goes on; the same click on the X client behind lands.
    void PartnersClickOnAsHostPanelReachesNothing()
    {
        constexpr int kPanelWidth = 281, kCloseAllFromRight = 22, kCloseAllY = 28;
        const Point closeAll{kScenarioWidthP - kCloseAllFromRight, kCloseAllY};
        ASSERT_TRUE(Eventually(
            [&] {
                const auto panel = WindowAt(m_run.P().Name(), closeAll);
                return panel && panel->width == kPanelWidth && panel->x == kScenarioWidthP - kPanelWidth;
            },
            ProgramProcess::kWaitLimit))
            << "no host panel at the top right of P\n" << m_run.Logs();
        MoveControlPanelOffTheToolbar(m_run.S().Name(), m_window, m_view);
        const Point aimed{m_view.x + closeAll.x, m_view.y + closeAll.y};
        if (const auto panelOfB = ControlPanelOn(m_run.S().Name()))
            ASSERT_FALSE(aimed.x >= panelOfB->x && aimed.x < panelOfB->x + panelOfB->width && aimed.y >= panelOfB->y &&
                         aimed.y < panelOfB->y + panelOfB->height)
                << "B's own panel stands where B aims";
        // The view shows the panel where B aims, so the click goes to P.
        ASSERT_NO_FATAL_FAILURE(ViewShowsP("panel shown"));
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), aimed));
        const std::string endedB = "SessionManagerClient: session " + m_session + " ended";
        EXPECT_FALSE(Eventually([&] { return LinesSince(m_run.NetworkOfB(), m_endsFromB, {endedB}) > 0; },
                                std::chrono::seconds(5)))
            << "the click closed A's sessions\n" << m_run.Logs();
        EXPECT_TRUE(WindowAt(m_run.P().Name(), closeAll)) << "the host panel went";
        ASSERT_NO_FATAL_FAILURE(ClickLands(*m_client, m_run.S().Name(), m_view));
    }

    // 6. Closing B's remote-control window ends the session on both sides, once each.
    void ClosingBsWindowEndsTheSession()
    {
        ASSERT_TRUE(Screen::CloseWindowAt(m_run.S().Name(), {m_view.x + 4, m_view.y + 4}));
        ASSERT_NO_FATAL_FAILURE(SessionEndedOnBothSides());
    }

    // B's main window, which the remote-control window covered, is what S shows again, and its
    // status line says that the session with A has ended. The line names A as the session's
    // participant list does, or by the ID (in groups of three) or the address B reached it at,
    // never as an unknown partner. This edition gives no duration.
    void BsStatusLineTellsTheEnd()
    {
        ASSERT_TRUE(Window::Shown(m_run.S().Name())) << m_run.Logs();
        std::vector<std::string> texts;
        const std::wstring reached = rdhelper::Utf8ToWString(m_run.PartnerOfB());
        const bool id = reached.find_first_not_of(L"0123456789") == std::wstring::npos;
        for (const std::wstring& partner : {rdclientbase::GroupDigitsIf(reached, id),
                                            rdhelper::Utf8ToWString(m_run.ShownIdOfA())})
            texts.push_back(
                rdhelper::WStringToUtf8(rdgui::ConnectionStatusLine::Text(L"IDS_STATUS_SESSIONCLOSED", partner, L"")));
        std::size_t differing = 0;
        EXPECT_TRUE(Window::StatusShowsOneOf(m_run.S().Name(), m_pictures.Path(), texts, differing))
            << differing << " pixels differ from the nearest of " << testing::PrintToString(texts) << "; see "
            << m_pictures.Path() << "\n" << m_run.Logs();
    }

    // The session has ended on both sides, the desktop process has gone, B's remote-control
    // window with it, and P holds no button and no key.
    void SessionEndedOnBothSides()
    {
        const std::string endedB = "SessionManagerClient: session " + m_session + " ended";
        EXPECT_TRUE(m_run.NetworkOfB().WaitForLog(endedB, m_endsFromB)) << m_run.Logs();
        EXPECT_TRUE(m_run.NetworkOfA().WaitForLog("SessionManagerServer: session ", m_endsFromA)) << m_run.Logs();
        ASSERT_TRUE(m_desktop);
        EXPECT_TRUE(m_desktop->WaitForExit()) << m_run.Logs();
        ExpectLastLine(*m_desktop, "rondelmark-desktop: shutting down");
        EXPECT_TRUE(Eventually(
            [&] {
                const auto window = WindowAt(m_run.S().Name(), {4, 4});
                return !window || window->width != kScenarioWidthP;
            },
            ProgramProcess::kWaitLimit))
            << "B's remote-control window stays";
        EXPECT_EQ(XvfbScreen(m_run.P().Name()).HeldButtons(), 0u);
        EXPECT_TRUE(Eventually([&] { return XKeyReader(m_run.P().Name()).KeysDown() == 0; }));
        // A second end would have shown by now: the session's end came once on each side.
        EXPECT_TRUE(Eventually([&] { return LinesSince(m_run.NetworkOfB(), m_endsFromB, {endedB}) == 1; }));
        EXPECT_EQ(LinesSince(m_run.NetworkOfA(), m_endsFromA, {"SessionManagerServer: session ", " ended"}), 1u)
            << m_run.Logs();
    }

    // 5. The person at B picks Audio/Video → Video in the toolbar above B's view (Video is the
    // middle one of the segment's five entries: chat, audio conference, video, whiteboard and
    // remote audio): the session's control panel shows the video widget on S, in `panel`.
    void BOpensTheVideoView(std::optional<Box>& panel)
    {
        ASSERT_NO_FATAL_FAILURE(BPicksAudioVideoEntry("video", "Video", 5));
        ASSERT_TRUE(Eventually([&] { return (panel = ControlPanelOn(m_run.S().Name())).has_value(); },
                               ProgramProcess::kWaitLimit))
            << "no control panel on S\n" << m_run.Logs();
    }

    // The person at B picks Audio/Video → Audio conference (the second of the segment's five
    // entries): the session's control panel shows on S.
    void BOpensTheAudioConference()
    {
        ASSERT_NO_FATAL_FAILURE(BPicksAudioVideoEntry("audio", "Audio conference", 3));
        ASSERT_TRUE(Eventually([&] { return ControlPanelOn(m_run.S().Name()).has_value(); }, ProgramProcess::kWaitLimit))
            << "no control panel on S\n" << m_run.Logs();
    }

    // The person at B opens the Audio/Video segment's menu in the toolbar above B's view (the
    // segment second from the right) and clicks the entry `tenths` tenths down the menu, once it
    // shows that entry enabled; `name` names the pictures kept.
    void BPicksAudioVideoEntry(const std::string& name, const std::string& entryName, int tenths)
    {
        const std::vector<Box> buttons = ToolbarButtons("toolbar-" + name + ".ppm");
        ASSERT_GE(buttons.size(), 4u) << "see " << m_pictures.Path();
        const Box& av = buttons[buttons.size() - 2];
        const std::string& display = m_run.S().Name();
        ASSERT_TRUE(Screen::Click(display, {av.x + av.width / 2, av.y + av.height / 3}));
        const std::filesystem::path picture = m_pictures.Path() / ("audio-video-menu-" + name + ".ppm");
        std::optional<Point> entry;
        ASSERT_TRUE(Eventually(
            [&] {
                const auto menu = WindowAt(display, {av.x + av.width / 2, av.y + av.height + 8});
                if (!menu || menu->y <= av.y || menu->y > av.y + av.height + 4)
                    return false;
                const auto shot = Screen::Screenshot(display, picture);
                return shot && (entry = EnabledEntryAt(*shot, *menu, menu->y + menu->height * tenths / 10));
            },
            ProgramProcess::kWaitLimit))
            << "no enabled " << entryName << " entry below Audio/Video; see " << m_pictures.Path();
        KeepPicture(picture);
        ASSERT_TRUE(Screen::Click(display, *entry));
    }

    // 7. SIGTERM ends every process with 0 and an ordered log.
    void StopAll() { m_run.Stop(); }

    // Lines of the process's log after the first `from` that hold every one of the texts.
    static std::size_t LinesSince(const ProgramProcess& process, std::size_t from, const std::vector<std::string>& texts)
    {
        const std::vector<std::string> lines = process.LogLines();
        return std::size_t(std::count_if(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(),
                                         [&](const std::string& line) {
                                             return std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
                                                 return line.find(text) != std::string::npos;
                                             });
                                         }));
    }

private:
    // B's keys and clicks reach nothing on P for a while.
    void InputReachesNothing()
    {
        const std::size_t presses = m_client->Lines("press ").size(), keys = m_client->Lines("key-press ").size();
        const Point spot{xclient::kMarkX + 4, xclient::kMarkY + 4};
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), {m_view.x + spot.x, m_view.y + spot.y}));
        ASSERT_EQ(RunOnDisplay({"xdotool", "type", "--delay", "40", "a1"}, m_run.S().Name()), 0);
        EXPECT_FALSE(Eventually(
            [&] { return m_client->Lines("press ").size() > presses || m_client->Lines("key-press ").size() > keys; },
            std::chrono::seconds(5)))
            << m_run.Logs();
    }

    // A click on the middle of the picture's mark in the view at `view` on the display is a press
    // there for the X client, within a pixel.
    // A view scaled by `scale` takes the click at the scaled place; the press is where it falls
    // on the partner's screen, within the pixel that one of the view stands for.
    void ClickLands(TestXClientProcess& client, const std::string& display, Point view, double scale = 1)
    {
        const std::size_t before = client.Lines("press ").size();
        const Point spot{xclient::kMarkX + int(xclient::kMarkSide) / 2, xclient::kMarkY + int(xclient::kMarkSide) / 2};
        ASSERT_TRUE(Screen::Click(display, {view.x + int(std::lround(spot.x * scale)),
                                            view.y + int(std::lround(spot.y * scale))}));
        ASSERT_TRUE(Eventually([&] { return client.Lines("release 1 ").size() > before; }, ProgramProcess::kWaitLimit))
            << m_run.Logs();
        const std::vector<std::string> presses = client.Lines("press ");
        ASSERT_EQ(presses.size(), before + 1) << m_run.Logs();
        const std::optional<Point> pressed = PressedAt(presses.back());
        ASSERT_TRUE(pressed) << presses.back();
        const int within = int(std::ceil(1 / scale));
        EXPECT_LE(std::abs(pressed->x - spot.x), within) << presses.back();
        EXPECT_LE(std::abs(pressed->y - spot.y), within) << presses.back();
    }

    // A second X client shows the test picture at the top left of S, for A to click on once the
    // session has turned around.
    void ShowPictureOnS()
    {
        std::vector<uint32_t> picture(std::size_t(ScreenPicture::kWidth) * ScreenPicture::kHeight);
        for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
            for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
                picture[std::size_t(y) * ScreenPicture::kWidth + x] = ScreenPicture::Pixel(x, y);
        m_clientOfS = std::make_unique<TestXClientProcess>(RD_TEST_XCLIENT_PATH, m_run.S().Name(),
                                                           int(ScreenPicture::kWidth), int(ScreenPicture::kHeight),
                                                           picture, false);
        ASSERT_TRUE(m_clientOfS->WaitReady());
    }

    // The person at the display picks Actions → Switch sides in the toolbar above the view of the
    // remote-control window: a click opens the menu, and a click on its first entry that is not
    // greyed out picks it. Keys may not reach the menu: a view that holds the keyboard for the
    // partner's key combinations takes them.
    void PickSwitchSides(const std::string& display, const Box& window, Point view, const std::string& name)
    {
        const std::vector<Box> buttons = ToolbarButtonsOf(display, window, view, "toolbar-switch-" + name + ".ppm");
        ASSERT_GE(buttons.size(), 4u) << "see " << m_pictures.Path();
        const Box& actions = buttons[buttons.size() - 4];
        ASSERT_TRUE(Screen::Click(display, {actions.x + actions.width / 2, actions.y + actions.height / 3}));
        const std::filesystem::path picture = m_pictures.Path() / ("actions-" + name + ".ppm");
        std::optional<Point> entry;
        ASSERT_TRUE(Eventually(
            [&] {
                // The menu's own window, which opens just below the button.
                const auto menu = WindowAt(display, {actions.x + actions.width / 2, actions.y + actions.height + 8});
                if (!menu || menu->y <= actions.y || menu->y > actions.y + actions.height + 4)
                    return false;
                const auto shot = Screen::Screenshot(display, picture);
                return shot && (entry = FirstEnabledEntry(*shot, *menu));
            },
            ProgramProcess::kWaitLimit))
            << "no menu with an entry to pick below Actions; see " << m_pictures.Path();
        KeepPicture(picture);
        ASSERT_TRUE(Screen::Click(display, *entry));
    }

    // The middle of the menu's first entry with dark text (greyed-out entries have none), inside
    // its dark frame.
    static std::optional<Point> FirstEnabledEntry(const PpmPicture& shot, const Box& menu)
    {
        return EnabledEntryAt(shot, menu, std::nullopt);
    }

    // The middle of the entry with dark text whose text spans the height `at`; without one, of
    // the first entry with dark text.
    static std::optional<Point> EnabledEntryAt(const PpmPicture& shot, const Box& menu, std::optional<int> at)
    {
        const auto dark = [&](int x, int y) {
            const uint32_t rgb = shot.Rgb(x, y);
            return std::max({(rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu, rgb & 0xFFu}) < 0x50u;
        };
        const int left = menu.x + 2, right = std::min(menu.x + menu.width - 2, shot.width);
        std::optional<int> top;
        for (int y = menu.y + 2; y < std::min(menu.y + menu.height - 2, shot.height); ++y) {
            int count = 0;
            for (int x = left; x < right; ++x)
                count += dark(x, y);
            const bool text = count > 0 && count < (right - left) / 2;
            if (text && !top)
                top = y;
            if (!text && top) {
                if (!at || (*top <= *at && *at < y))
                    return Point{menu.x + menu.width / 2, (*top + y) / 2};
                top.reset();
            }
        }
        return std::nullopt;
    }

    // The network side logs the switch of the session's process mask.
    void DirectionChanged(ProgramProcess& network, std::size_t from, const std::string& how)
    {
        EXPECT_TRUE(network.WaitForLog("Process_SessionDirectionChange(): Switch direction from " + how, from))
            << m_run.Logs();
    }

    // B's toolbar button that asks for remote control, left of the tools item's four segments.
    void AskForRemoteControl()
    {
        const std::vector<Box> buttons = ToolbarButtons("toolbar-ask.ppm");
        ASSERT_GE(buttons.size(), 5u) << "see " << m_pictures.Path();
        const Box& ask = buttons[buttons.size() - 5];
        ASSERT_TRUE(Screen::Click(m_run.S().Name(), {ask.x + ask.width / 2, ask.y + ask.height / 2}));
    }

    static std::string TextOf(const wchar_t* key) { return rdhelper::WStringToUtf8(GetLocalizedWString(key)); }
    static std::string AccessBoxTitle() { return TextOf(L"IDS_ACCESS_CONFIRMFOR"); }

    // A box whose title begins with the text comes up on the display; the person there presses a
    // key in it (or, without a key, clicks its granting button: a partner's question takes no
    // Return), and it goes.
    void AnswerOn(const std::string& display, const std::string& title, const char* key)
    {
        const auto shown = [&] {
            return RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + title}, display) == 0;
        };
        ASSERT_TRUE(Eventually(shown, ProgramProcess::kWaitLimit))
            << "no box \"" << title << "\" on " << display << "\n" << m_run.Logs();
        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title, "windowfocus",
                                "--sync", "%1"},
                               display),
                  0);
        if (key)
            ASSERT_EQ(RunOnDisplay({"xdotool", "key", key}, display), 0);
        else
            ASSERT_EQ(ClickLastButtonOf("^" + title, display), 0);
        EXPECT_TRUE(Eventually([&] { return !shown(); }, ProgramProcess::kWaitLimit)) << m_run.Logs();
    }

    // The same on P, whose keys then go to the X client again.
    void AnswerOnP(const std::string& title, const char* key)
    {
        const std::string& p = m_run.P().Name();
        ASSERT_NO_FATAL_FAILURE(AnswerOn(p, title, key));
        // Keys reach no window kept from remote input: the X client has the focus again before
        // the partner types.
        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--name", "^" + std::string(xclient::kWindowName) + "$",
                                "windowfocus", "--sync", "%1"},
                               p),
                  0);
    }

    // The framed buttons of the toolbar above B's view, left to right, in a screenshot of S.
    std::vector<Box> ToolbarButtons(const std::string& name)
    {
        return ToolbarButtonsOf(m_run.S().Name(), m_window, m_view, name);
    }

    // The same for the remote-control window on the display whose view has its top left at `view`.
    std::vector<Box> ToolbarButtonsOf(const std::string& display, const Box& window, Point view, const std::string& name)
    {
        MoveControlPanelOffTheToolbar(display, window, view);
        const auto shot = Screen::Screenshot(display, m_pictures.Path() / name);
        KeepPicture(m_pictures.Path() / name);
        if (!shot)
            return {};
        // The toolbar's band lies between the tab bar and the view, in the background seen at its
        // right edge, or left of the session's control panel where that stands over the band.
        int right = window.x + window.width;
        if (const auto panel = ControlPanelOn(display))
            if (panel->y < view.y && panel->y + panel->height > window.y && panel->x < right &&
                panel->x + panel->width > window.x)
                right = std::max(window.x + 2, panel->x);
        const int edge = right - 2;
        const int toolbarEnd = view.y;
        const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
        int toolbarTop = toolbarEnd - 2;
        while (toolbarTop > window.y && shot->Rgb(edge, toolbarTop - 1) == background)
            --toolbarTop;
        return ButtonsOfBand(*shot, window.x, right, toolbarTop, toolbarEnd, background);
    }

    // The session's control panel, a small window of its own that a controlling session shows at
    // the top right of the display's screen, where one is shown.
    static std::optional<Box> ControlPanelOn(const std::string& display)
    {
        return WindowNamed(display, TextOf(L"IDS_CLIENT_CONTROL_NAME"));
    }

    // The remote-control window on the display, by its title: the session's, then the product's.
    static std::optional<Box> RemoteControlWindowOn(const std::string& display)
    {
        return WindowNamed(display, ".* - " + TextOf(L"IDS_RONDELMARK_TITLE") + "$");
    }

    // Where the control panel stands over the toolbar above the view at `view`, the person at the
    // display drags it to the screen's bottom right, out of the toolbar's way.
    void MoveControlPanelOffTheToolbar(const std::string& display, const Box& window, Point view)
    {
        const auto panel = ControlPanelOn(display);
        if (!panel || panel->y >= view.y || panel->y + panel->height <= window.y ||
            panel->x >= window.x + window.width || panel->x + panel->width <= window.x)
            return;
        const auto screen = Screen::Screenshot(display, m_pictures.Path() / "panel-before-move.ppm");
        ASSERT_TRUE(screen);
        const Point to{screen->width - panel->width, screen->height - panel->height};
        const std::string title = "^" + TextOf(L"IDS_CLIENT_CONTROL_NAME");
        ASSERT_TRUE(Eventually(
            [&] {
                RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title, "windowmove", std::to_string(to.x),
                              std::to_string(to.y)},
                             display);
                const auto moved = ControlPanelOn(display);
                return moved && moved->x == to.x && moved->y == to.y;
            },
            ProgramProcess::kWaitLimit))
            << "the session's control panel on " << display << " does not move";
    }

    // The view menu of the toolbar above B's view, opened by a click on its button; `name` names
    // the screenshots.
    void OpenViewMenu(const std::string& name)
    {
        const std::vector<Box> buttons = ToolbarButtons("toolbar-" + name + ".ppm");
        ASSERT_GE(buttons.size(), 3u) << "see " << m_pictures.Path();
        const Box view = buttons[buttons.size() - 3];
        const Point at{view.x + view.width / 2, view.y + view.height / 3};
        const auto before = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / ("before-" + name + ".ppm"));
        ASSERT_TRUE(before);
        const Box below{view.x, view.y + view.height, 300, 200};
        ASSERT_TRUE(Eventually(
            [&] {
                // Without the move's sync, which waits on a pointer that is already there.
                RunOnDisplay({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1", "sleep",
                              "0.3"},
                             m_run.S().Name());
                const auto open = Screen::Screenshot(m_run.S().Name(), m_pictures.Path() / (name + "-menu.ppm"));
                KeepPicture(m_pictures.Path() / (name + "-menu.ppm"));
                // Open when it covers the view below the button; else the click closed it.
                if (open && DifferingRows(*before, *open, below) >= std::size_t(below.height) * 3 / 4)
                    return true;
                RunOnDisplay({"xdotool", "key", "Escape"}, m_run.S().Name());
                return false;
            },
            ProgramProcess::kWaitLimit))
            << "see " << m_pictures.Path();
    }

    // The rows of the area whose pixels differ between the two screenshots.
    static std::size_t DifferingRows(const PpmPicture& a, const PpmPicture& b, const Box& area)
    {
        std::size_t rows = 0;
        for (int y = area.y; y < std::min({area.y + area.height, a.height, b.height}); ++y)
            for (int x = area.x; x < std::min({area.x + area.width, a.width, b.width}); ++x)
                if (a.Rgb(x, y) != b.Rgb(x, y)) {
                    ++rows;
                    break;
                }
        return rows;
    }

    // Lines of A's desktop process that hold the text.
    std::size_t DesktopLinesWith(const std::string& text) const { return rdtest::DesktopLinesWith(m_desktop, text); }
    static std::size_t DesktopLinesWith(const std::optional<StartedDesktop>& desktop, const std::string& text)
    {
        return rdtest::DesktopLinesWith(desktop, text);
    }

    // How the desktop process coded each tile of the screen as it stands: every frame sent so far
    // over the ones before.
    std::optional<SentFrame> CodedScreen() const { return CodedScreen(m_desktop); }
    static std::optional<SentFrame> CodedScreen(const std::optional<StartedDesktop>& desktop)
    {
        if (!desktop)
            return std::nullopt;
        const std::vector<std::string> own = OwnLines(*desktop);
        std::optional<SentFrame> screen = FindSentFrame(own, 1);
        if (!screen)
            return std::nullopt;
        for (uint32_t number = 2;; ++number) {
            const std::optional<SentFrame> frame = FindSentFrame(own, number);
            if (!frame)
                return screen;
            screen = screen->Then(*frame);
        }
    }

    std::vector<std::string> FilesHoldingPassword() const
    {
        std::vector<std::string> holding;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_run.FilesOfA(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            // The programs that the run copied there hold no secret of A's.
            if (it->is_regular_file() &&
                (it->status().permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none &&
                FileHoldsText(it->path(), m_run.Password()))
                holding.push_back(it->path().string());
        return holding;
    }

    Run& m_run;
    ScratchFolder m_pictures;
    std::unique_ptr<TestXClientProcess> m_client;
    // On S, once the session is to turn around.
    std::unique_ptr<TestXClientProcess> m_clientOfS;
    std::optional<StartedDesktop> m_desktop;
    std::size_t m_desktopFrom = 0, m_endsFromA = 0, m_endsFromB = 0;
    std::string m_session;
    Box m_window;
    Point m_view;
};

// Over a started run, from P's picture on: a first session through every step of the control,
// ended by the toolbar's close button, a second ended by closing B's window, a third ended from
// P's host panel; then every program stopped.
template <class Run>
void ThreeSessionsFromThePicture(RemoteControlScenario<Run>& scenario)
{
    ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    ASSERT_NO_FATAL_FAILURE(scenario.ClickArrives());
    ASSERT_NO_FATAL_FAILURE(scenario.WheelNotchesArriveOneForOne());
    ASSERT_NO_FATAL_FAILURE(scenario.TypedTextArrives());
    ASSERT_NO_FATAL_FAILURE(scenario.ConnectionInformationShowsTheSession());
    ASSERT_NO_FATAL_FAILURE(scenario.QualityChangeReachesA());
    ASSERT_NO_FATAL_FAILURE(scenario.ToolbarCloseButtonEndsTheSession());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    ASSERT_NO_FATAL_FAILURE(scenario.ClosingBsWindowEndsTheSession());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    ASSERT_NO_FATAL_FAILURE(scenario.HostPanelEndsTheSession());
    scenario.StopAll();
}

// The whole scenario over a run on loopback in the test's namespace, made as
// `Run(kScenarioScreenP, kScenarioScreenS, password)`: A's window first, then the three sessions.
template <class Run>
void ControlsPFromSAndEndsInOrder(NetworkNamespace& ns, const std::string& password)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Run run(kScenarioScreenP, kScenarioScreenS, password);
    if (!run.Problem().empty())
        return ns.Skip("no X server for the test: " + run.Problem());
    RemoteControlScenario<Run> scenario(run);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    ASSERT_NO_FATAL_FAILURE(scenario.AShowsIdAndPassword());
    ASSERT_NO_FATAL_FAILURE(ThreeSessionsFromThePicture(scenario));
}

// A step after a session up to it, over a run made as `Run(kScenarioScreenP, kScenarioScreenS,
// password, settingsOfA)`: settings that A's run takes, named as the stand-alone A takes them.
template <class Run>
void UpToTheStep(NetworkNamespace& ns, const std::string& password, void (RemoteControlScenario<Run>::*step)(),
                 std::vector<std::string> settingsOfA = {})
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Run run(kScenarioScreenP, kScenarioScreenS, password, std::move(settingsOfA));
    if (!run.Problem().empty())
        return ns.Skip("no X server for the test: " + run.Problem());
    RemoteControlScenario<Run> scenario(run);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    ASSERT_NO_FATAL_FAILURE((scenario.*step)());
    scenario.StopAll();
}

} // namespace rdtest

#endif
