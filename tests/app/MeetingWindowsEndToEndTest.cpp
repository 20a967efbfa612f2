// Three built programs of the full edition hold a meeting as the people at them would, each on an
// Xvfb of its own: O starts the meeting from its main window's menu and its ID is read from O's
// log; P1 and P2 join by typing the ID and the meeting's password into their main windows, the
// router asks O about each and O lets it in, and O's session control panel lists one row more
// for each; each joiner's side panel shows as soon as it is in. O locks the meeting from its
// participants' list: a joiner then waits, shown at the top of O's list, and O's answer to the
// question a click on it asks turns it away (it is told) or lets it in. In the meeting, the person
// at P1 opens the chat from its panel and writes at once, and O's and P2's chats show the message
// under a header naming P1; O writes to P2 alone, and only P2's chat shows it, under a header
// naming O and P2. O withdraws P1's chat from P1's row in its list, and P1's message field greys;
// given back, the field takes text again and P1's next message reaches O. O offers P1 the
// presentation from P1's row and waits; P1 is asked by O's name and takes it over, and its yes
// reaches O's session, where the box that waited for it closes. P1 then presents: a window it
// opened shows in O's and P2's views, the control buttons leave the rows of O's list, and P1's
// host panel lists the meeting with them on the rows of O and P2.
// SIGTERM ends every process with exit code 0.
#include "app/MeetingWindows.h"
#include "app/PanelChatAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "support/XvfbScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace meetingwindowsendtoendtest {
namespace {

using rdtest::MeetingWindowsRun;
using rdtest::PixelsNear;
using namespace rdtest::meetingwindows;
using namespace rdtest::panelchat;
using rdtest::ProgramProcess;

// O starts the meeting and P1 and P2 join it (see MeetingWindowsRun::HoldMeeting). `heights` are
// O's panel's heights, alone and after each join.
void HoldMeeting(MeetingWindowsRun& run, std::vector<int>& heights)
{
    ASSERT_FALSE(run.HoldMeeting(&heights).empty());
    ASSERT_EQ(heights.size(), 3u);
}

void HoldsTheMeeting(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    std::vector<int> heights;
    ASSERT_NO_FATAL_FAILURE(HoldMeeting(run, heights));
    // Three rows of one height: the second join added what the first did.
    EXPECT_EQ(heights[2] - heights[1], heights[1] - heights[0]);
    run.StopAll();
}

void LocksAndDecidesOnWhoWaits(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs(); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const std::string& displayW = run.Display(MeetingWindowsRun::P1);
    const std::string meeting = run.HostMeeting();
    ASSERT_FALSE(meeting.empty()) << logs();
    const int alone = run.PanelHeightAfter(0);
    ASSERT_GT(alone, 0) << logs();
    const auto panel = rdtest::WindowNamed(displayO, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
    ASSERT_TRUE(panel) << logs();
    const std::string routerLog = run.Peers().router.Log();
    const auto routerSays = [&](const std::string& text) {
        return rdtest::Eventually([&] { return rdtest::FileText(routerLog).find(text) != std::string::npos; },
                                  ProgramProcess::kWaitLimit);
    };
    ProgramProcess& joiner = run.Program(MeetingWindowsRun::P1).Program();
    const std::string letIn = "meeting participant " + std::to_string(joiner.ComputerId()) + " let in";

    // The lock button of the participants' list, left of its invite button, below the frame's
    // header: the organizer's lock reaches the router.
    Click(displayO, panel->x + panel->width - 51, panel->y + 140);
    const std::string number = std::to_string(std::stoul(meeting.substr(1, 2) + meeting.substr(4, 3) + meeting.substr(8, 3)));
    ASSERT_TRUE(routerSays("meeting " + number + ": locked")) << logs();

    // W proves the password and waits: O's list shows W at its top, and a click on W asks.
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    ASSERT_TRUE(routerSays("waits at the locked meeting")) << logs();
    const int waiting = run.PanelHeightAfter(alone);
    ASSERT_GT(waiting, alone) << logs();
    const int firstRow = panel->y + 170;
    Click(displayO, panel->x + 100, firstRow);
    ASSERT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayO); }, ProgramProcess::kWaitLimit)) << logs();

    // O denies: W is turned away and told so in a message box, and O's list no longer shows W.
    ASSERT_EQ(ClickMessageBoxButton(displayO, kDenyFromRight), 0);
    ASSERT_TRUE(routerSays("turns link")) << logs();
    EXPECT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayW); }, ProgramProcess::kWaitLimit)) << logs();
    EXPECT_EQ(run.PanelHeightAfter(waiting), alone) << logs();
    EXPECT_EQ(run.Program(MeetingWindowsRun::O).Log().find(letIn), std::string::npos) << logs();

    // W closes the message and asks again; O allows: W joins with a row of its own.
    ASSERT_EQ(rdtest::ClickLastButtonOf("^Rondelmark$", displayW), 0);
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    ASSERT_EQ(run.PanelHeightAfter(alone), waiting) << logs();
    Click(displayO, panel->x + 100, firstRow);
    ASSERT_TRUE(rdtest::Eventually([&] { return MessageBoxShown(displayO); }, ProgramProcess::kWaitLimit)) << logs();
    ASSERT_EQ(ClickMessageBoxButton(displayO, kAllowFromRight), 0);
    EXPECT_TRUE(routerSays("the organizer admits link")) << logs();
    EXPECT_TRUE(run.Program(MeetingWindowsRun::O).Program().WaitForLog(letIn)) << logs();
    EXPECT_TRUE(joiner.WaitForLog("Received meeting sessionkey")) << logs();
    // W's participant row takes the waiting row's place.
    sleep(1);
    EXPECT_EQ(run.PanelHeight(), waiting) << logs();

    run.StopAll();
}

