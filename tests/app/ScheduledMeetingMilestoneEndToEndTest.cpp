// A scheduled meeting as three people hold it with the built programs of the full edition, each on
// an Xvfb of its own, online through the fake router and the fake master with its account server:
// O signed in to account one, P1 to account two, P2 to none. O schedules the meeting for tomorrow
// in its meeting list and invites P1 from there: the mail program (a recording xdg-open on O's
// PATH) gets the invitation with P1's address, the topic, the meeting's ID and password and no
// session password. O starts the meeting from its list as its organizer; P1 proves the password
// its invitation gives, to the master and then to the router, with the ID it gives, and O's
// program lets it in. P2 types the ID with a wrong password: the master refuses it, P2's box says
// so, and nobody joins. O locks the meeting from its participants' list: P2, joining by the ID with
// the right password, waits at the top of O's list until O admits it there. O's list then holds a
// row for each of the three. O switches its whiteboard on and draws a pencil stroke over its own
// screen, which shows it along the path, as P1's and P2's views of O's screen do (P2 joined long
// after O's screen started); O's panel stays above the whiteboard, where O chooses the cursor again.
// O withdraws P1's right to draw from P1's row of its list and gives it back, and P1 chooses a
// red pencil on its whiteboard and draws across its view of O's screen: the stroke lies on O's
// screen and shows in P2's view of it. O ends the meeting for everyone from its panel, and every
// program's panel goes. O deletes the meeting from its list and the account server no longer lists
// it. No account, meeting or session password shows in any log, and SIGTERM ends every process
// with exit code 0.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MeetingListAtDisplay.h"
#include "app/MeetingWindows.h"
#include "app/RecordedMailLinks.h"
#include "app/RemoteControlScenario.h"
#include "app/WhiteboardStroke.h"
#include "core/GenericSessionIdentifier.h"
#include "support/FakeAccountServer.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace scheduledmeetingmilestoneendtoendtest {
namespace {

namespace fs = std::filesystem;
using namespace rdtest::accountwindows;
using namespace rdtest::meetinglist;
using namespace rdtest::meetingwindows;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::MeetingWindowsRun;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using Screen = rdtest::ScreenPictureAtDisplay;
using rdtest::whiteboardstroke::Stroke;

constexpr const char* kTopic = "Harbour review";
constexpr const char* kSessionPassword = "Sesame-9183";
constexpr const char* kWrongPassword = "Tide-Lantern5";

// What the invitation's text tells a reader to type.
std::string Found(const std::string& text, const std::string& pattern)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string();
}

