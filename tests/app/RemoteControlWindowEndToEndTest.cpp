// Remote control between two built programs as the people at them see it: A, the quick-support
// edition, on the X display P that shows the test picture, and B, the full edition, with its
// windows on the X display S, both online through the fake master and router on loopback. A person
// at B types A's ID and password into B's main window; the session starts on both sides (A's
// desktop process logs B in by SRP and sends P's screen, which B decodes to the same frames), and
// SIGTERM then ends every process with status 0, each log closing with its program's last line;
// closing B's remote-control window instead ends the session on both sides once, and with it A's
// desktop process, nothing held on P.
// With the test X client's window on P: B's remote-control window shows P's screen (lossless tiles
// exactly, the photo-like one within the JPEG bound), a click on the client's mark in it is a
// press on that spot of P whose mark comes back to the view, text typed into the view (and a
// dead-key sequence of B's layout "us intl") reaches the client on P with P's layout "us" and then
// "de", B's pointer over the view is the client's cursor, and the window's close button ends the
// session on both sides with no button and no key left held on P. The connection information
// window, opened from the toolbar above B's view, shows the session's display, duration and
// bytes, and its duration goes on second by second.
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "platform/XCursorImage.h"
#include "support/ScreenSessionRun.h"
#include "support/DisplayTool.h"
#include "support/XKeyReader.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace remotecontrolwindowendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::FileText;
using rdtest::KeepPicture;
using rdtest::OutputOnDisplay;
using rdtest::RemoteControlRun;
using rdtest::WindowAt;
using rdtest::WindowNamed;
using rdtest::LabelReferences;
using rdtest::ReferencesFor;
using rdtest::ShownText;
using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "window e2e 7";
// B's display: room for its main window and for a window that shows all of P's screen unscaled.
constexpr const char* kScreenS = "1024x768x24";


void StartsTheSessionFromTheWindowAndEndsInOrder(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{ScreenPicture::XvfbScreenSize()};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::XvfbScreen drawing(p.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(run.ExpectStarted(first));
    // B's Info carries the quality of its settings (the automatic mode, compression 100); A's
    // desktop codes its busy tiles at that quality and its tiles at 32 bits per pixel.
    EXPECT_TRUE(run.A().WaitForLog("DesktopScreenSender: quality mode 0, quality 100 (8 bits per pixel asked, 32 sent)"))
        << run.Logs();
    // B's going ends the session on both sides.
    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(RemoteControlWindowEndToEndTest, TheIdAndPasswordTypedIntoBsWindowStartTheSessionAndSigtermEndsAllInOrder)
{
    rdtest::RunInOwnNetworkNamespace(StartsTheSessionFromTheWindowAndEndsInOrder);
}

// Lines of the process's own log that hold every one of the texts.
template <class Process>
std::size_t OwnLinesWith(const Process& process, const std::vector<std::string>& texts)
{
    const std::vector<std::string> own = OwnLines(process);
    return std::size_t(std::count_if(own.begin(), own.end(), [&](const std::string& line) {
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return line.find(text) != std::string::npos; });
    }));
}

void ClosingBsWindowEndsTheSessionOnBothSidesOnce(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{ScreenPicture::XvfbScreenSize()};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::XvfbScreen drawing(p.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(run.ExpectStarted(first));
    Screen::Point corner;
    std::vector<std::string> off;
    ASSERT_TRUE(Screen::ShowsPicture(s.Name(), pictures.Path(), *first, Screen::Picture(false), corner, off))
        << off.front() << "; see " << pictures.Path() << "\n" << run.Logs();

    // The person at B closes the window: B closes the connection itself, and both sides end the
    // session; A's desktop process stops, holding no button and no key on P.
    ASSERT_TRUE(Screen::CloseWindowAt(s.Name(), corner)) << run.Logs();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "closed.ppm");
            return shot && !Screen::FindPicture(*shot, Screen::Picture(false));
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_EQ(drawing.HeldButtons(), 0u) << run.Logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::XKeyReader(p.Name()).KeysDown() == 0; })) << run.Logs();
    // Counted once both have stopped and their logs are complete: a second end would show by then.
    run.StopB();
    run.StopA();
    EXPECT_EQ(OwnLinesWith(run.B(), {"Connection closed by user"}), 1u) << run.Logs();
    EXPECT_EQ(OwnLinesWith(run.B(), {"SessionManagerClient: session " + run.Session() + " ended"}), 1u) << run.Logs();
    EXPECT_EQ(OwnLinesWith(run.A(), {"SessionManagerServer: session ", " ended, mode 1"}), 1u) << run.Logs();
}

