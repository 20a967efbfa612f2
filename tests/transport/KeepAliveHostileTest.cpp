// Hostile cases of the keep-alive queue, the outgoing keep-alive machine and the master request
// envelope: calls out of turn, repeats, answers of odd sizes and shapes, and callbacks that start
// or end the next request from inside.
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/KeepAliveSessionOutgoing.h"

#include "core/CCommandType.h"
#include "core/MasterResponse.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/DueTimers.h"
#include "support/KeepAliveSessionDoubles.h"
#include "support/MasterTestSetup.h"
#include "support/StrandWork.h"
#include "transport/MasterEncryption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdasiolib::CProcessCommandHandlerMasterConnect;
using rdhelper::CCommand;
using rdhelper::MasterCommand;
using rdhelper::MasterResponse;
using rdtest::FakeMaster;
using rdtest::FakeRouter;
using Connection = rdasiolib::ConnectionTables;

CCommand Answer(uint16_t type, const std::string& bytes)
{
    return CCommand(type, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

class MasterEnvelopeHostileTest : public ::testing::Test {
protected:
    MasterEnvelopeHostileTest() { world.SetClientID(123456789); }

    // The master answers every plain request with these commands, in order, on the same link.
    void AnswerWith(std::vector<CCommand> commands, bool breakAfter = false)
    {
        world.master.Router().SetAnswer(rdhelper::CMD_MASTERCOMMAND,
                                        [commands, breakAfter](FakeRouter::Link& link, const CCommand&) {
                                            for (const CCommand& command : commands)
                                                link.Send(command);
                                            if (breakAfter)
                                                link.Break();
                                        });
    }
    void Start()
    {
        MasterCommand command;
        command.SetParameter(L"F", L"Probe");
        CProcessCommandHandlerMasterConnect::CreateMasterConnect(answers.Callback(), command, Connection::Tcp,
                                                                 std::nullopt, false);
    }
    // Every answer the request will ever get has arrived.
    void Finish(std::size_t link = 0)
    {
        ASSERT_TRUE(answers.WaitForFirst());
        EXPECT_TRUE(world.LinkEnded(link));
        world.Pass(10000);
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }

    rdtest::LogCapture log{0};
    rdtest::MasterTestSetup world;
    rdtest::Answers<MasterResponse> answers;
};

// The master may close its side right after answering.
TEST_F(MasterEnvelopeHostileTest, RepeatedAnswersAndAnEndAfterTheAnswerGiveTheFirstAnswerOnce)
{
    AnswerWith({Answer(rdhelper::CMD_MASTERRESPONSE, "0@first"), Answer(rdhelper::CMD_MASTERRESPONSE, "0@second"),
                Answer(rdhelper::CMD_MASTERRESPONSE, "5@third")},
               true);
    Start();
    Finish();
    ASSERT_EQ(answers.Count(), 1u);
    EXPECT_EQ(answers.First().code, 0);
    EXPECT_EQ(answers.First().text, L"first");
}

TEST_F(MasterEnvelopeHostileTest, HugeAnswersAndBinaryTails)
{
    // As large as one unnumbered frame carries.
    const std::string big(32000, 'a');
    struct Case {
        const char* name;
        std::string answer;
        int32_t code;
        std::size_t textLength;
        std::size_t binaryLength;
    };
    const std::vector<Case> cases = {
        {"text", "0@" + big, 0, big.size(), 0},
        {"binary", "0@K&Binary=" + big, 0, 1, big.size()},
        {"nul bytes", std::string("0@a\0b&Binary=\0\0", 15), 0, 3, 2},
        {"overflowing code", "99999999999999999999@x", 100, 0, 0},
        {"code of only a sign", "-@x", 100, 0, 0},
    };
    std::size_t link = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::Answers<MasterResponse> one;
        AnswerWith({Answer(rdhelper::CMD_MASTERRESPONSE, c.answer)});
        MasterCommand command;
        command.SetParameter(L"F", L"Probe");
        CProcessCommandHandlerMasterConnect::CreateMasterConnect(one.Callback(), command, Connection::Tcp,
                                                                 std::nullopt, false);
        ASSERT_TRUE(one.WaitForFirst());
        EXPECT_TRUE(world.LinkEnded(link++));
        ASSERT_EQ(one.Count(), 1u);
        EXPECT_EQ(one.First().code, c.code);
        EXPECT_EQ(one.First().text.size(), c.textLength);
        EXPECT_EQ(one.First().dataLength, c.binaryLength);
    }
}

TEST_F(MasterEnvelopeHostileTest, SealedRequestsAtBlockBoundaries)
{
    std::size_t link = 0;
    for (const std::size_t length : {88u, 116u, 117u, 118u, 234u, 235u, 236u, 351u, 352u}) {
        SCOPED_TRACE(length);
        rdtest::Answers<MasterResponse> one;
        MasterCommand command;
        command.SetParameter(L"Data", std::wstring(length - 87, L'x'));
        // An answer whose plain text sits at the same boundary.
        world.master.SetAnswer("0@" + std::string(length - 2, 'y'));
        CProcessCommandHandlerMasterConnect::CreateMasterConnect(one.Callback(), command, Connection::Tcp,
                                                                 std::nullopt, true);
        ASSERT_TRUE(one.WaitForFirst());
        EXPECT_TRUE(world.LinkEnded(link++));
        EXPECT_EQ(one.First().code, 0);
        EXPECT_EQ(one.First().text.size(), length - 2);
        const auto requests = world.master.Requests();
        ASSERT_EQ(requests.size(), link);
        EXPECT_EQ(requests.back().text.size(), length);
        EXPECT_TRUE(requests.back().signatureValid);
    }
}

TEST_F(MasterEnvelopeHostileTest, SealedAnswersThatAreBroken)
{
    const std::vector<uint8_t> good = world.master.Seal("0@OK");
    auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    std::vector<uint8_t> shortLength = good;
    shortLength[0] = 0x7f;  // n smaller than the blocks
    std::vector<uint8_t> hugeLength = good;
    hugeLength[3] = 0xff;
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 140);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"three bytes", "abc"},
        {"n too short", text(shortLength)},
        {"n too long", text(hugeLength)},
        {"cut", text(truncated)},
    };
    world.master.Router().SetAnswer(rdhelper::CMD_MASTERCOMMAND_ENCRYPTED, {});
    std::size_t link = 0;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        rdtest::Answers<MasterResponse> one;
        world.master.Router().SetAnswer(rdhelper::CMD_MASTERCOMMAND_ENCRYPTED,
                                        [bytes = bytes](FakeRouter::Link& l, const CCommand&) {
                                            l.Send(Answer(rdhelper::CMD_MASTERRESPONSE_ENCRYPTED, bytes));
                                        });
        MasterCommand command;
        command.SetParameter(L"F", L"Probe");
        CProcessCommandHandlerMasterConnect::CreateMasterConnect(one.Callback(), command, Connection::Tcp,
                                                                 std::nullopt, true);
        ASSERT_TRUE(one.WaitForFirst());
        EXPECT_TRUE(world.LinkEnded(link++));
        world.Pass(10000);
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        ASSERT_EQ(one.Count(), 1u);
        EXPECT_EQ(one.First().code, 99);
    }
}

