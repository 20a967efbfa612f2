// The file box of a meeting as the people at three built programs use it, each on an Xvfb of its
// own: O hosts the meeting, P1 and P2 join it. The person at P1 opens the file box in the side
// panel, takes "Add files from this computer" from its add menu and types the file's path into the
// file dialog: P2's file box opens with the file's row, and a double click on it asks for a
// folder, which holds a file of that name already: the person answers the question to overwrite
// it, and the file arrives whole, with P1's SHA-256. O's file box lists the file too, and O
// downloads it whole. A file one byte above the file box's limit is refused at P1 with a message
// and reaches nobody. O withdraws P2's right to share files from P2's row in its list, and P2's
// "Add files from this computer" greys. In a remote-control session, B, the supporter, opens its
// file box from the toolbar's file menu and shares a file through it; A's host panel opens its
// file box with the file's row, and A downloads it whole. SIGTERM ends every process with exit
// code 0.
#include "app/FileTransferWindowAtDisplay.h"
#include "app/MeetingWindows.h"
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "app/ScreenPictureAtDisplay.h"
#include "app/SessionPrograms.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/FileSha256.h"
#include "support/NetworkNamespace.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace fileboxendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::MeetingWindowsRun;
using rdtest::ProgramProcess;
using Screen = rdtest::ScreenPictureAtDisplay;

// The file box's limit for one file.
constexpr uintmax_t kLimit = 26214400;
constexpr uintmax_t kSharedSize = uintmax_t(10) << 20;
// A frame's header, a file row of the box, and the add button right of the foot of its list.
constexpr int kHeader = rdtest::kPanelFrameHeader, kRow = 34, kAddFromRight = 13, kAddHalf = 11;
// The file box's frame comes second in the panel's column, after the participants'.
constexpr std::size_t kFileBoxFrame = 1;
// Menu text darker than this in every channel is shown enabled; greyed text is lighter.
constexpr int kDarkText = 90;

std::optional<Box> PanelOn(const std::string& display)
{
    return rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

std::optional<rdtest::PpmPicture> Shot(const std::string& display, const fs::path& folder, const std::string& name)
{
    const fs::path file = folder / (name + ".ppm");
    auto shot = Screen::Screenshot(display, file);
    rdtest::KeepPicture(file);
    return shot;
}

// The rows where the frames' headers begin, top to bottom: collapsed frames' headers follow one
// another without a gap, so a band of header rows holds one header for each header's height.
std::vector<int> HeaderTops(const rdtest::PpmPicture& shot, const Box& panel)
{
    std::vector<int> tops;
    const int left = panel.x + rdtest::kPanelColumnX, right = panel.x + panel.width;
    const uint32_t header = shot.Rgb(left + 2, panel.y + rdtest::kPanelColumnY + 2);
    int start = -1;
    for (int y = panel.y + rdtest::kPanelColumnY; y <= panel.y + panel.height; ++y) {
        int same = 0;
        for (int x = left; y < panel.y + panel.height && x < right; ++x)
            same += shot.Rgb(x, y) == header;
        const bool isHeader = same >= (right - left) * 3 / 4;
        if (isHeader && start < 0)
            start = y;
        if (!isHeader && start >= 0) {
            for (int count = (y - start + kHeader / 2) / kHeader, at = 0; at < count; ++at)
                tops.push_back(start + at * kHeader);
            start = -1;
        }
    }
    return tops;
}

// Where the file box's header begins on the display, once the panel shows it as its frame of that
// index.
std::optional<int> FileBoxTop(const std::string& display, const fs::path& folder, std::size_t frame = kFileBoxFrame)
{
    const auto panel = PanelOn(display);
    const auto shot = panel ? Shot(display, folder, "panel" + display.substr(1)) : std::nullopt;
    if (!shot)
        return std::nullopt;
    const std::vector<int> tops = HeaderTops(*shot, *panel);
    if (tops.size() <= frame)
        return std::nullopt;
    return tops[frame];
}

bool Click(const std::string& display, int x, int y, int times = 1)
{
    return rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                                 "--repeat", std::to_string(times), "--delay", "120", "1"},
                                display) == 0;
}