TEST(RemoteControlWindowEndToEndTest, ClosingBsWindowEndsTheSessionOnBothSidesOnceAndAsDesktopProcessStops)
{
    rdtest::RunInOwnNetworkNamespace(ClosingBsWindowEndsTheSessionOnBothSidesOnce);
}

// The last button of the toolbar's band in a screenshot of B's window: the band lies between the
// tab bar and the view, which fills the bottom of the window, its rows sharing the background at
// the window's right edge. `right` is the button's rightmost column (-1 when there is none), `top`
// and `bottom` the rows it spans there.
struct LastButton {
    int right = -1, top = 0, bottom = 0;
    bool operator==(const LastButton&) const = default;
};
LastButton LastButtonOfToolbar(const rdtest::PpmPicture& shot, const Box& window, int viewHeight)
{
    const int edge = window.x + window.width - 2;
    const int toolbarEnd = window.y + window.height - viewHeight;
    const uint32_t background = shot.Rgb(edge, toolbarEnd - 2);
    int toolbarTop = toolbarEnd - 2;
    while (toolbarTop > window.y && shot.Rgb(edge, toolbarTop - 1) == background)
        --toolbarTop;
    LastButton last{-1, toolbarEnd, toolbarTop};
    for (int y = toolbarTop; y < toolbarEnd; ++y)
        for (int x = window.x; x < window.x + window.width; ++x)
            if (shot.Rgb(x, y) != background && x >= last.right) {
                if (x > last.right)
                    last.top = y;
                last.right = x;
                last.bottom = y;
            }
    return last;
}

void ShowsTheConnectionInformationFromTheToolbar(rdtest::NetworkNamespace& ns, bool withDisplayAndTraffic)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    // P's screen is wide enough for all of the toolbar above B's view of it.
    constexpr int kWidthP = 800, kHeightP = 600;
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
    // B's remote-control window, over its main window, takes P's width.
    std::optional<Box> window;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (window = WindowAt(s.Name(), {4, 4})) && window->width == kWidthP; }, ProgramProcess::kWaitLimit))
        << (window ? std::to_string(window->width) : std::string("no window")) << "\n" << run.Logs();

    // The toolbar stands above the view. With one monitor and no update, its last button is the
    // extras segment of the tools item: the person opens its menu and picks its first entry. The
    // toolbar follows the partner's display, which B knows once it has decoded a frame; it is read
    // once two screenshots in a row show it alike.
    ASSERT_TRUE(run.B().WaitForLog("Decoded frame 1: ")) << run.Logs();
    LastButton extras, seenBefore;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "toolbar.ppm");
            KeepPicture(pictures.Path() / "toolbar.ppm");
            if (!shot)
                return false;
            seenBefore = std::exchange(extras, LastButtonOfToolbar(*shot, *window, kHeightP));
            return extras.right > window->x && extras == seenBefore;
        },
        ProgramProcess::kWaitLimit))
        << "no toolbar above the view; see " << pictures.Path() << "\n" << run.Logs();
    const Screen::Point clicked{extras.right - 3, (extras.top + extras.bottom) / 2};
    ASSERT_TRUE(Screen::Click(s.Name(), clicked));
    // The menu hangs from the toolbar over the view; its keys go to it once it is open.
    const Screen::Point belowToolbar{clicked.x, window->y + window->height - kHeightP + 10};
    std::optional<Box> menu;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            menu = WindowAt(s.Name(), belowToolbar);
            return menu && (menu->x != window->x || menu->y != window->y || menu->width != window->width ||
                            menu->height != window->height);
        },
        ProgramProcess::kWaitLimit))
        << "no menu open after a click at " << clicked.x << "," << clicked.y << " in the window at " << window->x
        << "," << window->y << " " << window->width << "x" << window->height << "; see " << pictures.Path() << "\n"
        << run.Logs();
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Return"}, s.Name()), 0);

    std::optional<Box> info;
    ASSERT_TRUE(rdtest::Eventually([&] { return bool(info = WindowNamed(s.Name(), "Connection information")); },
                                   ProgramProcess::kWaitLimit))
        << "menu at " << menu->x << "," << menu->y << " " << menu->width << "x" << menu->height << "\n" << run.Logs();

    // The duration, second by second for the first minutes, comes at once and goes on each second.
    std::vector<std::string> durations;
    for (int second = 0; second < 120; ++second)
        durations.push_back(std::to_string(second / 60) + ":" + (second % 60 < 10 ? "0" : "") + std::to_string(second % 60));
    const LabelReferences duration = ReferencesFor(pictures.Path(), "duration", durations);
    ASSERT_FALSE(duration.pictures.empty());
    // The window's place is read with each screenshot: it may still settle once shown.
    std::optional<std::size_t> firstSecond, later;
    rdtest::PpmPicture seen;
    const auto durationShown = [&](const char* name, std::optional<std::size_t>& shown) {
        const auto picture = Screen::Screenshot(s.Name(), pictures.Path() / name);
        KeepPicture(pictures.Path() / name);
        if (const auto now = WindowNamed(s.Name(), "Connection information"))
            info = now;
        if (picture)
            seen = *picture;
        return picture && (shown = ShownText(seen, *info, duration));
    };
    const auto where = [&] {
        return "the window at " + std::to_string(info->x) + "," + std::to_string(info->y) + " " +
               std::to_string(info->width) + "x" + std::to_string(info->height) + "; see " + pictures.Path().string();
    };
    EXPECT_TRUE(rdtest::Eventually([&] { return durationShown("info.ppm", firstSecond); }, ProgramProcess::kWaitLimit))
        << where() << "\n" << run.Logs();
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return durationShown("info-later.ppm", later) && firstSecond && *later >= *firstSecond + 2; },
        ProgramProcess::kWaitLimit))
        << (firstSecond ? *firstSecond : 0) << "s, then " << (later ? std::to_string(*later) + "s" : "none") << "; "
        << where() << "\n" << run.Logs();

    if (withDisplayAndTraffic) {
        // P's screen at 32 bits per pixel with the quality of B's Info, and traffic counted.
        const std::string times = "\xc3\x97";
        const LabelReferences display = ReferencesFor(
            pictures.Path(), "display",
            {std::to_string(kWidthP) + times + std::to_string(kHeightP) + times + "32bpp, Q=100"});
        ASSERT_FALSE(display.pictures.empty());
        const LabelReferences noTraffic = ReferencesFor(pictures.Path(), "traffic", {"0 Bytes / 0 Bytes"});
        ASSERT_FALSE(noTraffic.pictures.empty());
        EXPECT_TRUE(ShownText(seen, *info, display)) << where() << "\n" << run.Logs();
        EXPECT_FALSE(ShownText(seen, *info, noTraffic)) << where() << "\n" << run.Logs();
    }

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(RemoteControlWindowEndToEndTest, TheConnectionInformationOpenedFromBsToolbarShowsTheDurationEachSecond)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ShowsTheConnectionInformationFromTheToolbar(ns, false); });
}

