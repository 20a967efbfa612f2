// A join request reaches a program of the full edition signed in to account one, on an Xvfb of
// its own, online through the fake router: the fake master's account server forwards it in the
// name of account two, a contact of account one, while the request itself claims another name
// and picture. The box a person sees names the contact as account one's list names it, never the
// request's own words; left unanswered, it ends at its count-down and the refusal goes back to the
// server for the asker. A request meant for another account shows nothing. The organizer of a
// meeting asks a contact into it from the contacts list: the contact's acceptance joins the meeting,
// and the organizer sees the waiting notice, the refusal, its own withdrawal and the time-out.
// SIGTERM ends the run in order.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MeetingWindows.h"
#include "app/RoutedPrograms.h"
#include "core/MeetingVersion.h"
#include "support/FakeAccountServer.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace joinrequestendtoendtest {
namespace {

namespace fs = std::filesystem;
using namespace rdtest::accountwindows;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

// Account one's name for its contact, account two.
constexpr const char* kContactTwo = "Two";
constexpr const char* kLyingName = "Mallory the Administrator";
// The asker's client, which the server holds no session of.
constexpr uint32_t kAskerClient = 300000901;
constexpr uint32_t kTimeoutSeconds = 20;

using MainWindow = rdgui::QtMainWindowView;
constexpr const char* kMainTitle = MainWindow::kTitle;

FakeAccountServer::Push JoinPush(uint32_t requestId, uint32_t receiver)
{
    FakeAccountServer::JoinPush join;
    join.request.requestId = requestId;
    join.request.kind = rdgui::JoinRequest::kKindMeeting;
    join.request.loginName = L"admin@example.test";
    join.request.displayName = rdhelper::Utf8ToWString(kLyingName);
    join.request.accountId = kOneId;
    join.request.pictureUrl = "https://forged.example.test/admin.png";
    join.request.meetingNumber = 40000001;
    join.request.askerId = kAskerClient;
    join.request.compatibility = rdhelper::kOwnMeetingVersionFlags;
    join.request.timeoutSeconds = kTimeoutSeconds;
    join.request.receiverAccountId = receiver;
    join.senderAccountId = kTwoId;
    join.senderClient = kAskerClient;
    FakeAccountServer::Push push;
    push.type = FakeAccountServer::kTypePartnerPacket;
    push.join = join;
    return push;
}

std::vector<FakeAccountServer::Account> MakeBook()
{
    FakeAccountServer::Account one = MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId,
                                                 rdhelper::Utf8ToWString(kContactTwo));
    // One SIGHUP each: the request in account two's name, then one meant for account two.
    one.pushes.push_back(JoinPush(21, 0));
    one.pushes.push_back(JoinPush(22, kTwoId));
    FakeAccountServer::Account two = MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One");
    return {one, two};
}

// The text of the box with the title; empty while there is none.
std::string BoxText(const std::string& display, const std::string& title, const fs::path& scratch)
{
    return CopiedBoxText(display, "xdotool search --onlyvisible --name '^" + title + "$' | head -1", scratch);
}

// Whether a window of the title is shown.
bool Shown(const std::string& display, const std::string& title)
{
    return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, display) == 0;
}

// The person right-clicks the contact in the first group's first row of the contacts list and
// takes the entry above Chat.
void AskFromTheContactsList(const std::string& display)
{
    const Window::Point contactRow = Window::RowPoint(1);
    Focus(display, Window::kTitle);
    Run(display, {{"search", "--onlyvisible", "--name", std::string("^") + Window::kTitle + "$", "mousemove", "--window",
                   "%1", "--sync", std::to_string(contactRow.x), std::to_string(contactRow.y), "click", "3"},
                  {"sleep", "0.3", "key", "Up", "key", "Up", "key", "Return"}});
}