TEST_F(MasterEnvelopeHostileTest, ACallbackThatStartsTheNextRequest)
{
    int depth = 0;
    std::vector<int32_t> codes;
    std::mutex lock;
    std::function<void(const MasterResponse&)> next;
    next = [&](const MasterResponse& response) {
        std::lock_guard held(lock);
        codes.push_back(response.code);
        if (++depth < 3) {
            MasterCommand command;
            command.SetParameter(L"F", L"Probe");
            CProcessCommandHandlerMasterConnect::CreateMasterConnect(next, command, Connection::Tcp, std::nullopt,
                                                                     false);
        }
    };
    MasterCommand command;
    command.SetParameter(L"F", L"Probe");
    CProcessCommandHandlerMasterConnect::CreateMasterConnect(next, command, Connection::Tcp, std::nullopt, false);
    ASSERT_TRUE(rdtest::Eventually([&] {
        std::lock_guard held(lock);
        return codes.size() == 3;
    }));
    for (std::size_t link = 0; link < 3; ++link)
        EXPECT_TRUE(world.LinkEnded(link));
    world.Pass(10000);
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    std::lock_guard held(lock);
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 0, 0}));
}

} // namespace
namespace {

// A master session whose TCP carrier has lost its socket already (the master answered and
// closed): ending the carriers then ends the session at once, on the same strand.
class ClosedMasterLink {
public:
    explicit ClosedMasterLink(bool encrypt)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [this, encrypt](rdasiolib::RemoteSession& made) {
            return std::make_unique<CProcessCommandHandlerMasterConnect>(made, answers.Callback(), MasterCommand(),
                                                                         encrypt);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        session = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
        session->AddCarrier(std::make_shared<rdtest::HeldBatchCarrier>(session));
    }
    ~ClosedMasterLink() { rdtest::SettleStrand(session->GetStrand()); }

