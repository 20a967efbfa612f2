// Two programs of the full edition chat through the servers: each on an Xvfb of its own, online
// through the fake router, signed in to two accounts of the fake master's account server that
// hold each other as contacts (A with its password file, B through its sign-in and two-factor
// windows). From A's contacts window a person opens a chat with B's account and types "hello";
// B's chat view shows it under a header naming account one and the time of sending in B's own
// time zone; B's reply reaches A's view; the server relayed each command to one client. The
// server ends B's session: A's list shows the contact offline, and A's next message fails and
// prints nothing as delivered. This edition keeps no account
// settings: A started again without its password file finds no stored sign-in and stays signed
// out. No password, code, SRP verifier or login token appears in any output or log; SIGTERM ends
// every run in order.
#include "app/AccountWindowsAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/FakeAccountServer.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace chatendtoendtest {
namespace {

namespace fs = std::filesystem;
using namespace rdtest::accountwindows;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

// Long enough that no number of a log is taken for it.
constexpr uint32_t kTwoCode = 583920174;
constexpr uint32_t kIdOfB = 300000811;
constexpr uint32_t kIcOfB = 55667821;
// Each account's contact of the other, under the name its owner gave it, and B's computer in A's
// list.
constexpr const char* kContactTwo = "Two";
constexpr const char* kContactOne = "One";
constexpr const char* kComputerOfTwo = "Two's desk";
// A in UTC, B half an hour off any whole-hour zone: B's header shows a time A's clock never reads.
constexpr const char* kZoneOfA = "TZ=UTC0";
constexpr const char* kZoneOfB = "TZ=RDB-5:30";
constexpr int kOffsetOfBMinutes = 5 * 60 + 30;

using MainWindow = rdgui::QtMainWindowView;
constexpr const char* kMainTitle = MainWindow::kTitle;
// The full edition's window with the chat below its status line: the layout's margins, and
// points in the chat's history and in its input line, from the window's bottom left.
constexpr int kMargin = 12;
constexpr int kHistoryX = 16 + 40, kHistoryFromBottom = kMargin + MainWindow::kChatHeight - 20;
constexpr int kInputX = 16 + 60, kInputFromBottom = kMargin + 12;

std::vector<FakeAccountServer::Account> MakeBook()
{
    FakeAccountServer::Account one = MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId,
                                                 rdhelper::Utf8ToWString(kContactTwo));
    rdgui::tBuddyRecord computer;
    computer.BuddyId = 12;
    computer.GroupId = 1;
    computer.HalvornId = kIdOfB;
    computer.BuddyAlias = rdhelper::Utf8ToWString(kComputerOfTwo);
    computer.EncryptedWithGroupKey = true;
    one.buddies.push_back(computer);
    // Each SIGHUP sends one push of each signed-in account: A's list stays as it is while the
    // server ends B's session.
    FakeAccountServer::Push nothing;
    nothing.type = FakeAccountServer::kTypeNothing;
    one.pushes.push_back(nothing);
    FakeAccountServer::Account two = MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId,
                                                 rdhelper::Utf8ToWString(kContactOne));
    two.tfaCode = kTwoCode;
    FakeAccountServer::Push ended;
    ended.type = FakeAccountServer::kTypeSessionEnded;
    two.pushes.push_back(ended);
    return {one, two};
}

// A shell line run on the display with the main window's geometry as WINDOW, WIDTH and HEIGHT.
bool AtMainWindow(const std::string& display, const std::string& then)
{
    const std::string find = "eval $(xdotool search --onlyvisible --name '^" + std::string(kMainTitle) +
                             "$' | while read w; do xdotool getwindowgeometry --shell $w | grep -q '^WIDTH=" +
                             std::to_string(MainWindow::kWidth) +
                             "$' && { xdotool getwindowgeometry --shell $w; break; }; done) && [ -n \"$WINDOW\" ] && ";
    return rdtest::RunOnDisplay({"sh", "-c", find + then}, display) == 0;
}

// Once the window has grown by the chat below its status line.
bool ChatShown(const std::string& display)
{
    const int height = MainWindow::kHeightFull + MainWindow::kChatHeight;
    return rdtest::Eventually(
        [&] { return AtMainWindow(display, "[ $HEIGHT -ge " + std::to_string(height) + " ]"); },
        ProgramProcess::kWaitLimit);
}