// The shown windows of the program's title, one ID a line: the main window, and a box while one
// asks (the main window of a signed-in program is no taller than a box, so the box is told by its
// ID).
std::vector<std::string> TitledWindows(const std::string& display, const fs::path& scratch)
{
    const fs::path file = scratch / "windows.txt";
    rdtest::RunOnDisplay({"sh", "-c", "xdotool search --onlyvisible --name '^Rondelmark$' > '" + file.string() + "'"},
                         display);
    std::vector<std::string> ids;
    std::istringstream lines(FileText(file));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

// Clicks the button of the window's bottom row whose middle lies that far from its right edge.
int ClickButtonOf(const std::string& display, const std::string& window, int fromRight)
{
    return rdtest::RunOnDisplay({"sh", "-c",
                                 "w=" + window + "; eval \"$(xdotool getwindowgeometry --shell \"$w\")\" && "
                                 "xdotool mousemove --window \"$w\" $((WIDTH - " + std::to_string(fromRight) +
                                     ")) $((HEIGHT - 23)) click 1"},
                                display);
}

// Where O drags the pencil, over the empty part of its screen.
constexpr Stroke kStroke{{700, 600}, {1100, 800}};
// P1's stroke over O's screen, below O's own.
constexpr Stroke kStrokeOfP1{{700, 700}, {1100, 900}};

// O's whiteboard in its panel: the frame's header, the last of the panel's column, with its On
// button, and below it the tools' row.
class OwnWhiteboard {
public:
    // The On button from the panel's right edge; the tools' row below the header, and the
    // cursor's and the pencil's middles from the panel's left.
    static constexpr int kOnFromRight = 60, kToolsBelowHeader = 42, kCursorX = 44, kPencilX = 70;

    OwnWhiteboard(const std::string& display, const fs::path& shots) : m_display(display), m_shots(shots) {}

    // The person switches the whiteboard on: its tools' row opens below the header.
    void SwitchOn()
    {
        std::optional<rdtest::PpmPicture> shot;
        std::vector<int> headers;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                return (m_panel = Panel()) && (shot = Screen::Screenshot(m_display, m_shots / "o-panel.ppm")) &&
                       !(headers = rdtest::FrameHeaderTops(*shot, *m_panel)).empty();
            },
            ProgramProcess::kWaitLimit));
        m_header = headers.back();
        ASSERT_TRUE(Screen::Click(m_display, {m_panel->x + m_panel->width - kOnFromRight,
                                              m_header + rdtest::kPanelFrameHeader / 2}));
        ASSERT_TRUE(rdtest::Eventually(
            [&] { return (m_panel = Panel()) && m_panel->y + m_panel->height > m_header + kToolsBelowHeader + 20; },
            ProgramProcess::kWaitLimit))
            << "the whiteboard's tools do not open";
        // The row is laid out once it shows.
        sleep(1);
    }

    void Pick(int toolX)
    {
        ASSERT_TRUE(Screen::Click(m_display, {m_panel->x + toolX, m_header + kToolsBelowHeader}));
        usleep(300 * 1000);
    }

    // A drag over the screen from the stroke's start to its end.
    void Drag() { kStroke.Drag(m_display, 10); }

private:
    std::optional<rdtest::Box> Panel() const
    {
        return rdtest::WindowNamed(m_display, Localized("IDS_CLIENT_CONTROL_NAME"));
    }

    std::string m_display;
    fs::path m_shots;
    std::optional<rdtest::Box> m_panel;
    int m_header = 0;
};

// The pen table's red among the pencil's swatches.
constexpr uint32_t kRedSwatch = rdtest::whiteboardstroke::kPenRed;

// A joiner's whiteboard in its panel: the last frame of the column, with the tools' row below its
// header once the frame is open and the tools take clicks once the joiner may draw.
class JoinersWhiteboard {
public:
    JoinersWhiteboard(const std::string& display, const fs::path& shots) : m_display(display), m_shots(shots) {}

    // The person opens the frame when it is closed.
    void Open()
    {
        std::optional<rdtest::PpmPicture> shot;
        std::vector<int> headers;
        ASSERT_TRUE(rdtest::Eventually(
            [&] {
                return (m_panel = Panel()) && (shot = Screen::Screenshot(m_display, m_shots / "p1-panel.ppm")) &&
                       !(headers = rdtest::FrameHeaderTops(*shot, *m_panel)).empty();
            },
            ProgramProcess::kWaitLimit));
        m_header = headers.back();
        rdtest::KeepPicture(m_shots / "p1-panel.ppm");
        if (ToolsShown())
            return;
        ASSERT_TRUE(Screen::Click(m_display, {m_panel->x + 60, m_header + rdtest::kPanelFrameHeader / 2}));
        ASSERT_TRUE(rdtest::Eventually([&] { return (m_panel = Panel()) && ToolsShown(); }, ProgramProcess::kWaitLimit))
            << "the joiner's whiteboard does not open";
        sleep(1);
    }