// The same window shows P's display at the quality B asked for, and the traffic that B's network
// side counted.
TEST(RemoteControlWindowEndToEndTest, TheConnectionInformationShowsTheDisplayAndTheBytes)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ShowsTheConnectionInformationFromTheToolbar(ns, true); });
}

#if defined(RD_TEST_XCLIENT_PATH)

namespace xclient = rdtest::xclient;
using rdtest::KeysymsPressed;
using rdtest::PressedAt;

// The tile of P's picture that holds the X client's mark.
constexpr unsigned short kMarkTile =
    xclient::kMarkY / ScreenPicture::kTile * ScreenPicture::kColumns + xclient::kMarkX / ScreenPicture::kTile;

// P's picture once the X client has marked a press of the first button.
Screen::Expected MarkedPicture()
{
    return {[](uint32_t x, uint32_t y) {
                const bool inMark = int(x) >= xclient::kMarkX && int(x) < xclient::kMarkX + int(xclient::kMarkSide) &&
                                    int(y) >= xclient::kMarkY && int(y) < xclient::kMarkY + int(xclient::kMarkSide);
                return inMark ? xclient::MarkColour(1) : ScreenPicture::Pixel(x, y);
            },
            {kMarkTile}};
}

// The display's pointer has the X client's cursor (its transparent corner left out).
bool ShowsClientsCursor(const std::string& display)
{
    const std::unique_ptr<rdplatform::XCursorImage> reader = rdplatform::XCursorImage::Open(display);
    const std::optional<rdplatform::CursorPicture> cursor = reader ? reader->Read() : std::nullopt;
    if (!cursor || cursor->width != xclient::kCursorSide || cursor->height != xclient::kCursorSide ||
        cursor->xHot != xclient::kCursorHotX || cursor->yHot != xclient::kCursorHotY ||
        cursor->argb.size() != std::size_t(xclient::kCursorSide) * xclient::kCursorSide)
        return false;
    for (unsigned y = 0; y < xclient::kCursorSide; ++y)
        for (unsigned x = 0; x < xclient::kCursorSide; ++x)
            if (const uint32_t pixel = xclient::CursorPixel(x, y); pixel && cursor->argb[y * xclient::kCursorSide + x] != pixel)
                return false;
    return true;
}

