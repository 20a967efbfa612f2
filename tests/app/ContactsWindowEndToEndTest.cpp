// Two programs signed in to two accounts that hold each other as contacts, each on an Xvfb of its
// own, online through the fake router and the fake master's account server. A's computers-and-
// contacts window shows its list as the offscreen reference does, and follows within 2 s the
// pushes that B's machine came online or went (B signing in, the server ending B's session). A
// person renames A's group through the window's context menu: the server holds the new name and
// the window shows it; a refused rename shows a box, the server's text logged, and the server
// keeps the name. A local process of A's asks A for the names of B's ID and hears B's contact
// name and the computer A's list holds for it. B signs in again through its sign-in window and
// the two-factor window: a wrong code is refused (a box, signed out), a cancelled code ends the
// attempt signed out, the right code signs in.
#include "app/AccountWindowsAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/FakeAccountServer.h"
#include "support/PpmPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"
#include "ui/qt/account/QtContactsWindow.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace contactswindowendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using namespace rdtest::accountwindows;

// Long enough that no number of a log is taken for it.
constexpr uint32_t kTwoCode = 583920174;
constexpr uint32_t kWrongCode = 583920175;
// B's computer, known to the master, so that A's list can hold it.
constexpr uint32_t kIdOfB = 300000811;
constexpr uint32_t kIcOfB = 55667821;
// Each account's group, and its buddy of the other account; B's computer in A's list.
constexpr uint32_t kOneGroupId = 1;
constexpr uint32_t kOneContactId = 11;
constexpr uint32_t kOneComputerId = 12;
constexpr const wchar_t* kContactTwo = L"Two";
constexpr const wchar_t* kComputerOfTwo = L"Two's desk";
constexpr uint32_t kTwoGroupId = 2;
constexpr uint32_t kTwoContactId = 21;
// A's group renamed through the window, and a name the server refuses with its own text.
constexpr const char* kFamily = "Family";
constexpr const char* kForbidden = "Forbidden";
constexpr const char* kRefusedText = "That name is taken";
constexpr uint32_t kRefusedError = 7;

constexpr auto kPushLimit = std::chrono::seconds(2);

std::vector<FakeAccountServer::Account> MakeBook()
{
    FakeAccountServer::Account one =
        MakeAccount(kOneId, kOneName, kOnePassword, kOneGroupId, L"Friends", kOneContactId, kTwoId, kContactTwo);
    rdgui::tBuddyRecord computer;
    computer.BuddyId = kOneComputerId;
    computer.GroupId = kOneGroupId;
    computer.HalvornId = kIdOfB;
    computer.BuddyAlias = kComputerOfTwo;
    computer.EncryptedWithGroupKey = true;
    one.buddies.push_back(computer);
    one.refusals.push_back({12, kRefusedError, rdhelper::Utf8ToWString(kRefusedText), rdhelper::Utf8ToWString(kForbidden)});
    // Each SIGHUP sends one push of each signed-in account: A's list stays as it is while the
    // server ends B's session.
    FakeAccountServer::Push nothing;
    nothing.type = FakeAccountServer::kTypeNothing;
    one.pushes.push_back(nothing);

    FakeAccountServer::Account two =
        MakeAccount(kTwoId, kTwoName, kTwoPassword, kTwoGroupId, L"Team", kTwoContactId, kOneId, L"One");
    two.tfaCode = kTwoCode;
    FakeAccountServer::Push ended;
    ended.type = FakeAccountServer::kTypeSessionEnded;
    two.pushes.push_back(ended);
    return {one, two};
}

// A right click on row N of A's window, then its first entry, Rename…, and the new name typed into
// the dialog's field over the old one.
void RenameRow(const std::string& display, int row, const std::string& name)
{
    const Window::Point point = Window::RowPoint(row);
    Focus(display, Window::kTitle);
    Run(display, {{"search", "--onlyvisible", "--name", std::string("^") + Window::kTitle + "$", "mousemove",
                   "--window", "%1", "--sync", std::to_string(point.x), std::to_string(point.y), "click", "3"},
                  {"sleep", "0.3", "key", "Down", "key", "Return"}});
    ASSERT_TRUE(WindowShown(display, Window::kRenameTitle));
    Focus(display, Window::kRenameTitle);
    Run(display, {{"key", "ctrl+a"}, {"type", "--delay", "20", name}, {"key", "Return"}});
    ASSERT_TRUE(WindowGone(display, Window::kRenameTitle));
}