    // The person right-clicks the pencil for its colours and picks the swatch of that colour,
    // which chooses the pencil too; false while the tools take no clicks (no swatches open).
    bool PickPencilOf(uint32_t swatch)
    {
        const Screen::Point pencil{m_panel->x + OwnWhiteboard::kPencilX, m_header + OwnWhiteboard::kToolsBelowHeader};
        if (rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(pencil.x), std::to_string(pencil.y),
                                  "click", "3", "sleep", "0.5"},
                                 m_display) != 0)
            return false;
        const auto shot = Screen::Screenshot(m_display, m_shots / "p1-colours.ppm");
        rdtest::KeepPicture(m_shots / "p1-colours.ppm");
        if (!shot)
            return false;
        // The swatches open below the button, in a grid of ten.
        for (int y = pencil.y; y < std::min(shot->height, pencil.y + 200); ++y)
            for (int x = std::max(0, pencil.x - 40); x < std::min(shot->width, pencil.x + 300); ++x)
                if (shot->Rgb(x, y) == swatch && shot->Rgb(x + 3, y + 3) == swatch) {
                    const bool clicked = Screen::Click(m_display, {x + 4, y + 4});
                    usleep(300 * 1000);
                    return clicked;
                }
        return false;
    }

private:
    std::optional<rdtest::Box> Panel() const
    {
        return rdtest::WindowNamed(m_display, Localized("IDS_CLIENT_CONTROL_NAME"));
    }
    bool ToolsShown() const
    {
        return m_panel->y + m_panel->height > m_header + OwnWhiteboard::kToolsBelowHeader + 20;
    }

    std::string m_display;
    fs::path m_shots;
    std::optional<rdtest::Box> m_panel;
    int m_header = 0;
};

// Where a joiner's view of O's screen stands and how it is scaled: the joiner's meeting window
// shows O's screen whole, as large as it fits and in its middle. The view must show there what O's
// screen holds in its patches of one colour (O's panel, left out of what O sends, black), but for
// the joiner's own panel over it.
struct ViewOfO {
    Screen::Point corner;
    double scale = 1;
};
std::optional<ViewOfO> FindViewOfO(const rdtest::PpmPicture& viewer, const rdtest::Box& window,
                                   std::optional<rdtest::Box> ownPanel, rdtest::PpmPicture sent, const rdtest::Box& panelO)
{
    for (int y = std::max(0, panelO.y); y < std::min(sent.height, panelO.y + panelO.height); ++y)
        for (int x = std::max(0, panelO.x); x < std::min(sent.width, panelO.x + panelO.width); ++x)
            std::fill_n(sent.rgb.begin() + (std::ptrdiff_t(y) * sent.width + x) * 3, 3, uint8_t(0));
    const double scale = std::min(double(window.width) / sent.width, double(window.height) / sent.height);
    const ViewOfO view{{window.x + int(std::lround((window.width - sent.width * scale) / 2)),
                        window.y + int(std::lround((window.height - sent.height * scale) / 2))},
                       scale};
    std::vector<rdtest::Box> covered;
    if (ownPanel)
        covered.push_back(*ownPanel);
    std::size_t checked = 0;
    if (rdtest::ScaledViewMismatches(viewer, view.corner, sent, scale, checked, covered) != 0 || checked < 100)
        return std::nullopt;
    return view;
}

// A participant's row in O's list, O's own first, with its menu button at the row's right end.
// The menu, as the organizer and presenter sees the row of a participant who neither presents nor
// organizes: chat with it, rename it, make it an organizer, make it the presenter, let it control,
// let it point, then let it draw.
constexpr int kFirstRowY = 168, kRowHeight = 26, kRowMenuX = 255, kDrawRightEntry = 7;