// The panel's height comes to differ from `before` by at least `by` and holds still.
bool PanelGrows(const std::string& display, int before, int by)
{
    return rdtest::Eventually(
        [&] {
            const auto panel = PanelOn(display);
            if (!panel || panel->height < before + by)
                return false;
            usleep(500 * 1000);
            const auto again = PanelOn(display);
            return again && again->height == panel->height;
        },
        ProgramProcess::kWaitLimit);
}

int PanelHeight(const std::string& display)
{
    const auto panel = PanelOn(display);
    return panel ? panel->height : 0;
}

// The person clicks the file box's header, which opens it: its add button shows below.
bool OpenFileBox(const std::string& display, const fs::path& folder)
{
    const auto panel = PanelOn(display);
    const auto top = FileBoxTop(display, folder);
    if (!panel || !top)
        return false;
    const int before = panel->height;
    return Click(display, panel->x + 100, *top + kHeader / 2) && PanelGrows(display, before, 20);
}

// The add button of an open file box with `rows` files listed.
Screen::Point AddButton(const Box& panel, int top, int rows)
{
    return {panel.x + panel.width - kAddFromRight, top + kHeader + (rows > 0 ? rows * kRow + 2 : 0) + kAddHalf};
}

// The person opens the add menu; whether its first entry shows enabled: the darkest of the pixels
// the menu changed is the text of an enabled entry.
std::optional<bool> AddMenuEntryEnabled(const std::string& display, const fs::path& folder, int rows,
                                        std::size_t frame = kFileBoxFrame)
{
    const auto panel = PanelOn(display);
    const auto top = FileBoxTop(display, folder, frame);
    const auto before = Shot(display, folder, "before-menu");
    if (!panel || !top || !before)
        return std::nullopt;
    const Screen::Point add = AddButton(*panel, *top, rows);
    if (!Click(display, add.x, add.y))
        return std::nullopt;
    sleep(1);
    const auto after = Shot(display, folder, "menu");
    if (!after)
        return std::nullopt;
    // The entry's band below the button, across the panel.
    int darkest = 255;
    bool changed = false;
    for (int y = add.y + kAddHalf + 2; y < add.y + kAddHalf + 24 && y < after->height; ++y)
        for (int x = panel->x; x < panel->x + panel->width; ++x) {
            const uint32_t was = before->Rgb(x, y), now = after->Rgb(x, y);
            if (was == now)
                continue;
            changed = true;
            darkest = std::min(darkest, int(std::max({now >> 16 & 0xff, now >> 8 & 0xff, now & 0xff})));
        }
    if (!changed)
        return std::nullopt;
    return darkest < kDarkText;
}

// The header of the frame that a new file's row opened: the last header that stayed where it was,
// the one after it having moved down by a row at least.
std::optional<int> OpenedFrameTop(const std::vector<int>& before, const std::vector<int>& after)
{
    for (std::size_t i = 0; i + 1 < before.size() && i + 1 < after.size(); ++i)
        if (before[i] == after[i] && after[i + 1] >= before[i + 1] + kRow)
            return after[i];
    return std::nullopt;
}

std::vector<int> HeaderTopsOn(const std::string& display, const fs::path& folder, const std::string& name)
{
    const auto panel = PanelOn(display);
    const auto shot = panel ? Shot(display, folder, name) : std::nullopt;
    return shot ? HeaderTops(*shot, *panel) : std::vector<int>{};
}

// A participant's row in the organizer's list, the organizer's own first: its menu button lies at
// the row's right end, and the menu's eleventh entry, while the organizer sees every entry of the
// row, is "Let this participant share files.".
constexpr int kFirstRowY = 168, kListRow = 26, kRowMenuX = 255, kShareFilesEntry = 11;

void ToggleShareFilesRight(const std::string& display, const Box& panel, int row)
{
    ASSERT_TRUE(Click(display, panel.x + kRowMenuX, panel.y + kFirstRowY + row * kListRow));
    for (int entry = 0; entry < kShareFilesEntry; ++entry)
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Down"}, display), 0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Return"}, display), 0);
}