// The first key code of the display without symbols, mapped to the keysym while the object lives.
class SpareKeyMapping {
public:
    SpareKeyMapping(std::string display, const std::string& keysym) : m_display(std::move(display))
    {
        std::istringstream lines(OutputOnDisplay("xmodmap -pke", m_display));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string keycode, equals, symbol;
            int number = 0;
            if (words >> keycode >> number >> equals && keycode == "keycode" && !(words >> symbol)) {
                m_keyCode = number;
                break;
            }
        }
        if (m_keyCode != 0 && !Map(keysym))
            m_keyCode = 0;
    }
    ~SpareKeyMapping()
    {
        if (m_keyCode != 0)
            Map("");
    }
    SpareKeyMapping(const SpareKeyMapping&) = delete;
    SpareKeyMapping& operator=(const SpareKeyMapping&) = delete;

    int KeyCode() const { return m_keyCode; }

private:
    bool Map(const std::string& keysym) const
    {
        return rdtest::RunOnDisplay({"xmodmap", "-display", m_display, "-e",
                                     "keycode " + std::to_string(m_keyCode) + " = " + keysym},
                                    m_display) == 0;
    }

    const std::string m_display;
    int m_keyCode = 0;
};

// The X client's key lines after the first `skip` presses, with their key codes, one a line.
std::string KeyLinesSince(const rdtest::TestXClientProcess& client, std::size_t skip)
{
    std::string text = "P's keys (key code, x, y, keysym):\n";
    std::size_t presses = 0;
    for (const std::string& line : client.Lines("key-"))
        if ((line.rfind("key-press ", 0) == 0 ? presses++ : presses) >= skip)
            text += "  " + line + "\n";
    return text;
}