// The person at O opens the row's menu and takes the entry, which gives or withdraws its right.
// The entries are chosen once the menu shows, which on a loaded machine may take a while.
void ToggleRowRight(const std::string& display, const rdtest::Box& panel, int row, int entry, const fs::path& shots)
{
    const Screen::Point button{panel.x + kRowMenuX, panel.y + kFirstRowY + row * kRowHeight};
    // Hovered first: the row's own hover colour is not the menu.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--sync", std::to_string(button.x),
                                    std::to_string(button.y), "sleep", "0.3"},
                                   display),
              0);
    const auto before = Screen::Screenshot(display, shots / "o-row-before-menu.ppm");
    ASSERT_TRUE(before);
    const auto menuShown = [&] {
        const auto shot = Screen::Screenshot(display, shots / "o-row-menu.ppm");
        if (!shot || shot->width != before->width || shot->height != before->height)
            return false;
        int changed = 0;
        for (int y = std::max(0, button.y - 300); y < std::min(shot->height, button.y + 300); ++y)
            for (int x = std::max(0, button.x - 300); x < std::min(shot->width, button.x + 300); ++x)
                changed += shot->Rgb(x, y) != before->Rgb(x, y);
        return changed >= 2000;
    };
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        // The pointer is there already: a synchronous move to where it stands waits for ever.
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "click", "1"}, display), 0);
        shown = rdtest::Eventually(menuShown, std::chrono::seconds(10));
    }
    rdtest::KeepPicture(shots / "o-row-menu.ppm");
    ASSERT_TRUE(shown) << "the row's menu does not open; see " << shots;
    for (int down = 0; down < entry; ++down)
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Down"}, display), 0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Return"}, display), 0);
}

// The titles and geometries of the display's shown windows, for a failure's message.
std::string ShownWindows(const std::string& display)
{
    return rdtest::OutputOnDisplay("sh -c 'for w in $(xdotool search --onlyvisible --name .); do "
                                   "echo \"$(xdotool getwindowname $w)\" $(xdotool getwindowgeometry $w | tr \"\\n\" \" \"); done'",
                                   display);
}