// A click at the point of the titled window that lies so far left of its right edge and so far
// above its bottom edge (negative: right of its left and below its top edge); false when no
// such window shows.
bool ClickInto(const std::string& display, const std::string& title, int x, int y)
{
    const auto at = [](int value, const char* extent) {
        return value >= 0 ? "$((" + std::string(extent) + " - " + std::to_string(value) + "))" : std::to_string(-value);
    };
    const std::string click = "w=$(xdotool search --onlyvisible --name '^" + title + "$' | head -1); [ -n \"$w\" ] && " +
                              "eval $(xdotool getwindowgeometry --shell $w) && xdotool mousemove --window $w " +
                              at(x, "WIDTH") + " " + at(y, "HEIGHT") + " click 1";
    return rdtest::RunOnDisplay({"sh", "-c", click}, display) == 0;
}

// The box's text once it can be copied and holds `part`; what was copied last otherwise.
std::string BoxTextHolding(const std::string& display, const std::string& title, const fs::path& scratch,
                           const std::string& part)
{
    std::string text;
    rdtest::Eventually(
        [&] {
            text = BoxText(display, title, scratch);
            return text.find(part) != std::string::npos;
        },
        ProgramProcess::kWaitLimit);
    return text;
}

// SIGTERM to a program: it ends cleanly, having shut down once, its shutdown its last line.
void StopInOrder(SessionProgram& program)
{
    program.StopAndExpectCleanExits();
    const std::vector<std::string> own = rdtest::OwnLines(program.Program());
    EXPECT_EQ(std::count_if(own.begin(), own.end(),
                            [](const std::string& line) { return line.find("ShutDownOnce") != std::string::npos; }),
              1)
        << program.Log();
    rdtest::ExpectLastLine(program.Program(), "rondelmark: shutting down", program.Log());
}

// The person presses the question box's join button, at the right end of its box.
bool Accept(const std::string& display, const std::string& title) { return ClickInto(display, title, 24, 18); }

void JoinRequestThroughTheServers(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer display{"1024x768x24"};
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    const rdtest::ScratchFolder scratch;
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(MakeBook());
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), SessionProgram::User());
    const std::string& a = display.Name();

    std::vector<std::string> arguments =
        SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", onePassword.Path().string()});
    arguments.insert(arguments.end(), {"-Module", "Full"});
    SessionProgram program(arguments, nullptr, a, true, false, {});
    ASSERT_TRUE(rdtest::RoutedOnline(program)) << program.Program().Output() << program.Log();
    ASSERT_TRUE(Says(program.Program(), std::string("rondelmark: account: logged in as ") + kOneName))
        << program.Program().Output() << FileText(requests);
    ASSERT_TRUE(WindowShown(a, Window::kTitle)) << program.Log();

    // The server forwards the request in account two's name.
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    ASSERT_TRUE(program.Program().WaitForLog("::ReceivedCmdBuddy(): CC=3 CT=58")) << program.Log();
    // Its title names the contact; neither the title nor the text holds the request's own words.
    const std::string title = "Meeting request from " + std::string(kContactTwo);
    ASSERT_TRUE(rdtest::Eventually([&] { return Shown(a, title); }, ProgramProcess::kWaitLimit)) << program.Log();
    EXPECT_FALSE(Shown(a, std::string("Meeting request from ") + kLyingName));
    const std::string box = BoxTextHolding(a, title, scratch.Path(), "asks you to join a meeting");
    EXPECT_NE(box.find(std::string(kContactTwo) + " (" + kContactTwo + ") asks you to join a meeting"), std::string::npos)
        << box;
    EXPECT_EQ(box.find(kLyingName), std::string::npos) << box;
    EXPECT_EQ(box.find("admin@"), std::string::npos) << box;

    // Nobody answers: at its count-down the box declines, and the refusal goes to the server for
    // the asker's client, which it cannot reach.
    EXPECT_TRUE(program.Program().WaitForLog("Answered messagebox with No for meetingID 40000001")) << program.Log();
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return Count(FileText(requests), "account request type=31 ") == 1 &&
                     Count(FileText(requests), " outcome=join undelivered\n") == 1; },
        ProgramProcess::kWaitLimit))
        << FileText(requests);
    EXPECT_TRUE(rdtest::Eventually([&] { return !Shown(a, title); }, ProgramProcess::kWaitLimit));

    // A request meant for account two shows nothing here.
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    EXPECT_TRUE(program.Program().WaitForLog(
        "ShowJoinRequestMsgBox: Join request was not displayed because the receiver was not verified."))
        << program.Log();
    EXPECT_FALSE(Shown(a, title));

    StopInOrder(program);
}