void ControlsPFromTheWindow(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{ScreenPicture::XvfbScreenSize()};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    // The person at A has the X client's window, the picture, over all of P's screen.
    std::vector<uint32_t> picture(std::size_t(ScreenPicture::kWidth) * ScreenPicture::kHeight);
    for (uint32_t y = 0; y < ScreenPicture::kHeight; ++y)
        for (uint32_t x = 0; x < ScreenPicture::kWidth; ++x)
            picture[std::size_t(y) * ScreenPicture::kWidth + x] = ScreenPicture::Pixel(x, y);
    rdtest::TestXClientProcess client(RD_TEST_XCLIENT_PATH, p.Name(), int(ScreenPicture::kWidth),
                                      int(ScreenPicture::kHeight), picture, true);
    ASSERT_TRUE(client.WaitReady());
    rdtest::XvfbScreen pointerP(p.Name());
    ASSERT_TRUE(pointerP.Connected());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    std::optional<rdtest::SentFrame> first;
    ASSERT_NO_FATAL_FAILURE(run.ExpectStarted(first));
    // The picture's text-like and palette tiles went in their lossless codings, to be seen exactly.
    EXPECT_FALSE(first->kinds["two-colour"].empty()) << run.Logs();
    EXPECT_FALSE(first->kinds["palette"].empty()) << run.Logs();

    // B's remote-control window shows P's screen, unscaled.
    Screen::Point corner;
    std::vector<std::string> off;
    ASSERT_TRUE(Screen::ShowsPicture(s.Name(), pictures.Path(), *first, Screen::Picture(false), corner, off))
        << off.front() << "; see " << pictures.Path() << "\n" << run.Logs();

    // A click on the middle of the mark in B's view is a press there on P.
    const Screen::Point spot{xclient::kMarkX + int(xclient::kMarkSide) / 2, xclient::kMarkY + int(xclient::kMarkSide) / 2};
    ASSERT_TRUE(Screen::Click(s.Name(), {corner.x + spot.x, corner.y + spot.y}));
    ASSERT_TRUE(rdtest::Eventually([&] { return !client.Lines("release 1 ").empty(); }, ProgramProcess::kWaitLimit))
        << run.Logs();
    const std::vector<std::string> presses = client.Lines("press ");
    ASSERT_EQ(presses.size(), 1u) << run.Logs();
    const std::optional<Screen::Point> pressed = PressedAt(presses.front());
    ASSERT_TRUE(pressed) << presses.front();
    EXPECT_LE(std::abs(pressed->x - spot.x), 1) << presses.front();
    EXPECT_LE(std::abs(pressed->y - spot.y), 1) << presses.front();
    EXPECT_EQ(client.Lines("release ").size(), 1u) << run.Logs();
    // The mark the press made comes back to B's view.
    rdtest::SentFrame screen;
    ASSERT_TRUE(run.WaitForTileSent(kMarkTile, screen)) << run.Logs();
    Screen::Point markedAt;
    EXPECT_TRUE(Screen::ShowsPicture(s.Name(), pictures.Path(), screen, MarkedPicture(), markedAt, off))
        << off.front() << "; see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_EQ(markedAt, corner) << "see " << pictures.Path();
    // P's pointer is over the X client's window since the click, and B's over the view: B's
    // pointer there is the client's cursor, its hot spot kept.
    EXPECT_TRUE(rdtest::Eventually([&] { return ShowsClientsCursor(s.Name()); }, ProgramProcess::kWaitLimit))
        << run.Logs();

    // Text typed into B's view (its layout "us") arrives on P as the same characters with P's
    // layout "us" and then "de": a letter, digits, Shift, punctuation, "@", an AltGr character on
    // "de", "Z", whose key is Y's on "us", and "ж", which no key of either layout gives (B types it
    // through a spare key code of S, and A through one of P's).
    const std::vector<std::string> typed{"0x61", "0x31", "0x21", "0x2c", "0x2e", "0x40", "0x5a", "0x6d6"};
    for (const std::string layout : {"us", "de"}) {
        const std::size_t maps = run.DesktopLinesWith("UnicodeKeyMap: mappings updated.");
        ASSERT_EQ(rdtest::RunOnDisplay({"setxkbmap", "-display", p.Name(), layout}, p.Name()), 0) << run.Logs();
        if (layout != "us") {
            ASSERT_TRUE(rdtest::Eventually([&] { return run.DesktopLinesWith("UnicodeKeyMap: mappings updated.") > maps; },
                                           ProgramProcess::kWaitLimit))
                << run.Logs();
        }
        const std::size_t before = client.Lines("key-press ").size();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "type", "--delay", "40", "a1!,.@Z"}, s.Name()), 0);
        {
            // xdotool would map a spare key code to "ж" for its key's moment alone, and B, reading
            // the key after the mapping has gone, would find no character on it: the mapping stays
            // until P has the character.
            const SpareKeyMapping zhe(s.Name(), "Cyrillic_zhe");
            ASSERT_NE(zhe.KeyCode(), 0) << "no spare key code on S";
            ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Cyrillic_zhe"}, s.Name()), 0);
            EXPECT_TRUE(rdtest::Eventually([&] { return KeysymsPressed(client, before) == typed; },
                                           ProgramProcess::kWaitLimit))
                << layout << ": " << testing::PrintToString(KeysymsPressed(client, before)) << "\n"
                << KeyLinesSince(client, before) << run.Logs();
        }
        // A dead key and a letter typed on B with its layout "us intl" are "é" on P: a key of its
        // own on "us", P's dead acute and e on "de". B's layout goes back only once P has them, or
        // B could read the keys with it.
        const std::size_t composedBefore = client.Lines("key-press ").size();
        ASSERT_EQ(rdtest::RunOnDisplay({"setxkbmap", "-display", s.Name(), "us", "intl"}, s.Name()), 0) << run.Logs();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "--delay", "40", "dead_acute", "e"}, s.Name()), 0);
        const std::vector<std::string> composed =
            layout == std::string("us") ? std::vector<std::string>{"0xe9"} : std::vector<std::string>{"0xfe51", "0x65"};
        EXPECT_TRUE(rdtest::Eventually([&] { return KeysymsPressed(client, composedBefore) == composed; },
                                       ProgramProcess::kWaitLimit))
            << layout << ": " << testing::PrintToString(KeysymsPressed(client, composedBefore)) << "\n"
            << KeyLinesSince(client, composedBefore) << run.Logs();
        ASSERT_EQ(rdtest::RunOnDisplay({"setxkbmap", "-display", s.Name(), "us"}, s.Name()), 0) << run.Logs();
    }
    // The window's close button ends the session on both sides and takes the window away; P's
    // pointer holds no button, and its keyboard no key.
    ASSERT_TRUE(Screen::CloseWindowAt(s.Name(), corner)) << run.Logs();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "closed.ppm");
            return shot && !Screen::FindPicture(*shot, MarkedPicture());
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_EQ(pointerP.HeldButtons(), 0u) << run.Logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::XKeyReader(p.Name()).KeysDown() == 0; }))
        << KeyLinesSince(client, 0) << run.Logs();
    run.StopB();
    run.StopA();
}

TEST(RemoteControlWindowEndToEndTest, BsWindowShowsPAndAClickOnItReachesPAndItsCloseButtonEndsTheSession)
{
    rdtest::RunInOwnNetworkNamespace(ControlsPFromTheWindow);
}

#endif

} // namespace
} // namespace remotecontrolwindowendtoendtest

#endif