TEST(MeetingWindowsEndToEndTest, OLocksTheMeetingAndDeniesThenAdmitsWhoWaits)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { LocksAndDecidesOnWhoWaits(ns); });
}

// How the meeting names a participant: its ID in groups of three.
std::string NameOf(uint32_t id)
{
    std::string digits = std::to_string(id);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), " ");
    return digits;
}

void ChatsInTheMeeting(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    const rdtest::ScratchFolder scratch;
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    std::vector<int> heights;
    ASSERT_NO_FATAL_FAILURE(HoldMeeting(run, heights));
    const auto logs = [&] { return run.Logs(); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const std::string& displayP1 = run.Display(MeetingWindowsRun::P1);
    const std::string& displayP2 = run.Display(MeetingWindowsRun::P2);
    const std::string nameP1 = NameOf(run.Program(MeetingWindowsRun::P1).Program().ComputerId());
    const std::string nameO = NameOf(run.Program(MeetingWindowsRun::O).Program().ComputerId());
    const std::string nameP2 = NameOf(run.Program(MeetingWindowsRun::P2).Program().ComputerId());

    // The person at P1 opens the chat from its panel's bar and says hello; O's and P2's chats open
    // with it.
    const std::optional<rdtest::Box> panelP1 = PanelOn(displayP1);
    ASSERT_TRUE(panelP1) << logs();
    ASSERT_TRUE(
        rdtest::ScreenPictureAtDisplay::Click(displayP1, {panelP1->x + kChatButtonX, panelP1->y + kChatButtonY}));
    const auto chatOpened = [&] {
        const std::optional<rdtest::Box> panel = PanelOn(displayP1);
        return panel && panel->height > panelP1->height;
    };
    ASSERT_TRUE(rdtest::Eventually(chatOpened, ProgramProcess::kWaitLimit)) << logs();
    // The person clicks into the message field, as on a loaded machine the keyboard may reach the
    // field after the first keys.
    ASSERT_NO_FATAL_FAILURE(Say(displayP1, "hello all"));
    std::string seen;
    EXPECT_TRUE(ConversationShows(displayO, scratch.Path(), Message(nameP1, "hello all"), seen)) << seen << logs();
    EXPECT_TRUE(ConversationShows(displayP2, scratch.Path(), Message(nameP1, "hello all"), seen)) << seen << logs();
    EXPECT_TRUE(ConversationShows(displayP1, scratch.Path(), std::regex("\nhello all$"), seen)) << seen;

    // O picks P2, the pop-up's last entry, and writes to P2 alone: P2's chat opens with it, and
    // P1's shows nothing more.
    ASSERT_TRUE(ClickIntoChat(displayO, kRecipientsFromBottom));
    for (const char* key : {"End", "Return"})
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, displayO), 0) << key;
    ASSERT_NO_FATAL_FAILURE(Say(displayO, "for you alone"));
    EXPECT_TRUE(ConversationShows(displayP2, scratch.Path(), Message(nameO + " to " + nameP2, "for you alone"), seen))
        << seen << logs();
    EXPECT_TRUE(ConversationShows(displayO, scratch.Path(), std::regex("\nfor you alone$"), seen)) << seen;
    seen = Conversation(displayP1, scratch.Path());
    EXPECT_NE(seen.find("hello all"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("for you alone"), std::string::npos) << seen;

    run.StopAll();
}

