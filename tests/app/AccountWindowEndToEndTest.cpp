// The account window end to end, as the person at B uses it while A, signed in to account one,
// watches B's account in its contacts window: B signs in with account two's password and code
// (its contacts window appears, A sees two online), signs out from the account window (A sees two
// offline), and a sign-in whose code is cancelled ends signed out with the window ready for the
// next. Account three's older list moves into the account at its sign-in, one request after the
// other, and shows the same rows before and after, also at the next sign-in, which moves nothing;
// account four's move is refused at its second step and sends nothing further. No password, code
// or token reaches an output or a log, and SIGTERM ends every process with 0. A's box of the
// server's message shows a name that holds placeholders as it came.
#include "app/AccountWindowRun.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace accountwindowendtoendtest {
namespace {

using namespace rdtest::accountwindow;
using rdtest::FileText;
using rdtest::ProgramProcess;

constexpr auto kPushLimit = std::chrono::seconds(2);
// B's log of a sign-in's list taken in and of a completed sign-out (the terminal tells only of a
// sign-in that the program's start makes).
const std::string kSignedIn = "Account Login complete";
const std::string kSignedOut = "Account::Logout: Account session terminated successfully";

std::size_t LogCount(ProgramProcess& program, const std::string& line) { return Count(FileText(program.LogFile()), line); }

// The line comes to stand `count` times in the program's log.
bool LogReaches(ProgramProcess& program, const std::string& line, std::size_t count)
{
    return rdtest::Eventually([&] { return LogCount(program, line) >= count; }, ProgramProcess::kWaitLimit) &&
           LogCount(program, line) == count;
}

// The rows of an older list as the window shows them, account one (signed in on A) online.
std::vector<std::string> OlderRows()
{
    return {"--group", Utf8(kOlderGroups[0]), "--contact", Utf8(kOlderContact) + "=online", "--group",
            Utf8(kOlderGroups[1])};
}

void SignsInAndOutAndMovesOlderLists(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    AccountWindowRun run;
    if (!run.Problem().empty())
        return ns.Skip("no X server for the test: " + run.Problem());
    ASSERT_NO_FATAL_FAILURE(run.Start());
    std::size_t differing = 0;
    const auto aSees = [&](const char* name, const char* state) {
        return LooksLike(run.P(), run.Pictures(), name, {"--group", "Friends", "--contact", std::string("Two=") + state},
                         kPushLimit, differing);
    };
    EXPECT_TRUE(LooksLike(run.P(), run.Pictures(), "a-start", {"--group", "Friends", "--contact", "Two=offline"},
                          ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << run.Pictures();

    // Account two by its password and code: B is signed in, its contacts window appears, and A's
    // shows two online.
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(run.S(), kTwoName, Utf8(kTwoPassword)));
    ASSERT_NO_FATAL_FAILURE(AnswerTheCode(run.S(), std::to_string(kTwoCode)));
    ASSERT_TRUE(LogReaches(run.B(), kSignedIn, 1)) << run.LogOfB() << FileText(run.Requests());
    EXPECT_TRUE(WindowGone(run.S(), kSignInTitle));
    EXPECT_TRUE(WindowShown(run.S(), Window::kTitle)) << run.LogOfB();
    EXPECT_TRUE(aSees("a-two-online", "online")) << differing << " pixels differ; see " << run.Pictures();

    // Signed out from the account window: A's list shows two offline.
    ASSERT_NO_FATAL_FAILURE(SignOutThroughTheWindow(run.S()));
    EXPECT_TRUE(LogReaches(run.B(), kSignedOut, 1)) << run.LogOfB();
    EXPECT_TRUE(aSees("a-two-offline", "offline")) << differing << " pixels differ; see " << run.Pictures();

    // A sign-in whose code is cancelled ends signed out, not waiting: the window takes the next.
    std::size_t from = rdtest::RecordLines(run.Requests(), "account request ").size();
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(run.S(), kTwoName, Utf8(kTwoPassword)));
    ASSERT_NO_FATAL_FAILURE(AnswerTheCode(run.S(), std::nullopt));
    EXPECT_TRUE(WindowShown(run.S(), kSignInTitle));
    EXPECT_EQ(LogCount(run.B(), kSignedIn), 1u) << run.LogOfB();
    const std::vector<std::string> cancelled = AccountRequests(run.Requests(), from);
    EXPECT_NE(std::find(cancelled.begin(), cancelled.end(), "4 login 2 two-factor"), cancelled.end())
        << FileText(run.Requests());
    EXPECT_EQ(std::count_if(cancelled.begin(), cancelled.end(),
                            [](const std::string& r) { return r.rfind("4 login 6", 0) == 0; }),
              0)
        << FileText(run.Requests());

    // Account three's older list moves at the sign-in: the new keys, each group, the contact, the
    // end, each answered before the next; the window shows the same rows before and after.
    from = rdtest::RecordLines(run.Requests(), "account request ").size();
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(run.S(), kThreeName, Utf8(kThreePassword)));
    ASSERT_TRUE(LogReaches(run.B(), kSignedIn, 2)) << run.LogOfB() << FileText(run.Requests());
    const std::vector<std::string> moved = {"102 answered 0", "104 answered 0", "104 answered 0", "103 answered 0",
                                            "105 answered 0"};
    EXPECT_TRUE(rdtest::Eventually([&] { return MoveRequests(AccountRequests(run.Requests(), from)) == moved; },
                                   ProgramProcess::kWaitLimit))
        << FileText(run.Requests());
    EXPECT_TRUE(run.B().WaitForLog("UpgradeAccount::SendNextCommand: Finished Account Upgrade")) << run.LogOfB();
    const auto held = HeldAccount(run.Peers(), run.BookFile(), kThreeId);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->flags, rdgui::CBListRoot::kAccountFlagGroupKeys);
    for (const rdgui::tGroupRecord& group : held->groups)
        EXPECT_GT(group.groupKey.length, 0u) << rdhelper::WStringToUtf8(group.name);
    ASSERT_NO_FATAL_FAILURE(Unselect(run.S()));
    EXPECT_TRUE(LooksLike(run.S(), run.Pictures(), "b-moved", OlderRows(), ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << run.Pictures();
    // Signed in again, the list is the account's own: nothing moves, and the rows are the same.
    ASSERT_NO_FATAL_FAILURE(SignOutThroughTheWindow(run.S()));
    from = rdtest::RecordLines(run.Requests(), "account request ").size();
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(run.S(), kThreeName, Utf8(kThreePassword)));
    EXPECT_TRUE(LogReaches(run.B(), kSignedIn, 3)) << run.LogOfB();
    ASSERT_NO_FATAL_FAILURE(Unselect(run.S()));
    EXPECT_TRUE(LooksLike(run.S(), run.Pictures(), "b-again", OlderRows(), ProgramProcess::kWaitLimit, differing))
        << differing << " pixels differ; see " << run.Pictures();
    EXPECT_TRUE(MoveRequests(AccountRequests(run.Requests(), from)).empty()) << FileText(run.Requests());
    ASSERT_NO_FATAL_FAILURE(SignOutThroughTheWindow(run.S()));

    // Account four's move is refused at its second step: the error is logged, nothing follows.
    from = rdtest::RecordLines(run.Requests(), "account request ").size();
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheWindow(run.S(), kFourName, Utf8(kFourPassword)));
    ASSERT_TRUE(LogReaches(run.B(), kSignedIn, 4)) << run.LogOfB() << FileText(run.Requests());
    EXPECT_TRUE(run.B().WaitForLog(std::string("UpgradeAccount::AnswerReceived: Error when upgrading: ") +
                                   Utf8(kUpgradeRefusalText)))
        << run.LogOfB();
    // Time for a request that should not come.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(MoveRequests(AccountRequests(run.Requests(), from)),
              (std::vector<std::string>{"102 answered 0", "104 refused " + std::to_string(kUpgradeError)}))
        << FileText(run.Requests());

    // The server tells A that an account of a name that holds placeholders put it on its black
    // list: A's box shows the name as it came, its own placeholder filled with it.
    ASSERT_TRUE(run.Peers().master.Signal(SIGHUP));
    ASSERT_TRUE(WindowShown(run.P(), "Info")) << FileText(run.A().LogFile());
    const std::string expected = Utf8(kBlockingName) + " has added you to his blacklist.";
    std::string said;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            said = CopiedBoxText(run.P(), "xdotool search --onlyvisible --name '^Info$' | head -1", run.Pictures());
            return said.find(expected) != std::string::npos;
        },
        ProgramProcess::kWaitLimit))
        << said;
    Focus(run.P(), "Info");
    Run(run.P(), {{"key", "Return"}});
    EXPECT_TRUE(WindowGone(run.P(), "Info"));

    // The login tokens the sign-ins made, as the server keeps them.
    std::vector<std::string> secrets = {Utf8(kOnePassword), Utf8(kTwoPassword), Utf8(kThreePassword),
                                        Utf8(kFourPassword), std::to_string(kTwoCode)};
    for (const uint32_t id : {kOneId, kTwoId, kThreeId, kFourId})
        if (const auto account = HeldAccount(run.Peers(), run.BookFile(), id))
            for (const auto& token : account->loginTokens)
                secrets.push_back(Utf8(token.secret));
    EXPECT_GT(secrets.size(), 5u) << "no sign-in made a login token";
    run.Stop();
    const std::string seen = run.Everything();
    for (const std::string& secret : secrets)
        EXPECT_EQ(seen.find(secret), std::string::npos) << "a secret in an output or log: " << secret;
}

TEST(AccountWindowEndToEndTest, SignsInWithACodeAndOutAgainWhileAWatchesAndMovesOlderListsOneRequestAtATime)
{
    rdtest::RunInOwnNetworkNamespace(SignsInAndOutAndMovesOlderLists);
}

} // namespace
} // namespace accountwindowendtoendtest

#endif
