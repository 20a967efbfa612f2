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
    ASSERT_TRUE(Screen::CloseWindowAt(s.Name(), corner));
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "closed.ppm");
            return shot && !Screen::FindPicture(*shot, Screen::Picture(false));
        },
        ProgramProcess::kWaitLimit));
    EXPECT_EQ(drawing.HeldButtons(), 0u);
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::XKeyReader(p.Name()).KeysDown() == 0; }));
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

// The first window whose title begins with the text, as xdotool finds it.
std::optional<Box> WindowNamed(const std::string& display, const std::string& title)
{
    std::istringstream ids(OutputOnDisplay("xdotool search --name '^" + title + "'", display));
    std::string id;
    if (!(ids >> id))
        return std::nullopt;
    std::istringstream shell(OutputOnDisplay("xdotool getwindowgeometry --shell " + id, display));
    Box box;
    for (std::string line; std::getline(shell, line);) {
        const auto value = [&](const char* name) { return line.rfind(name, 0) == 0 ? std::stoi(line.substr(std::strlen(name))) : -1; };
        if (line.rfind("X=", 0) == 0) box.x = value("X=");
        if (line.rfind("Y=", 0) == 0) box.y = value("Y=");
        if (line.rfind("WIDTH=", 0) == 0) box.width = value("WIDTH=");
        if (line.rfind("HEIGHT=", 0) == 0) box.height = value("HEIGHT=");
    }
    if (box.width <= 0 || box.height <= 0)
        return std::nullopt;
    return box;
}

// Pixels of the label's band that differ, beyond the fonts' tolerance, between the screenshot of
// the window at `window` and the reference.
std::size_t LabelDifference(const rdtest::PpmPicture& shot, const Box& window, const rdtest::PpmPicture& reference,
                            const Box& label)
{
    std::size_t differing = 0;
    for (int y = label.y; y < label.y + label.height; ++y)
        for (int x = label.x; x < label.x + label.width; ++x) {
            const int sx = window.x + x, sy = window.y + y;
            if (sx >= shot.width || sy >= shot.height || x >= reference.width || y >= reference.height) {
                ++differing;
                continue;
            }
            const uint8_t* a = shot.At(sx, sy);
            const uint8_t* b = reference.At(x, y);
            for (int channel = 0; channel < 3; ++channel)
                if (std::abs(int(a[channel]) - int(b[channel])) > Window::kTolerance) {
                    ++differing;
                    break;
                }
        }
    return differing;
}

// The connection information window drawn offscreen with each of the texts under the key, with
// where its label lies; empty when the tool failed.
struct LabelReferences {
    std::vector<rdtest::PpmPicture> pictures;
    std::vector<Box> labels;
};
LabelReferences ReferencesFor(const fs::path& folder, const std::string& key, const std::vector<std::string>& texts)
{
    std::string command = Window::BuiltTool("connection_info_picture").string() + " --out " +
                          (folder / key).string() + " --key " + key;
    for (const std::string& text : texts)
        command += " --text '" + text + "'";
    std::istringstream lines(OutputOnDisplay(command, ""));
    LabelReferences references;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Box label;
        if (!(lines >> label.x >> label.y >> label.width >> label.height))
            return {};
        const auto picture = rdtest::ReadPpm(folder / (key + "-" + std::to_string(i) + ".ppm"));
        if (!picture)
            return {};
        references.pictures.push_back(*picture);
        references.labels.push_back(label);
    }
    return references;
}