// The person at P1 opens the chat from its panel's bar; it opens at the foot of the panel, which
// grows by it.
void OpenChat(MeetingWindowsRun& run, MeetingWindowsRun::Side side)
{
    const std::string& display = run.Display(side);
    const std::optional<rdtest::Box> panel = PanelOn(display);
    ASSERT_TRUE(panel) << run.Logs();
    ASSERT_TRUE(rdtest::ScreenPictureAtDisplay::Click(display, {panel->x + kChatButtonX, panel->y + kChatButtonY}));
    const auto opened = [&] {
        const std::optional<rdtest::Box> now = PanelOn(display);
        return now && now->height > panel->height;
    };
    ASSERT_TRUE(rdtest::Eventually(opened, ProgramProcess::kWaitLimit)) << run.Logs();
}

// A participant's row in the panel's list, the organizer's own first: its menu button lies at the
// row's right end, and the menu's tenth entry, as the organizer and presenter sees the row of a
// participant who neither presents nor organizes, is "Let this participant chat.".
constexpr int kFirstRowY = 168, kRowHeight = 26, kRowMenuX = 255, kChatRightEntry = 10;

// The person at O opens the row's menu and takes its chat entry, which gives or withdraws the
// right to chat.
void ToggleChatRight(const std::string& display, const rdtest::Box& panel, int row)
{
    Click(display, panel.x + kRowMenuX, panel.y + kFirstRowY + row * kRowHeight);
    for (int entry = 0; entry < kChatRightEntry; ++entry)
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Down"}, display), 0);
    EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Return"}, display), 0);
}

// The colour of the message field's empty right end as the person sees it: white while it takes
// text, grey while it is disabled. 0 without a picture.
uint32_t MessageFieldColour(const std::string& display, const std::filesystem::path& scratch)
{
    const std::optional<rdtest::Box> panel = PanelOn(display);
    const auto shot = rdtest::ScreenPictureAtDisplay::Screenshot(display, scratch / "field.ppm");
    if (!panel || !shot)
        return 0;
    return shot->Rgb(panel->x + kChatX + 95, panel->y + panel->height - kMessageFromBottom);
}