// Without a sync on the move: one to where the pointer already stands would wait for a motion
// that never comes. The click still follows the move, in the X server's order.
void ClickIntoChat(const std::string& display, int x, int fromBottom)
{
    ASSERT_TRUE(AtMainWindow(display, "xdotool windowfocus --sync $WINDOW mousemove --window $WINDOW " +
                                          std::to_string(x) + " $((HEIGHT-" + std::to_string(fromBottom) +
                                          ")) click 1"));
}

// A person types the text into the chat's input line and presses Return.
void Say(const std::string& display, const std::string& text)
{
    ASSERT_NO_FATAL_FAILURE(ClickIntoChat(display, kInputX, kInputFromBottom));
    Run(display, {{"type", "--delay", "20", text}, {"key", "Return"}});
}

// The text of the message box a person sees beside the main window (another window of the
// program's title); empty while there is none.
std::string BoxText(const std::string& display, const fs::path& scratch)
{
    return CopiedBoxText(display,
                         "xdotool search --onlyvisible --name '^" + std::string(kMainTitle) +
                             "$' | while read w; do xdotool getwindowgeometry --shell $w | grep -q '^WIDTH=" +
                             std::to_string(MainWindow::kWidth) + "$' || { echo $w; break; }; done",
                         scratch);
}

// The chat's history as a person copies it: a click into it, Ctrl+A, Ctrl+C.
std::string History(const std::string& display, const fs::path& scratch)
{
    ClickIntoChat(display, kHistoryX, kHistoryFromBottom);
    Run(display, {{"key", "ctrl+a"}, {"key", "ctrl+c"}});
    return SelectionText(display, scratch, true);
}

bool HistoryShows(const std::string& display, const fs::path& scratch, const std::regex& pattern, std::string& seen)
{
    return rdtest::Eventually(
        [&] {
            seen = History(display, scratch);
            return std::regex_search(seen, pattern);
        },
        ProgramProcess::kWaitLimit);
}

// The local "HH:MM" of B for a UTC moment.
std::string ClockOfB(std::time_t utc)
{
    const std::time_t shifted = utc + kOffsetOfBMinutes * 60;
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &parts);
    return text;
}

// A header of the chat: the name, then the time, with the date or without.
std::string HeaderPattern(const std::string& name, const std::vector<std::string>& clocks)
{
    std::string times;
    for (const std::string& clock : clocks)
        times += (times.empty() ? "" : "|") + clock;
    return Localized("IDS_BUDDY_CHAT_MESSAGE_HEADER_TEMPLATE") == "%1% (%2%)"
               ? name + " \\(([0-9]{4}-[0-9]{2}-[0-9]{2} )?(" + times + ")\\)"
               : name + ".*(" + times + ")";
}