// The person types the path into the file dialog of that title and confirms it.
bool TypeIntoDialog(const std::string& display, const std::string& title, const fs::path& path)
{
    const std::string pattern = "^" + title + "$";
    if (!rdtest::Eventually(
            [&] {
                return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", pattern}, display) == 0;
            },
            ProgramProcess::kWaitLimit))
        return false;
    return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", pattern, "windowfocus", "--sync", "%1"},
                                display) == 0 &&
           rdtest::RunOnDisplay({"xdotool", "sleep", "0.5", "key", "ctrl+a", "type", "--delay", "10", path.string()},
                                display) == 0 &&
           rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", "Return"}, display) == 0 &&
           // A Return the name's completion list took leaves the dialog open: once more.
           (rdtest::RunOnDisplay({"sh", "-c", "sleep 1; xdotool search --onlyvisible --name \"$1\" >/dev/null || exit 0; "
                                              "xdotool key Return", "sh", pattern}, display) == 0);
}

// A message box of the program: a shown window of its title, shorter than the main window.
bool MessageBoxShown(const std::string& display)
{
    return rdtest::RunOnDisplay(
               {"sh", "-c",
                "for w in $(xdotool search --onlyvisible --name '^Rondelmark$'); do "
                "eval \"$(xdotool getwindowgeometry --shell \"$w\")\"; [ \"$HEIGHT\" -lt 300 ] && exit 0; done; exit 1"},
               display) == 0;
}

// The overwrite question's buttons stand overwrite, cancel transfer, skip from the left; the
// overwrite button's middle lies this far from the box's right edge.
constexpr int kOverwriteFromRight = 251;

// The person answers the overwrite question with its overwrite button.
bool AnswerOverwrite(const std::string& display, const fs::path& folder)
{
    if (!rdtest::Eventually([&] { return MessageBoxShown(display); }, ProgramProcess::kWaitLimit))
        return false;
    sleep(1);
    Shot(display, folder, "overwrite-question");
    return rdtest::meetingwindows::ClickMessageBoxButton(display, kOverwriteFromRight) == 0;
}

