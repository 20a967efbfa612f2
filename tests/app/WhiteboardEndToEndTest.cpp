// The whiteboard between two built programs in a remote-control session, as the people at them use
// it: A on the X display P, B on S, online through the fake master and router on loopback. B opens
// the whiteboard from its toolbar, which opens A's over A's screen; B picks red for the rectangle
// in the tool's popover and draws a rectangle and a pencil stroke over its view of A's screen,
// types a text and erases part of the stroke; each shows on P at the mapped place and, through the
// desktop process's capture, in B's view. The person at A saves the drawing with the screen below
// it as a PNG, fails to save it into a folder that cannot be written (a line, a message and no
// file), and clears it. SIGTERM then ends both programs with 0 and their logs in order.
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "app/WhiteboardStroke.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/PngPicture.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "ui/qt/kit/SaveFilePanel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH)

namespace whiteboardendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::Eventually;
using rdtest::PpmPicture;
using rdtest::ProgramProcess;
using BoardRun = rdtest::StandAloneRemoteControlRun;
using Scenario = rdtest::RemoteControlScenario<BoardRun>;
using Screen = rdtest::ScreenPictureAtDisplay;
using Point = Screen::Point;
using rdtest::whiteboardstroke::ColourNear;
using rdtest::whiteboardstroke::Stroke;

constexpr const char* kPassword = "board 5512";

// The tools' buttons in the whiteboard's row, the first widget of B's panel: their middles
// from the panel's left, in the order of the tool numbers, and the row's middle from its top.
constexpr int kToolX[] = {44, 70, 93, 120, 147, 173, 200, 226};
constexpr int kToolY = 134;
enum Tool { Cursor, Pencil, Marker, Eraser, Rectangle, Ellipse, Text, Bubble };
// The presenter's save and clear buttons below them.
constexpr Point kSave{71, 161}, kClear{157, 161};

// The rectangle's red swatch, and the colour on P's screen of the red picked for the rectangle:
// forms are drawn at alpha 0.8, which without a compositing manager the screen holds premultiplied.
constexpr uint32_t kRedSwatch = 0xff0000, kRed = 0xcc0000, kYellow = rdtest::whiteboardstroke::kPencilYellow;

// Where B draws, in P's coordinates, which B's unscaled view shows one to one.
constexpr Point kRectangleFrom{120, 250}, kRectangleTo{320, 400};
constexpr Point kStrokeFrom{450, 250}, kStrokeTo{550, 300};
constexpr Point kTextAt{150, 480};

std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

Point ToolOf(const Box& panel, Tool tool) { return {panel.x + kToolX[tool], panel.y + kToolY}; }

// Every pixel within a pixel of the point has the colour.
bool AllNear(const PpmPicture& shot, Point at, uint32_t colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (shot.Rgb(at.x + dx, at.y + dy) != colour)
                return false;
    return true;
}

// The middles of the rectangle's four edges, moved by `offset`.
std::vector<Point> EdgesOfRectangle(Point offset = {0, 0})
{
    const int midX = (kRectangleFrom.x + kRectangleTo.x) / 2, midY = (kRectangleFrom.y + kRectangleTo.y) / 2;
    return {{offset.x + midX, offset.y + kRectangleFrom.y},
            {offset.x + midX, offset.y + kRectangleTo.y},
            {offset.x + kRectangleFrom.x, offset.y + midY},
            {offset.x + kRectangleTo.x, offset.y + midY}};
}

// Bluish pixels, as the text's colour antialiased, in the box right of and around the text's point.
int TextPixels(const PpmPicture& shot)
{
    int count = 0;
    for (int y = kTextAt.y - 20; y < kTextAt.y + 30; ++y)
        for (int x = kTextAt.x - 5; x < kTextAt.x + 60; ++x) {
            const uint32_t rgb = shot.Rgb(x, y);
            if ((rgb & 0xff) > 120 && (rgb >> 16) < 80)
                ++count;
        }
    return count;
}

class WhiteboardRun {
public:
    explicit WhiteboardRun(BoardRun& run) : m_run(run), m_scenario(run) {}

    const std::string& P() const { return m_run.P().Name(); }
    const std::string& S() const { return m_run.S().Name(); }