std::size_t RequestLines(const fs::path& requests, const std::string& text)
{
    return Count(FileText(requests), text);
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

void ChatThroughTheServers(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer displayA{"1024x768x24"};
    rdtest::XvfbServer displayB{"1024x768x24"};
    if (!displayA.Available() || !displayB.Available())
        GTEST_SKIP() << displayA.Problem() << displayB.Problem();
    const rdtest::ScratchFolder scratch;
    const fs::path pictures = scratch.Path() / "pictures";
    fs::create_directories(pictures);
    const fs::path bookFile = scratch.Path() / "accounts.json";
    const std::vector<FakeAccountServer::Account> book = MakeBook();
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(book);
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string(), "--machine",
                                   std::to_string(kIdOfB) + ":" + std::to_string(kIcOfB)});
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), user);
    const std::string& a = displayA.Name();
    const std::string& b = displayB.Name();
    const std::string two = kContactTwo;
    const std::string one = kContactOne;

    // A signs in to account one with its password file; B starts signed out, with an ID the
    // master knows, in another time zone.
    std::vector<std::string> argumentsA =
        SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", onePassword.Path().string()});
    argumentsA.insert(argumentsA.end(), {"-Module", "Full"});
    SessionProgram programA(argumentsA, nullptr, a, true, false, {kZoneOfA});
    ASSERT_TRUE(rdtest::RoutedOnline(programA)) << programA.Program().Output() << programA.Log();
    ASSERT_TRUE(Says(programA.Program(), std::string("rondelmark: account: logged in as ") + kOneName))
        << programA.Program().Output() << FileText(requests);
    ASSERT_TRUE(WindowShown(a, Window::kTitle)) << programA.Log();
    std::vector<std::string> argumentsB = SignInArguments(peers, "5941", nullptr, {});
    argumentsB.insert(argumentsB.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdOfB), "-ClientIC",
                                         std::to_string(kIcOfB)});
    SessionProgram programB(argumentsB, nullptr, b, true, false, {kZoneOfB});
    // Online with the ID it was given (the log names it only as the one it runs with).
    ASSERT_TRUE(programB.Program().WaitForLog("KeepAlive-Connection initialized with ID"))
        << programB.Program().Output() << programB.Log();
    ASSERT_TRUE(Says(programB.Program(), "rondelmark: this computer's ID is " + std::to_string(kIdOfB)))
        << programB.Program().Output();

    // B signs in through its windows, typing the password and the code; each list then shows
    // the other's contact online (B's computer signed in to account two).
    const std::size_t before = StatePushes(programA.Program());
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(b, kTwoName, Utf8(kTwoPassword)));
    ASSERT_NO_FATAL_FAILURE(AnswerTheCode(b, std::to_string(kTwoCode)));
    // Signed in through the windows, the program prints no account lines of its own.
    ASSERT_TRUE(rdtest::Eventually([&] { return RequestLines(requests, " outcome=login 6 authenticated\n") == 1; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);
    ASSERT_TRUE(WindowShown(b, Window::kTitle)) << programB.Log();
    ASSERT_TRUE(
        rdtest::Eventually([&] { return StatePushes(programA.Program()) > before; }, ProgramProcess::kWaitLimit))
        << programA.Log();
    // The computer's own entry is not the contact's machine: it stays offline.
    const std::string desk = std::string(kComputerOfTwo) + "=offline";
    std::size_t differing = 0;
    Run(a, {{"mousemove", "--sync", "1020", "760"}});
    EXPECT_TRUE(LooksLike(a, pictures, "online-a", {"--group", "Friends", "--contact", two + "=online", "--computer", desk},
                          ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << pictures;
    Run(b, {{"mousemove", "--sync", "1020", "760"}});
    EXPECT_TRUE(LooksLike(b, pictures, "online-b", {"--group", "Team", "--contact", one + "=online"},
                          ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // From A's list: a right click on B's contact, its last entry, Chat. A's main window shows
    // the chat, and the person types "hello" and Return.
    const Window::Point contactRow = Window::RowPoint(1);
    Focus(a, Window::kTitle);
    Run(a, {{"search", "--onlyvisible", "--name", std::string("^") + Window::kTitle + "$", "mousemove", "--window",
             "%1", "--sync", std::to_string(contactRow.x), std::to_string(contactRow.y), "click", "3"},
            {"sleep", "0.3", "key", "Up", "key", "Return"}});
    ASSERT_TRUE(ChatShown(a)) << programA.Log();
    const std::time_t sentFrom = std::time(nullptr);
    ASSERT_NO_FATAL_FAILURE(Say(a, "hello"));

    // B's chat shows it: a header naming account one with B's local time of sending, then the text.
    ASSERT_TRUE(ChatShown(b)) << programB.Log();
    std::string seen;
    const std::time_t sentBy = std::time(nullptr) + 1;
    EXPECT_TRUE(HistoryShows(b, scratch.Path(),
                             std::regex(HeaderPattern(one, {ClockOfB(sentFrom), ClockOfB(sentBy)}) + "\nhello$"), seen))
        << seen << "\n" << programB.Log();
    // A's own line, once the server took it.
    EXPECT_TRUE(HistoryShows(a, scratch.Path(), std::regex("\nhello$"), seen)) << seen;

    // B's reply reaches A's chat. B's chat window sends as its computer (no account data), so
    // A names the reply by the computer's entry in its list.
    ASSERT_NO_FATAL_FAILURE(Say(b, "hi there"));
    EXPECT_TRUE(HistoryShows(a, scratch.Path(),
                             std::regex("\nhello\n" + HeaderPattern(kComputerOfTwo, {"[0-9]{2}:[0-9]{2}"}) +
                                        "\nhi there$"),
                             seen))
        << seen << "\n" << programA.Log();
    EXPECT_TRUE(HistoryShows(b, scratch.Path(), std::regex("\nhello\n.*\nhi there$"), seen)) << seen;
    // Each chat command went to one client, once.
    EXPECT_TRUE(rdtest::Eventually([&] { return RequestLines(requests, " outcome=relayed 1\n") >= 2; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);
    const std::size_t chatRequests = RequestLines(requests, "account request type=31 ");
    EXPECT_EQ(RequestLines(requests, " outcome=relayed 1\n"), chatRequests) << FileText(requests);
    EXPECT_EQ(Count(History(b, scratch.Path()), "hello"), 1u);
    EXPECT_EQ(Count(History(a, scratch.Path()), "hi there"), 1u);

    // The server ends B's session: B hears so (type 99), A's list shows the contact offline.
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    EXPECT_TRUE(programB.Program().WaitForLog("::ReceivedCmdBuddy(): CC=3 CT=99")) << programB.Log();
    ASSERT_NO_FATAL_FAILURE(Unselect(a));
    EXPECT_TRUE(LooksLike(a, pictures, "offline", {"--group", "Friends", "--contact", two + "=offline", "--computer", desk},
                          ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // A's next message: the server delivers it to nobody, A's chat window hears the failure
    // through its send's answer, the chat prints nothing as delivered, and an error box shows.
    const std::size_t failures = Count(programA.Log(), "SendChatMessage failed with 1");
    ASSERT_NO_FATAL_FAILURE(Say(a, "still there"));
    EXPECT_TRUE(rdtest::Eventually([&] { return RequestLines(requests, " outcome=undelivered\n") == 1; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(programA.Log(), "SendChatMessage failed with 1") == failures + 1; },
                                   ProgramProcess::kWaitLimit));
    seen = History(a, scratch.Path());
    EXPECT_NE(seen.find("hi there"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("still there"), std::string::npos) << seen;
    // The box says so with the server's text.
    std::string box;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            box = BoxText(a, scratch.Path());
            return box.find(Utf8(GetLocalizedWString(L"IDS_BUDDY_CHAT_ERROR_MESSAGETOCLIENT")) +
                            Utf8(FakeAccountServer::kPartnerOfflineText)) != std::string::npos;
        },
        ProgramProcess::kWaitLimit))
        << box;

    // The tokens the server holds now, to look for in the logs.
    std::vector<std::string> secrets = {Utf8(kOnePassword), Utf8(kTwoPassword), std::to_string(kTwoCode)};
    for (const uint32_t id : {kOneId, kTwoId}) {
        const auto held = HeldAccount(peers, bookFile, id);
        ASSERT_TRUE(held);
        for (const FakeAccountServer::LoginToken& token : held->loginTokens)
            if (!token.secret.empty())
                secrets.push_back(Utf8(token.secret));
        if (!held->token.empty())
            secrets.push_back(Hex(held->token));
    }
    for (const FakeAccountServer::Account& account : book)
        secrets.push_back(Hex(account.srpVerifier));

    // Each run ends in order: the shut-down runs, and no chat event finds the processor gone.
    const auto stopInOrder = [](SessionProgram& program) {
        program.StopAndExpectCleanExits();
        const std::string log = program.Log();
        EXPECT_NE(log.find("ShutDownOnce"), std::string::npos);
        EXPECT_EQ(log.find("Instance null"), std::string::npos);
        return program.Program().Output() + log;
    };
    std::string logs = stopInOrder(programB) + stopInOrder(programA);

    // A again without its password file: this edition stored nothing, so it says so and stays
    // signed out; no sign-in reaches the server.
    const std::size_t logins = RequestLines(requests, "account request type=4 ");
    std::vector<std::string> againA = SignInArguments(peers, "5940", kOneName, {});
    againA.insert(againA.end(), {"-Module", "Full"});
    programA.StartAgain(againA);
    ASSERT_TRUE(rdtest::RoutedOnline(programA)) << programA.Program().Output();
    EXPECT_TRUE(Says(programA.Program(), std::string("rondelmark: no stored sign-in for ") + kOneName +
                                             "; -AccountPasswordFile F signs in with the password"))
        << programA.Program().Output();
    EXPECT_EQ(RequestLines(requests, "account request type=4 "), logins) << FileText(requests);
    EXPECT_EQ(programA.Program().Output().find("rondelmark: account: logged in"), std::string::npos);
    logs += stopInOrder(programA);
    logs += FileText(requests) + FileText(peers.router.Log());
    for (const std::string& secret : secrets)
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret in an output or log: " << secret;
}

TEST(ChatEndToEndTest, TwoSignedInProgramsChatThroughTheServersFromTheContactsWindow)
{
    rdtest::RunInOwnNetworkNamespace(ChatThroughTheServers);
}

} // namespace
} // namespace chatendtoendtest

#endif