void ContactsFollowEachOther(rdtest::NetworkNamespace& ns)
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
    std::ofstream(bookFile) << FakeAccountServer::WriteBook(MakeBook());
    const fs::path requests = scratch.Path() / "requests";
    rdtest::RoutedPeers peers({}, {"--accounts", bookFile.string(), "--request-log", requests.string(), "--machine",
                                   std::to_string(kIdOfB) + ":" + std::to_string(kIcOfB)});
    const uid_t user = SessionProgram::User();
    const rdtest::SessionPasswordFile onePassword(Utf8(kOnePassword), user);
    const rdtest::SessionPasswordFile twoPassword(Utf8(kTwoPassword), user);
    const rdtest::SessionPasswordFile twoCode(std::to_string(kTwoCode), user);
    const std::string two = Utf8(kContactTwo);
    const std::string desk = Utf8(kComputerOfTwo);

    // A signs in to account one, and its window shows the list: B's contact and computer offline.
    SessionProgram a(SignInArguments(peers, "5940", kOneName, {"-AccountPasswordFile", onePassword.Path().string()}),
                     nullptr, displayA.Name(), true);
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(Says(a.Program(), std::string("rondelmark: account: logged in as ") + kOneName))
        << a.Program().Output() << FileText(requests);
    ASSERT_TRUE(WindowShown(displayA.Name(), Window::kTitle)) << a.Log();
    // The pointer in the screen's corner, off every row.
    Run(displayA.Name(), {{"mousemove", "--sync", "1020", "760"}});
    std::size_t differing = 0;
    EXPECT_TRUE(LooksLike(displayA.Name(), pictures, "signed-in",
                          {"--group", "Friends", "--contact", two + "=offline", "--computer", desk + "=offline"},
                          ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // B signs in to account two with its two-factor code: A hears its machine come online, and
    // within 2 s its contact is online in A's window.
    const std::size_t before = StatePushes(a.Program());
    std::vector<std::string> argumentsB = SignInArguments(
        peers, "5941", kTwoName,
        {"-AccountPasswordFile", twoPassword.Path().string(), "-AccountCodeFile", twoCode.Path().string()});
    argumentsB.insert(argumentsB.end(), {"-ClientID", std::to_string(kIdOfB), "-ClientIC", std::to_string(kIcOfB)});
    SessionProgram b(argumentsB, nullptr, displayB.Name(), true);
    // The ID it was given (the log names it only as the one it runs with).
    ASSERT_TRUE(b.Program().WaitForLog("KeepAlive-Connection initialized with ID")) << b.Program().Output() << b.Log();
    ASSERT_TRUE(Says(b.Program(), "rondelmark: this computer's ID is " + std::to_string(kIdOfB)))
        << b.Program().Output();
    ASSERT_TRUE(Says(b.Program(), std::string("rondelmark: account: logged in as ") + kTwoName))
        << b.Program().Output() << FileText(requests);
    ASSERT_TRUE(rdtest::Eventually([&] { return StatePushes(a.Program()) == before + 1; }, ProgramProcess::kWaitLimit))
        << a.Log();
    std::vector<std::string> rows = {"--group", "Friends", "--contact", two + "=online", "--computer", desk + "=offline"};
    EXPECT_TRUE(LooksLike(displayA.Name(), pictures, "online", rows, kPushLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // A local process of A's asks for the names of B's ID: B's contact, whose machine A's list now
    // holds, and the computer.
    ASSERT_TRUE(a.StartGuiProgram(RD_IPC_PEER_PATH, {"--type", "4", "--name-request", std::to_string(kIdOfB)}));
    EXPECT_TRUE(rdtest::RecordShows(a.Record(), "names id=" + std::to_string(kIdOfB) + " contact=" + two +
                                                    " computer=" + desk))
        << FileText(a.Record()) << a.Gui().Output();

    // The group renamed through A's window: the server holds the new name, the window shows it.
    ASSERT_NO_FATAL_FAILURE(RenameRow(displayA.Name(), 0, kFamily));
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto held = HeldAccount(peers, bookFile, kOneId);
            return held && held->groups.at(0).name == rdhelper::Utf8ToWString(kFamily);
        },
        ProgramProcess::kWaitLimit))
        << FileText(requests);
    rows[1] = kFamily;
    ASSERT_NO_FATAL_FAILURE(Unselect(displayA.Name()));
    EXPECT_TRUE(LooksLike(displayA.Name(), pictures, "renamed", rows, ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // The server ends B's session: B is signed out, A hears its machine go, and within 2 s its
    // contact is offline in A's window.
    ASSERT_TRUE(peers.master.Signal(SIGHUP));
    EXPECT_TRUE(Says(b.Program(), "rondelmark: account: logged out")) << b.Program().Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return StatePushes(a.Program()) == before + 2; }, ProgramProcess::kWaitLimit))
        << a.Log();
    rows[3] = two + "=offline";
    EXPECT_TRUE(LooksLike(displayA.Name(), pictures, "offline", rows, kPushLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // B signs in through its window. A wrong code: the server refuses it, B is signed out, and
    // the refusal's box shows until Return.
    const std::string loggedOut = "rondelmark: account: logged out";
    std::size_t outs = Count(b.Program().Output(), loggedOut);
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(displayB.Name(), kTwoName, Utf8(kTwoPassword)));
    ASSERT_NO_FATAL_FAILURE(AnswerTheCode(displayB.Name(), std::to_string(kWrongCode)));
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            return FileText(requests).find("outcome=login 6 refused " +
                                           std::to_string(FakeAccountServer::kMessageWrongCode)) != std::string::npos;
        },
        ProgramProcess::kWaitLimit))
        << FileText(requests);
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(b.Program().Output(), loggedOut) == outs + 1; },
                                   ProgramProcess::kWaitLimit))
        << b.Program().Output();
    EXPECT_TRUE(WindowShown(displayB.Name(), kSignInRefusalTitle)) << b.Log();
    Focus(displayB.Name(), kSignInRefusalTitle);
    Run(displayB.Name(), {{"key", "Return"}});
    EXPECT_TRUE(WindowGone(displayB.Name(), kSignInRefusalTitle));
    // A cancelled code ends the attempt signed out; the sign-in window stays for the next one.
    outs = Count(b.Program().Output(), loggedOut);
    Focus(displayB.Name(), kSignInTitle);
    Run(displayB.Name(), {{"key", "Return"}});
    ASSERT_NO_FATAL_FAILURE(AnswerTheCode(displayB.Name(), std::nullopt));
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(b.Program().Output(), loggedOut) == outs + 1; },
                                   ProgramProcess::kWaitLimit))
        << b.Program().Output();
    // The right code signs in, the sign-in window closes, and A's window shows B online again.
    Focus(displayB.Name(), kSignInTitle);
    Run(displayB.Name(), {{"key", "Return"}});
    ASSERT_NO_FATAL_FAILURE(AnswerTheCode(displayB.Name(), std::to_string(kTwoCode)));
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return Count(b.Program().Output(), std::string("rondelmark: account: logged in as ") + kTwoName) == 2; },
        ProgramProcess::kWaitLimit))
        << b.Program().Output() << FileText(requests);
    EXPECT_TRUE(WindowGone(displayB.Name(), kSignInTitle));
    EXPECT_TRUE(rdtest::Eventually([&] { return StatePushes(a.Program()) == before + 3; }, ProgramProcess::kWaitLimit))
        << a.Log();
    rows[3] = two + "=online";
    EXPECT_TRUE(LooksLike(displayA.Name(), pictures, "online-again", rows, kPushLimit, differing))
        << differing << " pixels differ; see " << pictures;

    // A refused rename: a box, the server's text logged, and the server keeps the name.
    ASSERT_NO_FATAL_FAILURE(RenameRow(displayA.Name(), 0, kForbidden));
    const std::string boxTitle = Localized("IDS_ERROR");
    EXPECT_TRUE(WindowShown(displayA.Name(), boxTitle)) << a.Log();
    EXPECT_TRUE(a.Program().WaitForLog(std::string("errorText: ") + kRefusedText)) << a.Log();
    EXPECT_NE(FileText(requests).find("account request type=12 "), std::string::npos);
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(FileText(requests), "outcome=refused 7") == 1; },
                                   ProgramProcess::kWaitLimit))
        << FileText(requests);
    Focus(displayA.Name(), boxTitle);
    Run(displayA.Name(), {{"key", "Return"}});
    EXPECT_TRUE(WindowGone(displayA.Name(), boxTitle));
    EXPECT_EQ(HeldAccount(peers, bookFile, kOneId)->groups.at(0).name, rdhelper::Utf8ToWString(kFamily));

    b.StopAndExpectCleanExits();
    a.StopAndExpectCleanExits();
    // No password or code in any output or log.
    const std::string seen = a.Program().Output() + a.Log() + b.Program().Output() + b.Log() + FileText(requests);
    for (const std::string& secret : {Utf8(kOnePassword), Utf8(kTwoPassword), std::to_string(kTwoCode),
                                      std::to_string(kWrongCode)})
        EXPECT_EQ(seen.find(secret), std::string::npos) << "a secret in an output or log: " << secret;
}

TEST(ContactsWindowEndToEndTest, ContactsSeeEachOtherInTheirWindowsRenameThereAndSignInWithACode)
{
    rdtest::RunInOwnNetworkNamespace(ContactsFollowEachOther);
}

} // namespace
} // namespace contactswindowendtoendtest

#endif