void WriteBytes(const fs::path& path, uintmax_t size, uint32_t seed)
{
    std::string bytes(std::size_t(size), '\0');
    uint32_t value = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = char(value >> 24);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Arrived(const fs::path& file, uintmax_t size)
{
    return rdtest::Eventually(
        [&] {
            std::error_code error;
            return fs::file_size(file, error) == size && !error;
        },
        ProgramProcess::kWaitLimit);
}

void SharesAndDownloads(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    const rdtest::ScratchFolder pictures, shared, atP2, atO;
    const uid_t user = rdtest::SessionProgram::User();
    const fs::path file = shared.Path() / "report 10 MiB.bin";
    const fs::path tooLarge = shared.Path() / "one byte too many.bin";
    WriteBytes(file, kSharedSize, 7);
    WriteBytes(tooLarge, kLimit + 1, 8);
    // P2's folder holds an older file of the shared file's name.
    std::ofstream(atP2.Path() / file.filename()) << "old";
    for (const fs::path& folder : {shared.Path(), atP2.Path(), atO.Path()})
        rdtest::GiveToUser(folder, user);
    const std::string sha = rdtest::Sha256Of(file);
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs(); };
    ASSERT_FALSE(run.HoldMeeting().empty());
    const std::string& displayP1 = run.Display(MeetingWindowsRun::P1);
    const std::string& displayP2 = run.Display(MeetingWindowsRun::P2);
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const int heightO = PanelHeight(displayO);
    const std::vector<int> topsO = HeaderTopsOn(displayO, pictures.Path(), "panel-o-before");

    // P1 opens its file box and shares the file through the add menu and the file dialog.
    ASSERT_TRUE(OpenFileBox(displayP1, pictures.Path())) << logs();
    const int heightP2 = PanelHeight(displayP2);
    const std::optional<bool> enabled = AddMenuEntryEnabled(displayP1, pictures.Path(), 0);
    ASSERT_TRUE(enabled) << "no add menu";
    ASSERT_TRUE(*enabled) << "the participants may share";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "sleep", "0.2", "key", "Return"}, displayP1), 0);
    ASSERT_TRUE(TypeIntoDialog(displayP1, "Open", file)) << logs();

    // P2's file box opens with the file's row, which names it with its size and sharer; a double
    // click on it asks for a folder, where the person lets the download overwrite the older file,
    // and the file arrives whole.
    ASSERT_TRUE(PanelGrows(displayP2, heightP2, kRow)) << logs();
    const auto panelP2 = PanelOn(displayP2);
    const auto topP2 = FileBoxTop(displayP2, pictures.Path());
    ASSERT_TRUE(panelP2 && topP2) << logs();
    ASSERT_TRUE(Click(displayP2, panelP2->x + 100, *topP2 + kHeader + kRow / 2, 2));
    ASSERT_TRUE(TypeIntoDialog(displayP2, "Find Directory", atP2.Path())) << logs();
    ASSERT_TRUE(AnswerOverwrite(displayP2, pictures.Path())) << "no overwrite question at P2\n" << logs();
    const fs::path arrived = atP2.Path() / file.filename();
    ASSERT_TRUE(Arrived(arrived, kSharedSize)) << logs();
    EXPECT_EQ(rdtest::Sha256Of(arrived), sha);
    EXPECT_EQ(std::distance(fs::directory_iterator(atP2.Path()), fs::directory_iterator()), 1) << "nothing else";

    // O's file box, which the panel holds from the start, opens with the file's row too, and O
    // downloads it whole.
    ASSERT_TRUE(PanelGrows(displayO, heightO, kRow)) << logs();
    const auto panelO = PanelOn(displayO);
    const auto topO = OpenedFrameTop(topsO, HeaderTopsOn(displayO, pictures.Path(), "panel-o-after"));
    ASSERT_TRUE(panelO && topO) << "no frame of O's panel opened with a row; see " << pictures.Path();
    ASSERT_TRUE(Click(displayO, panelO->x + 100, *topO + kHeader + kRow / 2, 2));
    ASSERT_TRUE(TypeIntoDialog(displayO, "Find Directory", atO.Path())) << logs();
    ASSERT_TRUE(Arrived(atO.Path() / file.filename(), kSharedSize)) << logs();
    EXPECT_EQ(rdtest::Sha256Of(atO.Path() / file.filename()), sha);

    // A file above the limit is refused at P1 with a message, and the others' boxes stay as they
    // were.
    const int listedP2 = PanelHeight(displayP2);
    const auto panelP1 = PanelOn(displayP1);
    const auto topP1 = FileBoxTop(displayP1, pictures.Path());
    ASSERT_TRUE(panelP1 && topP1);
    const Screen::Point add = AddButton(*panelP1, *topP1, 1);
    ASSERT_TRUE(Click(displayP1, add.x, add.y));
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.5", "key", "Down", "sleep", "0.2", "key", "Return"},
                                   displayP1),
              0);
    ASSERT_TRUE(TypeIntoDialog(displayP1, "Open", tooLarge)) << logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayP1); }, ProgramProcess::kWaitLimit)) << logs();
    sleep(2);
    EXPECT_EQ(PanelHeight(displayP2), listedP2);

    // O withdraws P2's right to share files from P2's row, the third: P2's add menu shows its
    // entry greyed.
    ASSERT_NO_FATAL_FAILURE(ToggleShareFilesRight(displayO, *panelO, 2));
    std::optional<bool> stillEnabled;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            stillEnabled = AddMenuEntryEnabled(displayP2, pictures.Path(), 1);
            rdtest::RunOnDisplay({"xdotool", "key", "Escape", "sleep", "0.3"}, displayP2);
            return stillEnabled && !*stillEnabled;
        },
        ProgramProcess::kWaitLimit))
        << (stillEnabled ? "the entry stays enabled" : "no add menu") << "; see " << pictures.Path() << "\n" << logs();

    run.StopAll();
}

TEST(FileBoxEndToEndTest, AFileSharedFromP1sFileBoxIsDownloadedWholeAtP2)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { SharesAndDownloads(ns); });
}

#if defined(RD_DESKTOP_PATH) && defined(RD_TEST_XCLIENT_PATH)

using RemoteControl = rdtest::StandAloneRemoteControlRun;

