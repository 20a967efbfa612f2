// A join request reaches a program of the full edition signed in to account one, on an Xvfb of
// its own, online through the fake router: the fake master's account server forwards it in the
// name of account two, a contact of account one, while the request itself claims another name
// and picture. The box a person sees names the contact as account one's list names it, never the
// request's own words; left unanswered, it ends at its count-down and the refusal goes back to the
// server for the asker. A request meant for another account shows nothing. SIGTERM ends the run
// in order.
#include "app/AccountWindowsAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "core/MeetingVersion.h"
#include "support/FakeAccountServer.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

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
    const std::string box = BoxText(a, title, scratch.Path());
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

    program.StopAndExpectCleanExits();
    EXPECT_NE(program.Log().find("ShutDownOnce"), std::string::npos);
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
    const auto ask = [&] {
        const Window::Point contactRow = Window::RowPoint(1);
        Focus(b, Window::kTitle);
        Run(b, {{"search", "--onlyvisible", "--name", std::string("^") + Window::kTitle + "$", "mousemove", "--window",
                 "%1", "--sync", std::to_string(contactRow.x), std::to_string(contactRow.y), "click", "3"},
                {"sleep", "0.3", "key", "Up", "key", "Up", "key", "Return"}});
    };
    const std::string title = "Meeting request from " + std::string(kContactTwo);

    // The first A accepts with the button at the right end of its box.
    ask();
    ASSERT_TRUE(rdtest::Eventually([&] { return Shown(a, title); }, ProgramProcess::kWaitLimit))
        << programB.Log() << programA.Log() << FileText(requests);
    const std::string box = BoxText(a, title, scratch.Path());
    EXPECT_NE(box.find(std::string(kContactTwo) + " (" + kContactTwo + ") asks you to join a meeting"), std::string::npos)
        << box;
    // It went through the server sealed: A's service opened it for the box to read.
    EXPECT_EQ(Count(FileText(requests), " outcome=join relayed\n"), 1u) << FileText(requests);
    const std::string join = "w=$(xdotool search --onlyvisible --name '^" + title + "$' | head -1); [ -n \"$w\" ] && " +
                             "eval $(xdotool getwindowgeometry --shell $w) && xdotool mousemove --window $w " +
                             "$((WIDTH - 24)) $((HEIGHT - 18)) click 1";
    ASSERT_EQ(rdtest::RunOnDisplay({"sh", "-c", join}, a), 0);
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
    programA.StopAndExpectCleanExits();
    const std::string timedOut = "Meeting request from One";
    EXPECT_TRUE(rdtest::Eventually([&] { return Shown(b, timedOut); },
                                   std::chrono::seconds(kTimeoutSeconds + 8) + ProgramProcess::kWaitLimit))
        << programB.Log();
    EXPECT_NE(BoxText(b, timedOut, scratch.Path()).find("Your partner did not answer in time."), std::string::npos);

    // A request still waiting when B ends goes with it, its timer too.
    ask();
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(FileText(requests), "account request type=71 ") == 4; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);

    programB.StopAndExpectCleanExits();
}

TEST(JoinRequestEndToEndTest, TheBoxNamesTheAccountTheServerVouchesFor)
{
    rdtest::RunInOwnNetworkNamespace(JoinRequestThroughTheServers);
}

TEST(JoinRequestEndToEndTest, AContactAskedFromTheContactsListAcceptsRefusesOrLeavesTheAskerToItsTimeOut)
{
    rdtest::RunInOwnNetworkNamespace(AskedFromTheContactsList);
}

} // namespace
} // namespace joinrequestendtoendtest

#endif
