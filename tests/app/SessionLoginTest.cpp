// A session login between two built programs through the fake router: the incoming login runs in
// the desktop process of B's program (where B's network side sends an incoming session's login)
// and the test controlling peer in A's GUI process, each talking to its partner only through its
// session's pseudo socket. The session password is proved by SRP; a partner who keeps giving a
// wrong one is told the reason with each new challenge, refused at the end, and still blocked at
// its next attempt, after the incoming side's process was restarted, so that the block comes from
// the record B's network side keeps.
#include "app/RoutedPrograms.h"
#include "platform/MonotonicClock.h"
#include "login/LoginProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_LOGIN_PEER_PATH)

namespace sessionlogintest {
namespace {

using rdtest::ProgramProcess;
using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::RoutedOnline;
using rdtest::SessionProgram;

constexpr const char* kSessionPassword = "k7 session pass";
constexpr const char* kWrongPassword = "not the password";
// The attempts of a partner that has never been blocked.
constexpr int kFirstAttempts = 5;
constexpr int kFirstBlockSeconds = 30;

// The lines of the record that name the session, in order, without the session's own text.
std::vector<std::string> SessionLines(const std::filesystem::path& record, uint32_t session)
{
    const std::string marker = " session=" + std::to_string(session);
    std::vector<std::string> lines;
    for (std::string line : RecordLines(record, marker)) {
        line.erase(line.find(marker), marker.size());
        lines.push_back(line);
    }
    return lines;
}

// The controlling side of one session in a GUI process of A's program; it runs until stopped.
std::unique_ptr<ProgramProcess> LogIn(SessionProgram& a, uint32_t partner, uint32_t session,
                                      const std::vector<std::string>& passwords)
{
    std::string list;
    for (const std::string& password : passwords)
        list += (list.empty() ? "" : ",") + password;
    ProgramProcess::Options output;
    output.outputName = "controlling-" + std::to_string(session);
    return std::make_unique<ProgramProcess>(
        RD_LOGIN_PEER_PATH, a.Home(),
        std::vector<std::string>{"--port", std::to_string(a.Program().IpcPort()), "--type", "2", "--role",
                                 "controlling", "--connect", std::to_string(partner), "--session",
                                 std::to_string(session), "--passwords", list, "--record", a.Record().string()},
        output);
}

// True once the incoming side has recorded the end of `count` logins.
bool IncomingLoginEnded(const std::filesystem::path& record, std::size_t count)
{
    return rdtest::Eventually([&] { return RecordLines(record, "login session=").size() >= count; },
                              ProgramProcess::kWaitLimit);
}

// The incoming side's processes run on a manual clock that stands at `clock`: a block lasts
// until the next attempt however long the test takes to make it.
bool StartIncoming(SessionProgram& b, uint64_t clock)
{
    const std::size_t linked = b.Program().LogLines().size();
    const std::size_t started = RecordLines(b.Record(), "initialised").size();
    return b.StartGuiProgram(RD_LOGIN_PEER_PATH,
                             {"--type", "4", "--role", "incoming", "--session-password", kSessionPassword,
                              "--clock-ms", std::to_string(clock)}) &&
           rdtest::Eventually([&] { return RecordLines(b.Record(), "initialised").size() > started; },
                              ProgramProcess::kWaitLimit) &&
           b.Program().WaitForLog("of type 4 in OS session", linked);
}

void LogsInBySessionPasswordAndBlocksAfterWrongOnes(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::RoutedPeers peers;
    SessionProgram a = peers.Machine("5940");
    SessionProgram b = peers.Machine("5941");
    ASSERT_TRUE(RoutedOnline(a)) << a.Program().Output() << a.Log();
    ASSERT_TRUE(RoutedOnline(b)) << b.Program().Output() << b.Log();
    ASSERT_TRUE(a.Program().WaitForLog("local processes connect on 127.0.0.1:")) << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    const uint32_t idB = b.Program().ComputerId();
    const uint64_t clock = rdplatform::MonotonicClock::SystemMilliseconds();
    ASSERT_TRUE(StartIncoming(b, clock)) << rdtest::FileText(b.Record()) << b.Log();

    const std::string greeted = "greeting result=" + std::to_string(rdshared::login::GreetingOk);
    const std::string firstChallenge = "challenge reason=- left=-";

    // The session password: one challenge, one SRP exchange, authenticated.
    constexpr uint32_t kRight = 626201;
    std::unique_ptr<ProgramProcess> right = LogIn(a, idB, kRight, {kSessionPassword});
    ASSERT_TRUE(RecordShows(a.Record(), "verdict session=" + std::to_string(kRight)))
        << rdtest::FileText(a.Record()) << rdtest::FileText(b.Record()) << b.Log() << a.Log();
    EXPECT_EQ(SessionLines(a.Record(), kRight),
              (std::vector<std::string>{"answer Success", greeted, firstChallenge, "verdict value=1 exchanges=1"}))
        << rdtest::FileText(a.Record());
    ASSERT_TRUE(IncomingLoginEnded(b.Record(), 1)) << rdtest::FileText(b.Record()) << b.Log();
    EXPECT_EQ(RecordLines(b.Record(), "incoming session=").size(), 1u);
    EXPECT_NE(RecordLines(b.Record(), "incoming session=").at(0).find(" partner=" + std::to_string(idA)),
              std::string::npos)
        << rdtest::FileText(b.Record());
    EXPECT_NE(RecordLines(b.Record(), "login session=").at(0).find(" succeeded=1"), std::string::npos)
        << rdtest::FileText(b.Record());
    EXPECT_EQ(right->Stop(), 0) << right->Output();

    // A wrong password each time: every new challenge tells the reason (a wrong password) and the
    // attempts left, and the last failure refuses the partner with the block it starts.
    constexpr uint32_t kWrong = 626202;
    std::unique_ptr<ProgramProcess> wrong =
        LogIn(a, idB, kWrong, std::vector<std::string>(kFirstAttempts + 1, kWrongPassword));
    ASSERT_TRUE(RecordShows(a.Record(), "verdict session=" + std::to_string(kWrong)))
        << rdtest::FileText(a.Record()) << rdtest::FileText(b.Record()) << b.Log() << a.Log();
    std::vector<std::string> expected = {"answer Success", greeted, firstChallenge};
    for (int left = kFirstAttempts - 1; left > 0; --left)
        expected.push_back("challenge reason=0 left=" + std::to_string(left));
    expected.push_back("verdict value=0 exchanges=" + std::to_string(kFirstAttempts) +
                       " seconds=" + std::to_string(kFirstBlockSeconds));
    EXPECT_EQ(SessionLines(a.Record(), kWrong), expected) << rdtest::FileText(a.Record());
    ASSERT_TRUE(IncomingLoginEnded(b.Record(), 2)) << rdtest::FileText(b.Record()) << b.Log();
    EXPECT_NE(RecordLines(b.Record(), "login session=").at(1).find(" succeeded=0"), std::string::npos)
        << rdtest::FileText(b.Record());
    EXPECT_EQ(wrong->Stop(), 0) << wrong->Output();

    // A new desktop process on B's side knows the partner only from B's network side, which keeps
    // the block: the right password is not even asked for.
    EXPECT_EQ(b.Gui().Stop(), 0) << b.Gui().Output();
    EXPECT_EQ(b.Gui().SanitizerReport(), "");
    ASSERT_TRUE(StartIncoming(b, clock)) << rdtest::FileText(b.Record()) << b.Log();
    constexpr uint32_t kBlocked = 626203;
    std::unique_ptr<ProgramProcess> blocked = LogIn(a, idB, kBlocked, {kSessionPassword});
    ASSERT_TRUE(RecordShows(a.Record(), "refused session=" + std::to_string(kBlocked)))
        << rdtest::FileText(a.Record()) << rdtest::FileText(b.Record()) << b.Log() << a.Log();
    EXPECT_EQ(SessionLines(a.Record(), kBlocked),
              (std::vector<std::string>{"answer Success", greeted,
                                        "refused reason=1 seconds=" + std::to_string(kFirstBlockSeconds)}))
        << rdtest::FileText(a.Record());
    ASSERT_TRUE(IncomingLoginEnded(b.Record(), 3)) << rdtest::FileText(b.Record()) << b.Log();
    EXPECT_NE(RecordLines(b.Record(), "login session=").at(2).find(" succeeded=0"), std::string::npos)
        << rdtest::FileText(b.Record());
    EXPECT_EQ(blocked->Stop(), 0) << blocked->Output();

    for (ProgramProcess* run : {right.get(), wrong.get(), blocked.get()})
        EXPECT_EQ(run->SanitizerReport(), "");
    b.StopAndExpectCleanExits();
    a.StopAndExpectCleanExits();
}

TEST(SessionLoginTest, TheSessionPasswordLogsInBySrpAndWrongOnesAreRefusedThenBlocked)
{
    rdtest::RunInOwnNetworkNamespace(LogsInBySessionPasswordAndBlocksAfterWrongOnes);
}

} // namespace
} // namespace sessionlogintest

#endif