    std::optional<PpmPicture> Shot(const std::string& display, const std::string& name)
    {
        auto picture = Screen::Screenshot(display, files.Path() / name);
        rdtest::KeepPicture(files.Path() / name);
        return picture;
    }
    // Until the screenshot of the display holds.
    bool ShotShows(const std::string& display, const std::string& name,
                   const std::function<bool(const PpmPicture&)>& holds)
    {
        return Eventually(
            [&] {
                const auto shot = Shot(display, name);
                return shot && holds(*shot);
            },
            ProgramProcess::kWaitLimit);
    }

    // From both online to the session, and B's whiteboard opened from the Audio/Video menu, which
    // opens A's over A's screen: both panels show the whiteboard's row of tools.
    void Open()
    {
        ASSERT_NO_FATAL_FAILURE(m_run.Start());
        ASSERT_NO_FATAL_FAILURE(m_scenario.ShowPicture());
        ASSERT_NO_FATAL_FAILURE(m_scenario.BConnects());
        ASSERT_NO_FATAL_FAILURE(m_scenario.SessionStarts());
        const auto window = rdtest::WindowAt(S(), {4, 4});
        ASSERT_TRUE(window);
        view = {window->x, window->y + window->height - rdtest::kScenarioHeightP};
        ASSERT_NO_FATAL_FAILURE(m_scenario.BPicksAudioVideoEntry("whiteboard", "Whiteboard", 7));
        ASSERT_TRUE(Eventually([&] { return (panelB = PanelOn(S())) && panelB->height > kToolY + 20; },
                               ProgramProcess::kWaitLimit))
            << "no whiteboard in B's panel\n" << m_run.Logs();
        // B's first tool opens A's whiteboard.
        ASSERT_NO_FATAL_FAILURE(Pick(Cursor));
        ASSERT_NO_FATAL_FAILURE(Pick(Pencil));
        // A's whiteboard opens below the participants' frame, which lists B.
        std::vector<int> tops;
        ASSERT_TRUE(ShotShows(P(), "panel-of-a.ppm", [&](const PpmPicture& shot) {
            return (panelA = PanelOn(P())) && (tops = rdtest::PanelFrameHeaderTops(shot, *panelA)).size() == 2 &&
                   panelA->height > tops.back() - panelA->y + kSave.y - rdtest::kPanelColumnY + 15;
        })) << "no whiteboard below the participants in A's panel\n" << m_run.Logs();
        boardA = tops.back() - panelA->y - rdtest::kPanelColumnY;
    }

    // The person at B clicks the tool's button.
    void Pick(Tool tool)
    {
        ASSERT_TRUE(Screen::Click(S(), ToolOf(*panelB, tool)));
        Settle();
    }

    // The person at B picks red in the rectangle's popover, which a right click on its button
    // opens below it; the swatch's click closes it.
    void PickRedRectangle()
    {
        const Point button = ToolOf(*panelB, Rectangle);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(button.x),
                                        std::to_string(button.y), "click", "3"},
                                       S()),
                  0);
        std::optional<Point> red;
        ASSERT_TRUE(ShotShows(S(), "popover.ppm", [&](const PpmPicture& shot) {
            int left = shot.width, right = -1, top = shot.height, bottom = -1;
            for (int y = button.y + 12; y < shot.height; ++y)
                for (int x = panelB->x; x < shot.width; ++x)
                    if (shot.Rgb(x, y) == kRedSwatch) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            if (right < 0 || right - left > 40 || bottom - top > 40)
                return false;
            red = Point{(left + right) / 2, (top + bottom) / 2};
            return true;
        })) << "no red swatch below the rectangle's button; see " << files.Path();
        ASSERT_TRUE(Screen::Click(S(), *red));
        Settle();
    }

    // A drag over B's view from one point of P to the next, through the points between.
    void DragOverView(Point from, Point to, int steps = 6) { Stroke{from, to}.Drag(S(), steps, view); }

    // The person at A saves with the presenter's button and names the file in the save panel.
    void SaveAs(const fs::path& file)
    {
        ASSERT_TRUE(Screen::Click(P(), {panelA->x + kSave.x, panelA->y + boardA + kSave.y}));
        const std::string find = "xdotool search --onlyvisible --name '^" + std::string(rdgui::kSaveFilePanelTitle) +
                                 "' | head -1";
        std::string panel;
        ASSERT_TRUE(Eventually([&] { return !(panel = rdtest::OutputOnDisplay(find, P())).empty(); },
                               ProgramProcess::kWaitLimit))
            << "no save panel on P\n" << m_run.Logs();
        panel.erase(panel.find_last_not_of('\n') + 1);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "windowfocus", "--sync", panel, "sleep", "0.3", "key", "ctrl+a",
                                        "type", "--delay", "20", file.string()},
                                       P()),
                  0);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", "Return"}, P()), 0);
    }

    // Windows on P whose title is the program's.
    std::size_t ProgramWindowsOnP()
    {
        const std::string title = rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_RONDELMARK_TITLE"));
        std::istringstream ids(rdtest::OutputOnDisplay("xdotool search --onlyvisible --name '^" + title + "$'", P()));
        return std::size_t(std::distance(std::istream_iterator<std::string>(ids), std::istream_iterator<std::string>()));
    }

    void StopAll() { m_scenario.StopAll(); }
    std::string Logs() { return m_run.Logs(); }

    rdtest::ScratchFolder files;
    Point view;
    std::optional<Box> panelA, panelB;
    // How far A's whiteboard frame stands below the first frame's place.
    int boardA = 0;