void RestrictsChat(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    const rdtest::ScratchFolder scratch;
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    std::vector<int> heights;
    ASSERT_NO_FATAL_FAILURE(HoldMeeting(run, heights));
    const auto logs = [&] { return run.Logs(); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const std::string& displayP1 = run.Display(MeetingWindowsRun::P1);
    const std::string nameP1 = NameOf(run.Program(MeetingWindowsRun::P1).Program().ComputerId());
    // P1 greets, which opens O's chat too.
    ASSERT_NO_FATAL_FAILURE(OpenChat(run, MeetingWindowsRun::P1));
    ASSERT_NO_FATAL_FAILURE(Say(displayP1, "hello all"));
    std::string seen;
    ASSERT_TRUE(ConversationShows(displayO, scratch.Path(), Message(nameP1, "hello all"), seen)) << seen << logs();
    const std::optional<rdtest::Box> panel = PanelOn(displayO);
    ASSERT_TRUE(panel) << logs();
    const uint32_t open = MessageFieldColour(displayP1, scratch.Path());
    ASSERT_NE(open, 0u);
    const auto fieldBecomes = [&](bool enabled) {
        return rdtest::Eventually(
            [&] {
                const uint32_t colour = MessageFieldColour(displayP1, scratch.Path());
                return colour != 0 && (colour == open) == enabled;
            },
            ProgramProcess::kWaitLimit);
    };

    // O withdraws P1's chat from P1's row, the second: P1's message field greys.
    ASSERT_NO_FATAL_FAILURE(ToggleChatRight(displayO, *panel, 1));
    EXPECT_TRUE(fieldBecomes(false)) << logs();

    // O gives it back: the field takes text again, and P1's next message reaches O, within two
    // minutes of the first under its header.
    ASSERT_NO_FATAL_FAILURE(ToggleChatRight(displayO, *panel, 1));
    EXPECT_TRUE(fieldBecomes(true)) << logs();
    ASSERT_NO_FATAL_FAILURE(Say(displayP1, "allowed again"));
    EXPECT_TRUE(ConversationShows(displayO, scratch.Path(), std::regex("\nallowed again$"), seen)) << seen << logs();
    run.StopAll();
}

TEST(MeetingWindowsEndToEndTest, OWithdrawsAndGivesBackP1sChat)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RestrictsChat(ns); });
}

// The menu of a participant's row, as the organizer and presenter sees it for a participant who
// neither presents nor organizes: chat with it, rename it, make it an organizer, make it the
// presenter, let it control, then the rights.
constexpr int kMakePresenterEntry = 4;

// The window of that title on the display, once it shows.
std::optional<rdtest::Box> WindowShown(const std::string& display, const std::wstring& titleKey)
{
    std::optional<rdtest::Box> shown;
    rdtest::Eventually([&] { return bool(shown = rdtest::WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(titleKey)))); },
                       ProgramProcess::kWaitLimit);
    return shown;
}

// The window P1 shows once it presents, and how much of it a view at half its size still shows.
constexpr uint32_t kColourOfP1 = 0x20B040;
constexpr unsigned kWidthOfP1 = 320, kHeightOfP1 = 240;
constexpr std::size_t kSeenOfP1 = kWidthOfP1 * kHeightOfP1 / 16;
// A participant's list starts right under its header; the organizer's shows the meeting's ID above.
constexpr int kFirstRowYOfParticipant = kFirstRowY - kRowHeight;

// The buttons a row shows right of its name, as dark clusters a few columns apart: the presenter's
// rows of others carry the button that lets them control, the organizer's their microphone's.
int RowButtons(const rdtest::PpmPicture& shot, const rdtest::Box& panel, int rowY)
{
    int clusters = 0, gap = 4;
    for (int x = panel.x + 150; x < std::min(shot.width, panel.x + 258); ++x) {
        bool dark = false;
        for (int y = std::max(0, rowY - 6); y <= std::min(shot.height - 1, rowY + 6) && !dark; ++y) {
            const uint32_t pixel = shot.Rgb(x, y);
            dark = (pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff) < 250;
        }
        if (dark && gap > 3)
            ++clusters;
        gap = dark ? 0 : gap + 1;
    }
    return clusters;
}

// The buttons of each of the three rows of the panel on the display, the first row at `firstRowY`;
// empty without a panel.
std::vector<int> ButtonsOfRows(const std::string& display, const std::filesystem::path& file, int firstRowY)
{
    const std::optional<rdtest::Box> panel = PanelOn(display);
    const auto shot = rdtest::ScreenPictureAtDisplay::Screenshot(display, file);
    if (!panel || !shot)
        return {};
    std::vector<int> buttons;
    for (int row = 0; row < 3; ++row)
        buttons.push_back(RowButtons(*shot, *panel, panel->y + firstRowY + row * kRowHeight));
    return buttons;
}