void HoldsTheScheduledMeeting(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const rdtest::ScratchFolder scratch;
    fs::permissions(scratch.Path(), fs::perms::all, fs::perm_options::add);
    FakeAccountServer::Account one = MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Two");
    one.legacyPassword = kOnePassword;
    const fs::path book = scratch.Path() / "accounts.json";
    std::ofstream(book) << FakeAccountServer::WriteBook(
        {one, MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One")});
    const fs::path requests = scratch.Path() / "requests";
    const rdtest::RecordedMailLinks mail(scratch.Path());
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), user);
    const rdtest::SessionPasswordFile twoPassword(Utf8(kTwoPassword), user);

    // The master checks each joiner's proof of the password O gives the meeting, and the router
    // challenges for it again; the master tells the router that O, hosting in the name of the
    // account that scheduled the meeting, organizes it.
    MeetingWindowsRun::Options options;
    options.master = {"--accounts", book.string(), "--request-log", requests.string(), "--meeting-proof-at-router", "0"};
    options.own[MeetingWindowsRun::O] = SignedInArguments(kOneName, onePassword.Path());
    options.prepare[MeetingWindowsRun::O] = [user](const fs::path& home) {
        rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kSessionPassword), user);
    };
    options.own[MeetingWindowsRun::P1] = SignedInArguments(kTwoName, twoPassword.Path());
    options.environment[MeetingWindowsRun::O] = {"TZ=UTC", mail.Path()};
    MeetingWindowsRun run(options);
    if (!run.Available())
        GTEST_SKIP() << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs() + "\nrequests:\n" + FileText(requests); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    ProgramProcess& programO = run.Program(MeetingWindowsRun::O).Program();
    ASSERT_TRUE(Says(programO, std::string("rondelmark: account: logged in as ") + kOneName)) << logs();
    ASSERT_TRUE(Says(run.Program(MeetingWindowsRun::P1).Program(), std::string("rondelmark: account: logged in as ") +
                                                                       kTwoName))
        << logs();

    // O schedules the meeting for tomorrow at ten; the account server numbers and holds it.
    ASSERT_NO_FATAL_FAILURE(OpenMeetingList(displayO)) << logs();
    const boost::gregorian::date tomorrow = boost::gregorian::day_clock::universal_day() + boost::gregorian::days(1);
    ASSERT_NO_FATAL_FAILURE(ScheduleMeeting(displayO, kTopic, MeetingWindowsRun::kPassword,
                                            boost::gregorian::to_iso_extended_string(tomorrow) + " 10:00"))
        << logs();
    std::optional<FakeAccountServer::Meeting> held;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto account = HeldAccount(run.Peers(), book, kOneId);
            held = account && account->meetings.size() == 1 ? std::optional(account->meetings[0]) : std::nullopt;
            return held.has_value();
        },
        ProgramProcess::kWaitLimit))
        << logs();
    const std::string id = Utf8(rdhelper::MeetingIdentifier(held->number).ToString());
    ASSERT_TRUE(rdtest::Eventually([&] { return CopiedRow(displayO, scratch.Path()).rfind(id + "\t", 0) == 0; },
                                   ProgramProcess::kWaitLimit))
        << logs();

    // O invites P1 by P1's address.
    const std::string link = InviteFromFirstRow(displayO, mail, kTwoName);
    const auto parts = rdtest::RecordedMailLinks::Read(link);
    ASSERT_TRUE(parts) << link << logs();
    EXPECT_EQ(parts->to, kTwoName);
    EXPECT_EQ(parts->subject, kTopic);
    EXPECT_EQ(link.find("9183"), std::string::npos) << "no session password: " << link;
    Focus(displayO, Localized("IDS_MAILTO_CAPTION_PARTICIPANT"));
    Run(displayO, {{"key", "Escape"}});
    const std::string invited = Found(parts->body, "the meeting ID (m[0-9-]+) in");
    const std::string password = Found(parts->body, "Password: ([^\r\n]+)");
    EXPECT_EQ(invited, id) << parts->body;
    EXPECT_EQ(password, MeetingWindowsRun::kPassword) << parts->body;

    // O starts it from the list, under its own ID.
    StartFromFirstRow(displayO);
    ASSERT_TRUE(programO.WaitForLog("CLoginClient: in the meeting " + id)) << logs();
    const int alone = run.PanelHeightAfter(0);
    ASSERT_GT(alone, 0) << logs();

    // P1 types what the invitation gives; O's program lets P1 in.
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, invited, password));
    ProgramProcess& p1 = run.Program(MeetingWindowsRun::P1).Program();
    ASSERT_TRUE(p1.WaitForLog("CLoginClient: in the meeting " + id)) << logs();
    EXPECT_TRUE(programO.WaitForLog("CLoginServer: meeting participant " + std::to_string(p1.ComputerId()) + " let in"))
        << logs();
    EXPECT_TRUE(p1.WaitForLog("Received meeting sessionkey")) << logs();
    const int two = run.PanelHeightAfter(alone);
    ASSERT_GT(two, alone) << logs();

    // P2 types the invitation's ID with a wrong password: the master refuses the join, P2's box
    // tells why, and O's list stays as it was.
    const std::string& displayP2 = run.Display(MeetingWindowsRun::P2);
    ProgramProcess& p2 = run.Program(MeetingWindowsRun::P2).Program();
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P2, invited, kWrongPassword));
    const std::string refused = Localized("IDS_UNABLE_TO_CONNECT");
    ASSERT_TRUE(WindowShown(displayP2, refused)) << logs();
    const std::string told =
        CopiedBoxText(displayP2, "xdotool search --onlyvisible --name '^" + refused + "$' | head -1", scratch.Path());
    EXPECT_NE(told.find(Localized("IDS_STATUS_MSG_NOROUTE_WrongPassword")), std::string::npos) << told;
    Focus(displayP2, refused);
    Run(displayP2, {{"sleep", "0.3", "key", "Return"}});
    EXPECT_TRUE(WindowGone(displayP2, refused));
    EXPECT_FALSE(p2.FindInLog("CLoginClient: in the meeting")) << logs();
    EXPECT_EQ(run.PanelHeight(), two) << logs();

    // O locks the meeting; P2 asks to join and waits at the top of O's list, where O admits it.
    const auto panel = rdtest::WindowNamed(displayO, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
    ASSERT_TRUE(panel) << logs();
    ClickLockButton(displayO, *panel);
    const std::string routerLog = run.Peers().router.Log();
    const auto routerSays = [&](const std::string& text) {
        return rdtest::Eventually([&] { return FileText(routerLog).find(text) != std::string::npos; },
                                  ProgramProcess::kWaitLimit);
    };
    ASSERT_TRUE(routerSays("meeting " + std::to_string(held->number) + ": locked")) << logs();
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P2, id));
    ASSERT_TRUE(routerSays("waits at the locked meeting")) << logs();
    const int waiting = run.PanelHeightAfter(two);
    ASSERT_GT(waiting, two) << logs();
    // A click on P2's row asks O in a box; O allows.
    const std::vector<std::string> before = TitledWindows(displayO, scratch.Path());
    ClickFirstParticipantRow(displayO, *panel);
    std::string box;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            for (const std::string& id : TitledWindows(displayO, scratch.Path()))
                if (std::find(before.begin(), before.end(), id) == before.end())
                    box = id;
            return !box.empty();
        },
        ProgramProcess::kWaitLimit))
        << logs();
    // The box's buttons are laid out once it shows.
    sleep(1);
    ASSERT_EQ(ClickButtonOf(displayO, box, kAllowFromRight), 0);
    EXPECT_TRUE(programO.WaitForLog("CLoginServer: meeting participant " + std::to_string(p2.ComputerId()) + " let in"))
        << logs();
    EXPECT_TRUE(p2.WaitForLog("Received meeting sessionkey")) << logs();
    // P2's row takes the waiting row's place: a row for each of the three.
    sleep(1);
    EXPECT_EQ(run.PanelHeight(), waiting) << logs();
    EXPECT_EQ(waiting - two, two - alone) << logs();

    // O switches its whiteboard on and draws a pencil stroke over its own screen: the stroke's
    // yellow lies along the path O dragged through. O's panel stays above the overlay, which takes
    // the mouse over the rest of the screen while the pencil is chosen: O chooses the cursor there,
    // and its screen is as it was but for the stroke.
    const auto undrawn = Screen::Screenshot(displayO, scratch.Path() / "o-before.ppm");
    ASSERT_TRUE(undrawn);
    OwnWhiteboard board(displayO, scratch.Path());
    ASSERT_NO_FATAL_FAILURE(board.SwitchOn()) << logs();
    ASSERT_NO_FATAL_FAILURE(board.Pick(OwnWhiteboard::kPencilX));
    ASSERT_NO_FATAL_FAILURE(board.Drag());
    const auto shows = [&](const char* name, const std::function<bool(const rdtest::PpmPicture&)>& holds) {
        const bool held = rdtest::Eventually(
            [&] {
                const auto shot = Screen::Screenshot(displayO, scratch.Path() / name);
                return shot && holds(*shot);
            },
            ProgramProcess::kWaitLimit);
        rdtest::KeepPicture(scratch.Path() / name);
        return held;
    };
    EXPECT_TRUE(shows("o-stroke.ppm", [](const rdtest::PpmPicture& shot) { return kStroke.ShownOn(shot); })) << "no stroke along O's path; see " << scratch.Path() << "\n" << logs();
    // Each joiner's view of O's screen shows the stroke along its path, where the view shows O's
    // screen: P2's too, which joined after P1 had long been answering every frame O sent.
    const auto panelO = rdtest::WindowNamed(displayO, Localized("IDS_CLIENT_CONTROL_NAME"));
    ASSERT_TRUE(panelO) << logs();
    // The view of O's screen at the side, once it shows O's screen with the stroke on it.
    const auto seenInView = [&](MeetingWindowsRun::Side side, const std::string& picture, const Stroke& stroke,
                                uint32_t colour, std::optional<ViewOfO>& view) {
        const std::string& displayViewer = run.Display(side);
        const bool seen = rdtest::Eventually(
            [&] {
                const auto sent = Screen::Screenshot(displayO, scratch.Path() / "o-sent.ppm");
                const auto shot = Screen::Screenshot(displayViewer, scratch.Path() / picture);
                const auto window =
                    rdtest::WindowNamed(displayViewer, ".* - " + Localized("IDS_RONDELMARK_TITLE") + "$");
                if (!sent || !shot || !window || !stroke.ShownOn(*sent, {}, colour))
                    return false;
                view = FindViewOfO(*shot, *window,
                                   rdtest::WindowNamed(displayViewer, Localized("IDS_CLIENT_CONTROL_NAME")), *sent,
                                   *panelO);
                return view && stroke.ShownInView(*shot, view->corner, view->scale, colour);
            },
            ProgramProcess::kWaitLimit);
        rdtest::KeepPicture(scratch.Path() / "o-sent.ppm");
        rdtest::KeepPicture(scratch.Path() / picture);
        return seen;
    };
    const auto viewFound = [&](const std::optional<ViewOfO>& view) {
        return view ? "at " + std::to_string(view->corner.x) + "," + std::to_string(view->corner.y) + " scaled by " +
                          std::to_string(view->scale)
                    : std::string("not found");
    };
    std::optional<ViewOfO> viewInP1;
    for (const auto& [side, name] : {std::pair{MeetingWindowsRun::P1, "p1"}, std::pair{MeetingWindowsRun::P2, "p2"}}) {
        const std::string& displayViewer = run.Display(side);
        std::optional<ViewOfO> view;
        const bool strokeSeen =
            seenInView(side, std::string(name) + "-stroke.ppm", kStroke, rdtest::whiteboardstroke::kPencilYellow, view);
        if (side == MeetingWindowsRun::P1)
            viewInP1 = view;
        EXPECT_TRUE(strokeSeen) << name << "'s view of O's screen " << viewFound(view)
                                << " shows no stroke; see " << scratch.Path() << "\n"
                                << ShownWindows(displayViewer) << "\n"
                                << logs();
    }
    ASSERT_NO_FATAL_FAILURE(board.Pick(OwnWhiteboard::kCursorX));
    const Screen::Point below{kStroke.At(0.5).x, kStroke.At(0.5).y + 30};
    EXPECT_TRUE(shows("o-cursor.ppm", [&](const rdtest::PpmPicture& shot) {
        return kStroke.ShownOn(shot) && shot.Rgb(below.x, below.y) == undrawn->Rgb(below.x, below.y) &&
               shot.Rgb(100, 100) == undrawn->Rgb(100, 100);
    })) << "O's screen is not back beside the stroke; see " << scratch.Path() << "\n" << logs();

    // A participant may draw from its join: O withdraws P1's right from P1's row in its list and
    // gives it back there. P1 opens its whiteboard, whose tools then take clicks: it chooses the
    // pencil in red from the pencil's swatches. O takes P1's strokes while it presents, as its
    // screen is sent from the presentation's start.
    ASSERT_NO_FATAL_FAILURE(ToggleRowRight(displayO, *panelO, 1, kDrawRightEntry, scratch.Path()));
    sleep(2);
    ASSERT_NO_FATAL_FAILURE(ToggleRowRight(displayO, *panelO, 1, kDrawRightEntry, scratch.Path()));
    const std::string& displayP1 = run.Display(MeetingWindowsRun::P1);
    JoinersWhiteboard boardP1(displayP1, scratch.Path());
    ASSERT_NO_FATAL_FAILURE(boardP1.Open()) << logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return boardP1.PickPencilOf(kRedSwatch); }, ProgramProcess::kWaitLimit))
        << "P1's pencil offers no red; see " << scratch.Path() << "\n" << logs();
    // P1 draws across its view of O's screen: the red stroke lies on O's screen along the path and
    // shows in P2's view of it.
    ASSERT_TRUE(viewInP1) << "P1's view of O's screen was not found; see " << scratch.Path();
    ASSERT_NO_FATAL_FAILURE(kStrokeOfP1.DragInView(displayP1, 10, viewInP1->corner, viewInP1->scale));
    EXPECT_TRUE(shows("o-stroke-of-p1.ppm", [](const rdtest::PpmPicture& shot) {
        return kStrokeOfP1.ShownOn(shot, {}, rdtest::whiteboardstroke::kPencilRed);
    })) << "P1's stroke is not on O's screen; see " << scratch.Path() << "\n" << logs();
    {
        std::optional<ViewOfO> view;
        EXPECT_TRUE(seenInView(MeetingWindowsRun::P2, "p2-stroke-of-p1.ppm", kStrokeOfP1,
                               rdtest::whiteboardstroke::kPencilRed, view))
            << "P2's view of O's screen " << viewFound(view) << " shows no stroke of P1; see " << scratch.Path()
            << "\n" << logs();
    }


    // O ends the meeting for everyone: its panel's close-all button asks whether to leave or end
    // it, and the box's default answer ends it. The joiners' sessions end, none of them asked,
    // and every program's panel goes.
    const auto panelNow = rdtest::WindowNamed(displayO, Localized("IDS_CLIENT_CONTROL_NAME"));
    ASSERT_TRUE(panelNow) << logs();
    ClickCloseAllButton(displayO, *panelNow);
    const std::string question = Localized("IDS_INFORMATION");
    ASSERT_TRUE(WindowShown(displayO, question)) << "O's close-all button puts no question\n" << logs();
    Focus(displayO, question);
    Run(displayO, {{"sleep", "0.3", "key", "Return"}});
    EXPECT_TRUE(programO.WaitForLog("Manually closing connection")) << logs();
    for (ProgramProcess* joiner : {&p1, &p2})
        EXPECT_TRUE(joiner->WaitForLog(" ended, mode 9, side 2")) << logs();
    for (const auto side : {MeetingWindowsRun::O, MeetingWindowsRun::P1, MeetingWindowsRun::P2})
        EXPECT_TRUE(rdtest::Eventually([&] { return run.PanelHeight(side) == 0; }, ProgramProcess::kWaitLimit))
            << "side " << side << " keeps its panel\n" << logs();

    // O deletes the meeting from its list; the server lists it no more.
    ClickFirstRow(displayO);
    Run(displayO, {{"sleep", "0.3", "key", "Delete"}});
    const std::string deleting = Localized("IDS_MEETINGLIST_DELETE_TITLE");
    ASSERT_TRUE(WindowShown(displayO, deleting)) << logs();
    Focus(displayO, deleting);
    Run(displayO, {{"sleep", "0.3", "key", "alt+y"}});
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto account = HeldAccount(run.Peers(), book, kOneId);
            return account && account->meetings.empty();
        },
        ProgramProcess::kWaitLimit))
        << logs();

    run.StopAll();
    const std::string seen = run.Logs() + FileText(requests);
    for (const std::string& secret : {Utf8(kOnePassword), Utf8(kTwoPassword), std::string(MeetingWindowsRun::kPassword),
                                     std::string(kSessionPassword), std::string(kWrongPassword)})
        EXPECT_EQ(seen.find(secret), std::string::npos) << "a secret in a log: " << secret;
}

TEST(ScheduledMeetingMilestoneEndToEndTest, OSchedulesInvitesAndStartsAMeetingThatP1JoinsFromItsInvitationAndP2IsAdmittedTo)
{
    rdtest::RunInOwnNetworkNamespace(HoldsTheScheduledMeeting);
}

} // namespace
} // namespace scheduledmeetingmilestoneendtoendtest

#endif