// B, signed in to account two, asks account one's program from its contacts list; B's service
// seals each request for A's key, A's service opens it, and A's box names account two as A's list
// names it. B hears A's acceptance and A's refusal at the count-down; with A gone, B's own wait
// ends in its time-out box.
void AskedFromTheContactsList(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer displayA{"1024x768x24"};
    rdtest::XvfbServer displayB{"1024x768x24"};
    if (!displayA.Available() || !displayB.Available())
        GTEST_SKIP() << displayA.Problem() << displayB.Problem();
    const rdtest::ScratchFolder scratch;
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::vector<FakeAccountServer::Account> book = MakeBook();
    book[0].pushes.clear();
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(book);
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string()});
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), user);
    const rdtest::SessionPasswordFile twoPassword(Utf8(kTwoPassword), user);
    const std::string& a = displayA.Name();
    const std::string& b = displayB.Name();

    std::vector<std::string> argumentsA =
        SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", onePassword.Path().string()});
    argumentsA.insert(argumentsA.end(), {"-Module", "Full"});
    SessionProgram programA(argumentsA, nullptr, a, true, false, {});
    ASSERT_TRUE(rdtest::RoutedOnline(programA)) << programA.Program().Output() << programA.Log();
    ASSERT_TRUE(Says(programA.Program(), std::string("rondelmark: account: logged in as ") + kOneName))
        << programA.Program().Output() << FileText(requests);
    std::vector<std::string> argumentsB =
        SignInArguments(peers, "5941", kTwoName, {"-AccountPasswordFile", twoPassword.Path().string()});
    argumentsB.insert(argumentsB.end(), {"-Module", "Full", "-MsgBoxDefaultTimeout", std::to_string(kTimeoutSeconds)});
    SessionProgram programB(argumentsB, nullptr, b, true, false, {});
    ASSERT_TRUE(rdtest::RoutedOnline(programB)) << programB.Program().Output() << programB.Log();
    ASSERT_TRUE(Says(programB.Program(), std::string("rondelmark: account: logged in as ") + kTwoName))
        << programB.Program().Output() << FileText(requests);
    ASSERT_TRUE(WindowShown(b, Window::kTitle)) << programB.Log();

    // From B's list: a right click on account one's contact, the entry above Chat.
    const auto ask = [&] { AskFromTheContactsList(b); };
    const std::string title = "Meeting request from " + std::string(kContactTwo);

    // The first A accepts with the button at the right end of its box.
    ask();
    ASSERT_TRUE(rdtest::Eventually([&] { return Shown(a, title); }, ProgramProcess::kWaitLimit))
        << programB.Log() << programA.Log() << FileText(requests);
    const std::string box = BoxTextHolding(a, title, scratch.Path(), "asks you to join a meeting");
    EXPECT_NE(box.find(std::string(kContactTwo) + " (" + kContactTwo + ") asks you to join a meeting"), std::string::npos)
        << box;
    // It went through the server sealed: A's service opened it for the box to read.
    EXPECT_EQ(Count(FileText(requests), " outcome=join relayed\n"), 1u) << FileText(requests);
    ASSERT_TRUE(Accept(a, title));
    EXPECT_TRUE(programA.Program().WaitForLog("Answered messagebox with Yes")) << programA.Log();
    EXPECT_TRUE(programB.Program().WaitForLog("ReceivedPelloquinAnswer(): Received answer 1 from partner"))
        << programB.Log() << FileText(requests);
    EXPECT_TRUE(rdtest::Eventually([&] { return !Shown(a, title); }, ProgramProcess::kWaitLimit));

    // The second nobody answers: A's box declines at its count-down and B hears the refusal.
    ask();
    ASSERT_TRUE(rdtest::Eventually([&] { return Shown(a, title); }, ProgramProcess::kWaitLimit)) << programA.Log();
    EXPECT_TRUE(programA.Program().WaitForLog("Answered messagebox with No")) << programA.Log();
    EXPECT_TRUE(programB.Program().WaitForLog("ReceivedPelloquinAnswer(): Received answer 2 from partner"))
        << programB.Log() << FileText(requests);

    // The third finds A gone before it answers: B's wait ends eight seconds after A's count-down
    // would have, in a box of its own.
    ask();
    ASSERT_TRUE(rdtest::Eventually([&] { return Shown(a, title); }, ProgramProcess::kWaitLimit)) << programA.Log();
    StopInOrder(programA);
    const std::string timedOut = "Meeting request from One";
    EXPECT_TRUE(rdtest::Eventually([&] { return Shown(b, timedOut); },
                                   std::chrono::seconds(kTimeoutSeconds + 8) + ProgramProcess::kWaitLimit))
        << programB.Log();
    EXPECT_NE(BoxTextHolding(b, timedOut, scratch.Path(), "Your partner did not answer in time.")
                  .find("Your partner did not answer in time."),
              std::string::npos);

    // A request still waiting when B ends goes with it, its timer too.
    ask();
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(FileText(requests), "account request type=71 ") == 4; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);

    StopInOrder(programB);
}