void HandsThePresentationOver(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    MeetingWindowsRun run;
    if (!run.Available())
        GTEST_SKIP() << "no X server for the test: " << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    std::vector<int> heights;
    ASSERT_NO_FATAL_FAILURE(HoldMeeting(run, heights));
    const auto logs = [&] { return run.Logs(); };
    const std::string& displayO = run.Display(MeetingWindowsRun::O);
    const std::string& displayP1 = run.Display(MeetingWindowsRun::P1);
    ProgramProcess& programO = run.Program(MeetingWindowsRun::O).Program();
    ProgramProcess& programP1 = run.Program(MeetingWindowsRun::P1).Program();
    const std::optional<rdtest::Box> panel = PanelOn(displayO);
    ASSERT_TRUE(panel) << logs();
    // A window of one colour stands on P1's screen, left of its panel.
    const rdtest::ScratchFolder shots;
    rdtest::XvfbScreen drawing(displayP1);
    ASSERT_TRUE(drawing.Connected());
    const std::optional<rdtest::Box> panelP1 = PanelOn(displayP1);
    ASSERT_TRUE(panelP1) << logs();
    drawing.ShowWindow(std::max(0, panelP1->x - int(kWidthOfP1) - 40), 40, kWidthOfP1, kHeightOfP1, 0, kColourOfP1);
    // O presents and organizes: the rows of P1 and P2 carry their control and microphone buttons,
    // O's own its microphone's; the others' rows carry none.
    const std::string& displayP2 = run.Display(MeetingWindowsRun::P2);
    const std::vector<int> organizerPresents{1, 2, 2}, nonePresents{0, 0, 0};
    EXPECT_EQ(ButtonsOfRows(displayO, shots.Path() / "o-rows.ppm", kFirstRowY), organizerPresents);
    EXPECT_EQ(ButtonsOfRows(displayP1, shots.Path() / "p1-rows.ppm", kFirstRowYOfParticipant), nonePresents);
    EXPECT_EQ(ButtonsOfRows(displayP2, shots.Path() / "p2-rows.ppm", kFirstRowYOfParticipant), nonePresents);

    // O hands the presentation to P1 from P1's row, the second: the meeting's record of P1 lets
    // the row offer it. O waits in a box for P1's word.
    Click(displayO, panel->x + kRowMenuX, panel->y + kFirstRowY + kRowHeight);
    for (int entry = 0; entry < kMakePresenterEntry; ++entry)
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Down"}, displayO), 0);
    EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.2", "key", "Return"}, displayO), 0);
    const std::string nominee = std::to_string(programP1.ComputerId());
    ASSERT_TRUE(programO.WaitForLog("DC: Initiate(presenter) presenter handover to \"[" + nominee)) << logs();
    const std::size_t offered = *programO.FindInLog("DC: Initiate(presenter) presenter handover to");
    EXPECT_TRUE(WindowShown(displayO, L"IDS_PRESENTER_HANDOVER")) << logs();

    // P1 is asked, by O's name, and takes the presentation over: its yes reaches O's session long
    // before the question's time-out would have declined.
    const std::optional<rdtest::Box> question = WindowShown(displayP1, L"IDS_REQUEST_TO_BECOME_PRESENTER");
    ASSERT_TRUE(question) << logs();
    ASSERT_TRUE(programP1.WaitForLog("DC: Received ask confirmation for presenter handover in meeting")) << logs();
    const std::size_t askedAt = *programP1.FindInLog("DC: Received ask confirmation for presenter handover in meeting");
    const auto asked = std::chrono::steady_clock::now();
    Click(displayP1, question->x + question->width - kAllowFromRight, question->y + question->height - 23);
    ASSERT_TRUE(programO.WaitForLog("CServerThreadInfo: the partner answered the presenter hand-over")) << logs();
    // The yes moves the hosting of the meeting: P1's computer now hosts it, O's only takes part.
    EXPECT_TRUE(programP1.WaitForLog("ConnectionGuard: hosted meetings in sessions:", askedAt)) << logs();
    EXPECT_TRUE(programO.WaitForLog("ConnectionGuard: joined meetings in sessions:", offered)) << logs();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20)) << logs();
    EXPECT_FALSE(rdtest::WindowNamed(displayP1, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_REQUEST_TO_BECOME_PRESENTER"))))
        << logs();
    // O's box stops waiting.
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return !rdtest::WindowNamed(displayO, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_PRESENTER_HANDOVER"))); },
        ProgramProcess::kWaitLimit))
        << logs();

    // P1 presents: the window it opened shows in O's and P2's views of its screen.
    const auto shows = [&](MeetingWindowsRun::Side side, const char* name) {
        const auto shot =
            rdtest::ScreenPictureAtDisplay::Screenshot(run.Display(side), shots.Path() / (std::string(name) + ".ppm"));
        return shot ? PixelsNear(*shot, kColourOfP1) : 0;
    };
    for (const auto& viewer : {std::pair{MeetingWindowsRun::O, "o"}, std::pair{MeetingWindowsRun::P2, "p2"}}) {
        const auto [side, name] = viewer;
        std::size_t seen = 0;
        EXPECT_TRUE(rdtest::Eventually([&] { return (seen = shows(viewer.first, viewer.second)) >= kSeenOfP1; }, ProgramProcess::kWaitLimit))
            << name << " does not show P1's screen (" << seen << " pixels of its window); see " << shots.Path() << "\n"
            << logs();
        rdtest::KeepPicture(shots.Path() / (std::string(name) + ".ppm"));
    }
    // The rows show who presents now: O's have only the microphones left, P1's host panel lists
    // its session with the control buttons on the rows of O and P2, and P2's rows, whose viewer
    // neither presents nor organizes, stay as they were.
    const auto rowsBecome = [&](const std::string& display, const char* name, int firstRowY, std::vector<int> expected) {
        std::vector<int> buttons;
        const bool shown = rdtest::Eventually(
            [&] { return (buttons = ButtonsOfRows(display, shots.Path() / name, firstRowY)) == expected; },
            ProgramProcess::kWaitLimit);
        if (!shown)
            rdtest::KeepPicture(shots.Path() / name);
        return shown;
    };
    EXPECT_TRUE(rowsBecome(displayO, "o-rows-after.ppm", kFirstRowY, {1, 1, 1})) << logs();
    EXPECT_TRUE(rowsBecome(displayP1, "p1-rows-after.ppm", kFirstRowYOfParticipant, {1, 0, 1})) << logs();
    EXPECT_TRUE(rowsBecome(displayP2, "p2-rows-after.ppm", kFirstRowYOfParticipant, nonePresents)) << logs();
    // The viewers answer P1's frames to P1: O, who presented before, gets none of the answers,
    // and none of P1's frames waits out its answer's time.
    EXPECT_FALSE(programO.FindInLog("CClient: Unknown commandtype 3", offered)) << logs();
    EXPECT_FALSE(programP1.FindInLog("unanswered for", askedAt)) << logs();
    run.StopAll();
}

TEST(MeetingWindowsEndToEndTest, OAsksP1FromItsRowToTakeOverThePresentationAndP1Accepts)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HandsThePresentationOver(ns); });
}

TEST(MeetingWindowsEndToEndTest, OStartsAMeetingFromItsWindowAndTwoJoinByItsId)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HoldsTheMeeting(ns); });
}

TEST(MeetingWindowsEndToEndTest, ChatReachesTheParticipantsItIsFor)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { ChatsInTheMeeting(ns); });
}

} // namespace
} // namespace meetingwindowsendtoendtest

#endif