    void Receive(const CCommand& command)
    {
        auto* handler = static_cast<CProcessCommandHandlerMasterConnect*>(session->GetProcessCommandHandler());
        rdtest::RunOnStrand(session->GetStrand(),
                            [&] { handler->ReceivedMasterResponse(command, rdhelper::CarrierType::Router, nullptr); });
        rdtest::SettleStrand(session->GetStrand());
    }

    rdtest::Answers<MasterResponse> answers;
    std::shared_ptr<rdasiolib::RemoteSession> session;
};

// The answer, or the failure it stands for, wins over the end that closing the link causes.
TEST(MasterEnvelopeOnAClosedLink, TheAnswerIsDeliveredNotCode10)
{
    struct Case {
        const char* name;
        bool encrypt;
        CCommand answer;
        int32_t code;
    };
    const Case cases[] = {
        {"answer", false, Answer(rdhelper::CMD_MASTERRESPONSE, "0@OK"), 0},
        {"master's code", false, Answer(rdhelper::CMD_MASTERRESPONSE, "7@"), 7},
        {"plain answer to a sealed request", true, Answer(rdhelper::CMD_MASTERRESPONSE, "0@OK"), 99},
        {"broken seal", false, Answer(rdhelper::CMD_MASTERRESPONSE_ENCRYPTED, "junk"), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosedMasterLink link(c.encrypt);
        link.Receive(c.answer);
        ASSERT_EQ(link.answers.Count(), 1u);
        EXPECT_EQ(link.answers.First().code, c.code);
    }
}

} // namespace

namespace {

using rdasiolib::KeepAliveSessionState;
using rdtest::ScriptedOutgoingSession;
using Attempt = ScriptedOutgoingSession::Attempt;

// An outgoing keep-alive session whose connections the test plays, on the test clock.
class KeepAliveOutOfTurnTest : public ::testing::Test {
protected:
    ~KeepAliveOutOfTurnTest() override
    {
        keepAlive->PostStop();
        Settle();
        keepAlive->Forget();
    }
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            rdtest::SettleStrand(keepAlive->GetStrand());
            for (const auto& session : sessions)
                rdtest::SettleStrand(session->GetStrand());
        }
    }
    void Start()
    {
        keepAlive->PostStart();
        Settle();
        if (keepAlive->AttemptCount() > 0)
            sessions.push_back(keepAlive->LastAttempt().connection.session);
    }
    void Report(const Attempt& attempt, ScriptedOutgoingSession::SessionHandler Attempt::*handler)
    {
        (attempt.*handler)(attempt.connection.session);
        Settle();
    }
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        Settle();
    }
    KeepAliveSessionState State() const { return keepAlive->GetState(); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<ScriptedOutgoingSession> keepAlive = std::make_shared<ScriptedOutgoingSession>();
    std::vector<std::shared_ptr<rdasiolib::RemoteSession>> sessions;
};

TEST_F(KeepAliveOutOfTurnTest, StopBeforeStartAndEveryHandlerAfterStopConnectNothing)
{
    keepAlive->PostStop();
    Settle();
    EXPECT_EQ(State(), KeepAliveSessionState::Stopped);
    Start();
    const Attempt attempt = keepAlive->LastAttempt();
    Report(attempt, &Attempt::connectSuccess);
    keepAlive->PostStop();
    Settle();
    for (auto handler : {&Attempt::connectSuccess, &Attempt::channelInitialized, &Attempt::reconnect,
                         &Attempt::failure, &Attempt::ended, &Attempt::ended})
        Report(attempt, handler);
    Pass(30000);
    EXPECT_EQ(State(), KeepAliveSessionState::Stopped);
    EXPECT_EQ(keepAlive->AttemptCount(), 1u);
    EXPECT_EQ(attempt.connection.carrier->BatchCount(), 0u);
}

TEST_F(KeepAliveOutOfTurnTest, StartWhileWaitingConnectsOnceAndTheOldTimerDoesNotConnectAgain)
{
    Start();
    Report(keepAlive->LastAttempt(), &Attempt::failure);
    ASSERT_EQ(State(), KeepAliveSessionState::WaitingForReconnect);
    Start();
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
    Pass(3000);
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
    EXPECT_EQ(State(), KeepAliveSessionState::Connecting);
    // The new attempt's own failure waits its full 3 seconds.
    Report(keepAlive->LastAttempt(), &Attempt::failure);
    Pass(2999);
    EXPECT_EQ(keepAlive->AttemptCount(), 2u);
    Pass(1);
    EXPECT_EQ(keepAlive->AttemptCount(), 3u);
}

} // namespace