// The index of the text that the window's label shows, when one of them matches.
std::optional<std::size_t> ShownText(const rdtest::PpmPicture& shot, const Box& window, const LabelReferences& references)
{
    for (std::size_t i = 0; i < references.pictures.size(); ++i)
        if (LabelDifference(shot, window, references.pictures[i], references.labels[i]) <= 10)
            return i;
    return std::nullopt;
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

    // The toolbar stands above the view. With one monitor and no update, its last button is the extras segment of the tools
    // item: the person opens its menu and picks its first entry.
    const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "toolbar.ppm");
    KeepPicture(pictures.Path() / "toolbar.ppm");
    ASSERT_TRUE(shot);
    // The view fills the bottom of the window; the toolbar's rows above it share its background at
    // the right edge, up to the tab bar.
    const int edge = window->x + window->width - 2;
    const int toolbarEnd = window->y + window->height - kHeightP;
    const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
    int toolbarTop = toolbarEnd - 2;
    while (toolbarTop > window->y && shot->Rgb(edge, toolbarTop - 1) == background)
        --toolbarTop;
    int right = -1, top = toolbarEnd, bottom = toolbarTop;
    for (int y = toolbarTop; y < toolbarEnd; ++y)
        for (int x = window->x; x < window->x + window->width; ++x)
            if (shot->Rgb(x, y) != background && x >= right) {
                if (x > right)
                    top = y;
                right = x;
                bottom = y;
            }
    ASSERT_GT(right, window->x) << "no toolbar above the view";
    ASSERT_TRUE(Screen::Click(s.Name(), {right - 3, (top + bottom) / 2}));
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", "Down", "Return"}, s.Name()), 0);

    std::optional<Box> info;
    ASSERT_TRUE(rdtest::Eventually([&] { return bool(info = WindowNamed(s.Name(), "Connection information")); },
                                   ProgramProcess::kWaitLimit))
        << "clicked at " << right - 3 << "," << (top + bottom) / 2 << " in the window at " << window->x << ","
        << window->y << " " << window->width << "x" << window->height << "\n" << run.Logs();

    // The duration, second by second for the first minutes, comes at once and goes on each second.
    std::vector<std::string> durations;
    for (int second = 0; second < 120; ++second)
        durations.push_back(std::to_string(second / 60) + ":" + (second % 60 < 10 ? "0" : "") + std::to_string(second % 60));
    const LabelReferences duration = ReferencesFor(pictures.Path(), "duration", durations);
    ASSERT_FALSE(duration.pictures.empty());
    std::optional<std::size_t> firstSecond, later;
    rdtest::PpmPicture seen;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto picture = Screen::Screenshot(s.Name(), pictures.Path() / "info.ppm");
            KeepPicture(pictures.Path() / "info.ppm");
            if (picture)
                seen = *picture;
            return picture && (firstSecond = ShownText(seen, *info, duration));
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto picture = Screen::Screenshot(s.Name(), pictures.Path() / "info-later.ppm");
            later = picture ? ShownText(*picture, *info, duration) : std::nullopt;
            return later && firstSecond && *later >= *firstSecond + 2;
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path();

    if (withDisplayAndTraffic) {
        // P's screen at 32 bits per pixel with the quality of B's Info, and traffic counted.
        const std::string times = "\xc3\x97";
        const LabelReferences display = ReferencesFor(
            pictures.Path(), "display",
            {std::to_string(kWidthP) + times + std::to_string(kHeightP) + times + "32bpp, Q=100"});
        ASSERT_FALSE(display.pictures.empty());
        const LabelReferences noTraffic = ReferencesFor(pictures.Path(), "traffic", {"0 Bytes / 0 Bytes"});
        ASSERT_FALSE(noTraffic.pictures.empty());
        EXPECT_TRUE(ShownText(seen, *info, display)) << "see " << pictures.Path();
        EXPECT_FALSE(ShownText(seen, *info, noTraffic)) << "see " << pictures.Path() << "\n" << run.Logs();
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

// The keysyms of the X client's key presses after the first `skip`, modifier keys left out.
std::vector<std::string> KeysymsPressed(const rdtest::TestXClientProcess& client, std::size_t skip)
{
    std::vector<std::string> keysyms;
    const std::vector<std::string> presses = client.Lines("key-press ");
    for (std::size_t i = skip; i < presses.size(); ++i) {
        std::istringstream words(presses[i]);
        std::string what, keysym;
        unsigned keycode = 0;
        int x = 0, y = 0;
        if (!(words >> what >> keycode >> x >> y >> keysym))
            continue;
        const unsigned long value = std::stoul(keysym, nullptr, 16);
        // Shift to Hyper, the ISO level and group shifts, Mode_switch.
        if ((value >= 0xffe1 && value <= 0xffee) || (value >= 0xfe01 && value <= 0xfe0f) || value == 0xff7e)
            continue;
        keysyms.push_back(keysym);
    }
    return keysyms;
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

// The point of a "press BUTTON X Y" line of the X client's log.
std::optional<Screen::Point> PressedAt(const std::string& line)
{
    std::istringstream words(line);
    std::string press;
    unsigned button = 0;
    Screen::Point at;
    if (!(words >> press >> button >> at.x >> at.y))
        return std::nullopt;
    return at;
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
    EXPECT_EQ(client.Lines("release ").size(), 1u);
    // The mark the press made comes back to B's view.
    rdtest::SentFrame screen;
    ASSERT_TRUE(run.WaitForTileSent(kMarkTile, screen)) << run.Logs();
    Screen::Point markedAt;
    EXPECT_TRUE(Screen::ShowsPicture(s.Name(), pictures.Path(), screen, MarkedPicture(), markedAt, off))
        << off.front() << "; see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_EQ(markedAt, corner);
    // P's pointer is over the X client's window since the click, and B's over the view: B's
    // pointer there is the client's cursor, its hot spot kept.
    EXPECT_TRUE(rdtest::Eventually([&] { return ShowsClientsCursor(s.Name()); }, ProgramProcess::kWaitLimit))
        << run.Logs();

    // Text typed into B's view (its layout "us") arrives on P as the same characters with P's
    // layout "us" and then "de": a letter, digits, Shift, punctuation, "@", an AltGr character on
    // "de", "Z", whose key is Y's on "us", and "ж", which no key of either layout gives (xdotool
    // types it on B through a spare key code, and A through one of P's).
    const std::vector<std::string> typed{"0x61", "0x31", "0x21", "0x2c", "0x2e", "0x40", "0x5a", "0x6d6"};
    for (const std::string layout : {"us", "de"}) {
        const std::size_t maps = run.DesktopLinesWith("UnicodeKeyMap: mappings updated.");
        ASSERT_EQ(rdtest::RunOnDisplay({"setxkbmap", "-display", p.Name(), layout}, p.Name()), 0);
        if (layout != "us") {
            ASSERT_TRUE(rdtest::Eventually([&] { return run.DesktopLinesWith("UnicodeKeyMap: mappings updated.") > maps; },
                                           ProgramProcess::kWaitLimit))
                << run.Logs();
        }
        const std::size_t before = client.Lines("key-press ").size();
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "type", "--delay", "40", "a1!,.@Z\xd0\xb6"}, s.Name()), 0);
        EXPECT_TRUE(rdtest::Eventually([&] { return KeysymsPressed(client, before) == typed; },
                                       ProgramProcess::kWaitLimit))
            << layout << ": " << testing::PrintToString(KeysymsPressed(client, before)) << "\n" << run.Logs();
        // A dead key and a letter typed on B with its layout "us intl" are "é" on P: a key of its
        // own on "us", P's dead acute and e on "de".
        const std::size_t composedBefore = client.Lines("key-press ").size();
        ASSERT_EQ(rdtest::RunOnDisplay({"setxkbmap", "-display", s.Name(), "us", "intl"}, s.Name()), 0);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "--delay", "40", "dead_acute", "e"}, s.Name()), 0);
        ASSERT_EQ(rdtest::RunOnDisplay({"setxkbmap", "-display", s.Name(), "us"}, s.Name()), 0);
        const std::vector<std::string> composed =
            layout == std::string("us") ? std::vector<std::string>{"0xe9"} : std::vector<std::string>{"0xfe51", "0x65"};
        EXPECT_TRUE(rdtest::Eventually([&] { return KeysymsPressed(client, composedBefore) == composed; },
                                       ProgramProcess::kWaitLimit))
            << layout << ": " << testing::PrintToString(KeysymsPressed(client, composedBefore)) << "\n" << run.Logs();
    }
    // The window's close button ends the session on both sides and takes the window away; P's
    // pointer holds no button, and its keyboard no key.
    ASSERT_TRUE(Screen::CloseWindowAt(s.Name(), corner));
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "closed.ppm");
            return shot && !Screen::FindPicture(*shot, MarkedPicture());
        },
        ProgramProcess::kWaitLimit));
    EXPECT_EQ(pointerP.HeldButtons(), 0u);
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::XKeyReader(p.Name()).KeysDown() == 0; }));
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