// Account three: a contact of account two, as "Three".
constexpr uint32_t kThreeId = 4713;
constexpr const char* kThreeName = "three@example.test";
// The asking program's notice of a request is named after the partner, its buttons in a column at
// its right: close at the top, withdraw below it (from the right edge, from the top edge).
constexpr int kNoticeButtonX = 8 + 24 / 2;
constexpr int kNoticeCloseY = -(8 + 24 / 2);
constexpr int kNoticeWithdrawY = -(8 + 24 + 6 + 24 / 2);

// O, signed in to account one, hosts a meeting that P1 joins by its number, and asks account two's
// B into it from O's contacts list. B's box names account one as B's list names it; B accepts and
// joins: O lets it in and O's session list gains B's row, while O's waiting notice goes. B refuses
// the second request and O's notice tells so; O withdraws the third from its notice and B's box
// goes; the fourth B leaves unanswered, gone before its count-down, and O's wait ends in its
// time-out box. A request that claims account one's name but comes from account three shows at B
// as account three.
void AskedIntoTheMeeting(rdtest::NetworkNamespace& ns)
{
    using rdtest::MeetingWindowsRun;
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const rdtest::ScratchFolder scratch;
    FakeAccountServer::Account one =
        MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, rdhelper::Utf8ToWString(kContactTwo));
    FakeAccountServer::Account two = MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One");
    rdgui::tBuddyRecord three = two.buddies[0];
    three.BuddyId = 22;
    three.AccountId = kThreeId;
    three.BuddyAlias = L"Three";
    two.buddies.push_back(three);
    FakeAccountServer::Push forged = JoinPush(61, kTwoId);
    forged.join->request.loginName = rdhelper::Utf8ToWString(kOneName);
    forged.join->request.displayName = L"One";
    forged.join->senderAccountId = kThreeId;
    two.pushes.push_back(forged);
    const std::vector<FakeAccountServer::Account> book = {
        one, two, MakeAccount(kThreeId, kThreeName, L"third account's password", 3, L"Crew", 31, kTwoId, L"Two")};
    const fs::path bookFile = scratch.Path() / "accounts.json";
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(book);
    const fs::path requests = scratch.Path() / "requests";
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), user);
    const rdtest::SessionPasswordFile twoPassword(Utf8(kTwoPassword), user);

    MeetingWindowsRun::Options options;
    options.master = {"--accounts", bookFile.string(), "--request-log", requests.string()};
    options.password.clear();
    // O's requests ask for the shortest count-down; its notices stay until they are replaced or go.
    options.own[MeetingWindowsRun::O] = SignedInArguments(kOneName, onePassword.Path());
    options.own[MeetingWindowsRun::O].insert(options.own[MeetingWindowsRun::O].end(),
                                             {"-MsgBoxDefaultTimeout", "10", "-BuddyNotificationTimeout", "0"});
    options.own[MeetingWindowsRun::P2] = SignedInArguments(kTwoName, twoPassword.Path());
    MeetingWindowsRun run(options);
    if (!run.Available())
        GTEST_SKIP() << run.Problem();
    ASSERT_NO_FATAL_FAILURE(run.StartAll());
    const auto logs = [&] { return run.Logs() + "\nrequests:\n" + FileText(requests); };
    ProgramProcess& programO = run.Program(MeetingWindowsRun::O).Program();
    ProgramProcess& programB = run.Program(MeetingWindowsRun::P2).Program();
    ASSERT_TRUE(Says(programO, std::string("rondelmark: account: logged in as ") + kOneName)) << logs();
    ASSERT_TRUE(Says(programB, std::string("rondelmark: account: logged in as ") + kTwoName)) << logs();
    const std::string& o = run.Display(MeetingWindowsRun::O);
    const std::string& b = run.Display(MeetingWindowsRun::P2);
    ASSERT_TRUE(WindowShown(o, Window::kTitle)) << logs();

    // The server forwards the lying request in account three's name: B's box names account three
    // as B's list does, never account one.
    ASSERT_TRUE(run.Peers().master.Signal(SIGHUP));
    const std::string forgedTitle = "Meeting request from Three";
    ASSERT_TRUE(rdtest::Eventually([&] { return Shown(b, forgedTitle); }, ProgramProcess::kWaitLimit)) << logs();
    const std::string forgedBox = BoxTextHolding(b, forgedTitle, scratch.Path(), "asks you to join a meeting");
    EXPECT_NE(forgedBox.find("Three (Three) asks you to join a meeting"), std::string::npos) << forgedBox;
    EXPECT_EQ(forgedBox.find(kOneName), std::string::npos) << forgedBox;
    EXPECT_FALSE(Shown(b, "Meeting request from One"));
    Focus(b, forgedTitle);
    Run(b, {{"key", "Escape"}});
    EXPECT_TRUE(rdtest::Eventually([&] { return !Shown(b, forgedTitle); }, ProgramProcess::kWaitLimit)) << logs();

    const std::string meeting = run.HostMeeting();
    ASSERT_FALSE(meeting.empty()) << logs();
    std::vector<int> heights = {run.PanelHeightAfter(0)};
    ASSERT_GT(heights.back(), 0) << logs();
    ASSERT_NO_FATAL_FAILURE(run.Join(MeetingWindowsRun::P1, meeting));
    ASSERT_TRUE(run.Program(MeetingWindowsRun::P1).Program().WaitForLog("CLoginClient: in the meeting " + meeting))
        << logs();
    heights.push_back(run.PanelHeightAfter(heights.back()));
    ASSERT_GT(heights.back(), heights[0]) << logs();

    const std::string question = "Meeting request from One";
    const std::string notice = kContactTwo;
    const auto ask = [&] {
        AskFromTheContactsList(o);
        ASSERT_TRUE(rdtest::Eventually([&] { return Shown(b, question); }, ProgramProcess::kWaitLimit)) << logs();
        EXPECT_TRUE(WindowShown(o, notice)) << logs();
    };

    // The first B accepts: B joins the meeting, O lets it in, and O's list gains B's row.
    ASSERT_NO_FATAL_FAILURE(ask());
    const std::string box = BoxTextHolding(b, question, scratch.Path(), "asks you to join a meeting");
    EXPECT_NE(box.find("One (One) asks you to join a meeting"), std::string::npos) << box;
    ASSERT_TRUE(Accept(b, question));
    ASSERT_TRUE(programB.WaitForLog("PelloquinParticipantRequest: joining the meeting " + meeting)) << logs();
    ASSERT_TRUE(programB.WaitForLog("CLoginClient: in the meeting " + meeting)) << logs();
    EXPECT_TRUE(programO.WaitForLog("CLoginServer: meeting participant " + std::to_string(programB.ComputerId()) +
                                    " let in"))
        << logs();
    heights.push_back(run.PanelHeightAfter(heights.back()));
    EXPECT_EQ(heights[2] - heights[1], heights[1] - heights[0]) << logs();
    EXPECT_TRUE(WindowGone(o, notice)) << logs();

    // The second B refuses: O's notice tells so, until O closes it.
    ASSERT_NO_FATAL_FAILURE(ask());
    Focus(b, question);
    Run(b, {{"key", "Escape"}});
    EXPECT_TRUE(programO.WaitForLog("ReceivedPelloquinAnswer(): Received answer 2 from partner")) << logs();
    EXPECT_TRUE(WindowShown(o, notice)) << logs();
    EXPECT_TRUE(ClickInto(o, notice, kNoticeButtonX, kNoticeCloseY));
    EXPECT_TRUE(WindowGone(o, notice)) << logs();

    // The third O withdraws from its waiting notice: B's box goes, unanswered.
    ASSERT_NO_FATAL_FAILURE(ask());
    EXPECT_TRUE(ClickInto(o, notice, kNoticeButtonX, kNoticeWithdrawY));
    EXPECT_TRUE(rdtest::Eventually([&] { return !Shown(b, question); }, ProgramProcess::kWaitLimit)) << logs();
    EXPECT_TRUE(WindowGone(o, notice)) << logs();
    EXPECT_EQ(Count(FileText(programB.LogFile()), "Answered messagebox with"), 3u) << logs();

    // The fourth finds B gone before its count-down: O's wait ends eight seconds after it would
    // have, in its time-out box, and its waiting notice goes.
    ASSERT_NO_FATAL_FAILURE(ask());
    run.Stop(MeetingWindowsRun::P2);
    const std::string timedOut = "Meeting request from " + std::string(kContactTwo);
    EXPECT_TRUE(rdtest::Eventually([&] { return Shown(o, timedOut); }, std::chrono::seconds(10 + 8) +
                                                                           ProgramProcess::kWaitLimit))
        << logs();
    EXPECT_NE(BoxTextHolding(o, timedOut, scratch.Path(), "Your partner did not answer in time.")
                  .find("Your partner did not answer in time."),
              std::string::npos);
    EXPECT_TRUE(WindowGone(o, notice)) << logs();

    run.StopAll();
}

TEST(JoinRequestEndToEndTest, TheBoxNamesTheAccountTheServerVouchesFor)
{
    rdtest::RunInOwnNetworkNamespace(JoinRequestThroughTheServers);
}

TEST(JoinRequestEndToEndTest, AContactAskedFromTheContactsListAcceptsRefusesOrLeavesTheAskerToItsTimeOut)
{
    rdtest::RunInOwnNetworkNamespace(AskedFromTheContactsList);
}

TEST(JoinRequestEndToEndTest, AContactAskedIntoTheMeetingJoinsRefusesIsWithdrawnOrLeavesTheOrganizerToItsTimeOut)
{
    rdtest::RunInOwnNetworkNamespace(AskedIntoTheMeeting);
}

} // namespace
} // namespace joinrequestendtoendtest

#endif