// The toolbar above B's view: its file menu's second entry opens the file box.
void BOpensItsFileBox(RemoteControl& run, const fs::path& folder)
{
    const std::string& display = run.S().Name();
    std::optional<Box> window;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (window = rdtest::WindowAt(display, {4, 4})) && window->width == rdtest::kScenarioWidthP; },
        ProgramProcess::kWaitLimit));
    const std::vector<Box> buttons =
        rdtest::FileTransferWindowAtDisplay::ToolbarButtons(display, folder, *window, rdtest::kScenarioHeightP);
    ASSERT_GE(buttons.size(), 5u) << "see " << folder;
    // With one monitor and no update the toolbar ends in the tools item's four segments; the file
    // button stands just before them.
    const Box& files = buttons[buttons.size() - 5];
    ASSERT_TRUE(Click(display, files.x + files.width / 2, files.y + files.height / 2));
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.5", "key", "Down", "sleep", "0.2", "key", "Down", "sleep",
                                    "0.2", "key", "Return"},
                                   display),
              0);
}

void SharesInARemoteControlSession(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    RemoteControl run(rdtest::kScenarioScreenP, rdtest::kScenarioScreenS, "file box 4471");
    if (!run.Problem().empty())
        return ns.Skip("no X server for the test: " + run.Problem());
    rdtest::RemoteControlScenario<RemoteControl> scenario(run);
    const rdtest::ScratchFolder pictures, shared, atA;
    const fs::path file = shared.Path() / "notes for A.bin";
    constexpr uintmax_t kSize = uintmax_t(3) << 20;
    WriteBytes(file, kSize, 11);
    for (const fs::path& folder : {shared.Path(), atA.Path()})
        rdtest::GiveToUser(folder, rdtest::SessionProgram::User());
    const std::string sha = rdtest::Sha256Of(file);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    const std::string& p = run.P().Name();
    const std::string& s = run.S().Name();
    std::optional<Box> panelA;
    ASSERT_TRUE(rdtest::Eventually([&] { return (panelA = PanelOn(p)).has_value(); }, ProgramProcess::kWaitLimit))
        << "no host panel on P\n" << run.Logs();
    const int heightA = panelA->height;
    const std::vector<int> topsA = HeaderTopsOn(p, pictures.Path(), "panel-a-before");

    // B's control panel opens with the file box, its only frame, and B shares the file from its add
    // menu.
    ASSERT_NO_FATAL_FAILURE(BOpensItsFileBox(run, pictures.Path()));
    ASSERT_TRUE(PanelGrows(s, 0, 1)) << run.Logs();
    ASSERT_TRUE(rdtest::Eventually([&] { return FileBoxTop(s, pictures.Path(), 0).has_value(); },
                                   ProgramProcess::kWaitLimit))
        << "no file box in B's panel; see " << pictures.Path() << "\n" << run.Logs();
    const std::optional<bool> enabled = AddMenuEntryEnabled(s, pictures.Path(), 0, 0);
    ASSERT_TRUE(enabled) << "no add menu; see " << pictures.Path();
    ASSERT_TRUE(*enabled) << "B may share";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "sleep", "0.2", "key", "Return"}, s), 0);
    ASSERT_TRUE(TypeIntoDialog(s, "Open", file)) << run.Logs();

    // A's host panel, which showed the participants' frame alone, opens its file box below it with
    // the file's row; A's double click on it asks for a folder, into which the file arrives whole.
    ASSERT_EQ(topsA.size(), 1u) << "see " << pictures.Path();
    ASSERT_TRUE(PanelGrows(p, heightA, kHeader + kRow)) << run.Logs();
    panelA = PanelOn(p);
    const auto topA = FileBoxTop(p, pictures.Path(), 1);
    ASSERT_TRUE(panelA && topA) << "no file box in A's panel; see " << pictures.Path();
    ASSERT_TRUE(Click(p, panelA->x + 100, *topA + kHeader + kRow / 2, 2));
    ASSERT_TRUE(TypeIntoDialog(p, "Find Directory", atA.Path())) << run.Logs();
    ASSERT_TRUE(Arrived(atA.Path() / file.filename(), kSize)) << run.Logs();
    EXPECT_EQ(rdtest::Sha256Of(atA.Path() / file.filename()), sha);
    scenario.StopAll();
}

TEST(FileBoxEndToEndTest, AFileSharedFromBsFileBoxInARemoteControlSessionIsDownloadedWholeAtA)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { SharesInARemoteControlSession(ns); });
}

#endif

} // namespace
} // namespace fileboxendtoendtest

#endif