private:
    // Lets the programs take the click before the next.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    BoardRun& m_run;
    Scenario m_scenario;
};

TEST(WhiteboardEndToEndTest, BsDrawingShowsOverAsScreenAndInBsViewAndAsSavedPictureHoldsIt)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        BoardRun run(rdtest::kScenarioScreenP, rdtest::kScenarioScreenS, kPassword);
        if (!run.Problem().empty())
            return ns.Skip("no X server for the test: " + run.Problem());
        WhiteboardRun board(run);
        ASSERT_NO_FATAL_FAILURE(board.Open());
        const auto before = board.Shot(board.P(), "p-before.ppm");
        ASSERT_TRUE(before);

        // A red rectangle and a yellow pencil stroke: on P at the points B dragged through, and in
        // B's view, which shows P's screen, at the same places.
        ASSERT_NO_FATAL_FAILURE(board.PickRedRectangle());
        ASSERT_NO_FATAL_FAILURE(board.DragOverView(kRectangleFrom, kRectangleTo));
        ASSERT_NO_FATAL_FAILURE(board.Pick(Pencil));
        ASSERT_NO_FATAL_FAILURE(board.DragOverView(kStrokeFrom, kStrokeTo));
        const Point strokeMiddle{(kStrokeFrom.x + kStrokeTo.x) / 2, (kStrokeFrom.y + kStrokeTo.y) / 2};
        const Point strokeNearStart{kStrokeFrom.x + 10, kStrokeFrom.y + 5};
        const auto drawn = [&](Point offset) {
            return [&, offset](const PpmPicture& shot) {
                for (const Point edge : EdgesOfRectangle(offset))
                    if (!ColourNear(shot, edge, kRed))
                        return false;
                // Its top edge within a pixel of where B pressed: above it the screen as it was.
                const Point above{offset.x + (kRectangleFrom.x + kRectangleTo.x) / 2, offset.y + kRectangleFrom.y - 3};
                if (shot.Rgb(above.x, above.y) != before->Rgb(above.x - offset.x, above.y - offset.y))
                    return false;
                return ColourNear(shot, {offset.x + strokeMiddle.x, offset.y + strokeMiddle.y}, kYellow) &&
                       ColourNear(shot, {offset.x + strokeNearStart.x, offset.y + strokeNearStart.y}, kYellow);
            };
        };
        EXPECT_TRUE(board.ShotShows(board.P(), "p-drawn.ppm", drawn({0, 0})))
            << "the rectangle and the stroke are not on P; see " << board.files.Path() << "\n" << board.Logs();
        EXPECT_TRUE(board.ShotShows(board.S(), "s-drawn.ppm", drawn(board.view)))
            << "B's view does not show them; see " << board.files.Path();
        // Elsewhere P's screen is as it was.
        const auto drawnP = board.Shot(board.P(), "p-drawn-again.ppm");
        ASSERT_TRUE(drawnP);
        EXPECT_EQ(drawnP->Rgb(10, 10), before->Rgb(10, 10));
        EXPECT_EQ(drawnP->Rgb(700, 500), before->Rgb(700, 500));

        // B's text: "Hi" typed at the point clicked with the text tool shows there on P.
        ASSERT_NO_FATAL_FAILURE(board.Pick(Text));
        ASSERT_TRUE(Screen::Click(board.S(), {board.view.x + kTextAt.x, board.view.y + kTextAt.y}));
        const int empty = TextPixels(*drawnP);
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "type", "--delay", "100", "Hi"}, board.S()), 0);
        EXPECT_TRUE(board.ShotShows(board.P(), "p-text.ppm",
                                    [&](const PpmPicture& shot) { return TextPixels(shot) > empty + 20; }))
            << "no text on P; see " << board.files.Path() << "\n" << board.Logs();

        // B's eraser across the stroke's middle: P's desktop shows there again, the rest stays.
        ASSERT_NO_FATAL_FAILURE(board.Pick(Eraser));
        ASSERT_NO_FATAL_FAILURE(board.DragOverView({strokeMiddle.x, strokeMiddle.y - 30}, {strokeMiddle.x, strokeMiddle.y + 30}));
        EXPECT_TRUE(board.ShotShows(board.P(), "p-erased.ppm", [&](const PpmPicture& shot) {
            return AllNear(shot, strokeMiddle, before->Rgb(strokeMiddle.x, strokeMiddle.y)) &&
                   ColourNear(shot, strokeNearStart, kYellow);
        })) << "the erased part of the stroke does not show P's desktop; see " << board.files.Path();
        ASSERT_NO_FATAL_FAILURE(board.Pick(Cursor));

        // The person at A saves: the picture is P's screen with the drawing on it.
        const fs::path home = run.FilesOfA();
        const fs::path saved = home / "board.png";
        ASSERT_NO_FATAL_FAILURE(board.SaveAs(saved));
        std::optional<rdtest::PngPicture> picture;
        EXPECT_TRUE(Eventually(
            [&] {
                std::ifstream in(saved, std::ios::binary);
                const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                return (picture = rdtest::DecodePng(bytes)).has_value();
            },
            ProgramProcess::kWaitLimit))
            << "no picture at " << saved << "\n" << board.Logs();
        if (picture) {
            EXPECT_EQ(picture->width, rdtest::kScenarioWidthP);
            EXPECT_EQ(picture->height, rdtest::kScenarioHeightP);
            for (const Point edge : EdgesOfRectangle()) {
                bool red = false;
                for (int d = -1; d <= 1 && !red; ++d)
                    red = picture->At(edge.x, edge.y + d) == kRed || picture->At(edge.x + d, edge.y) == kRed;
                EXPECT_TRUE(red) << edge.x << "," << edge.y;
            }
            EXPECT_EQ(picture->At(10, 10), before->Rgb(10, 10)) << "the screen below the drawing";
        }

        // Into a folder A may not write: the failure's line and a message, and no file, whole or part.
        const fs::path locked = home / "locked";
        fs::create_directory(locked);
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        const std::size_t fromA = run.A().LogLines().size();
        const std::size_t windows = board.ProgramWindowsOnP();
        ASSERT_NO_FATAL_FAILURE(board.SaveAs(locked / "board.png"));
        EXPECT_TRUE(run.A().WaitForLog("WhiteboardPictureWriter: the picture was not saved to " + (locked / "board.png").string(), fromA))
            << board.Logs();
        EXPECT_TRUE(Eventually([&] { return board.ProgramWindowsOnP() > windows; }, ProgramProcess::kWaitLimit))
            << "no message on P";
        EXPECT_TRUE(fs::is_empty(locked));
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Return"}, board.P()), 0);
        // The message is modal: a click on the board before it has gone reaches nothing.
        EXPECT_TRUE(Eventually([&] { return board.ProgramWindowsOnP() <= windows; }, ProgramProcess::kWaitLimit))
            << "the message stays on P";

        // The person at A clears: P's screen is as it was before the drawing. A click that came while
        // the panel was still busy is given again; clearing twice clears once.
        const Screen::Point clear{board.panelA->x + kClear.x, board.panelA->y + board.boardA + kClear.y};
        auto lastClick = std::chrono::steady_clock::now();
        ASSERT_TRUE(Screen::Click(board.P(), clear));
        EXPECT_TRUE(board.ShotShows(board.P(), "p-cleared.ppm", [&](const PpmPicture& shot) {
            bool cleared = AllNear(shot, strokeNearStart, before->Rgb(strokeNearStart.x, strokeNearStart.y)) &&
                           TextPixels(shot) == empty;
            for (const Point edge : EdgesOfRectangle())
                cleared = cleared && AllNear(shot, edge, before->Rgb(edge.x, edge.y));
            if (!cleared && std::chrono::steady_clock::now() - lastClick > std::chrono::seconds(10)) {
                lastClick = std::chrono::steady_clock::now();
                Screen::Click(board.P(), clear);
            }
            return cleared;
        })) << "P's overlay is not empty; see " << board.files.Path();
        board.StopAll();
    });
}

} // namespace
} // namespace whiteboardendtoendtest

#endif
