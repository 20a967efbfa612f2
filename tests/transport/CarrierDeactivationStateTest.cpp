#include "transport/CarrierDeactivationState.h"

#include "core/CCommand.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/StreamCarrierLoopback.h"
#include "transport/AsioLibError.h"
#include "transport/TcpCarrierBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::CarrierDeactivationState;
using rdhelper::CCommand;
using rdtest::Command;
using rdtest::Frame;
using rdtest::HandlerCounts;
using rdtest::LoopbackCarrier;
using rdtest::StreamCarrierLoopback;

// The session's carrier (`link`, with a connection to the raw peer) takes over from an old carrier
// of the same session, which has no connection, so what it is given to send stays queued.
class CarrierDeactivationStateTest : public ::testing::Test {
protected:
    std::shared_ptr<LoopbackCarrier> MakeOld() { return std::make_shared<LoopbackCarrier>(link.session); }

    std::shared_ptr<CarrierDeactivationState> Capture(const std::shared_ptr<LoopbackCarrier>& carrier)
    {
        std::shared_ptr<CarrierDeactivationState> state;
        link.OnStrand([&] {
            carrier->CaptureDeactivationState([&](const std::shared_ptr<CarrierDeactivationState>& made) { state = made; },
                                              nullptr);
        });
        return state;
    }
    void Disclose(const std::shared_ptr<CarrierDeactivationState>& state)
    {
        link.OnStrand([&] { state->DiscloseStateToCarrier(link.carrier); });
    }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    StreamCarrierLoopback link;
};

TEST_F(CarrierDeactivationStateTest, WaitingCommandsMoveInOrderWithTheirHandlersAndPayloads)
{
    const auto old = MakeOld();
    HandlerCounts done, acked;
    CCommand firstPieceOnly = Command(rdhelper::CMD_DATA_STREAM, "beta, unscrambled");
    firstPieceOnly.SetMarks(CCommand::MarkFirstPiece);
    old->SendCmd(Command(200, "alpha, scrambled"), done.Make(), {});
    old->SendCmd(firstPieceOnly, done.Make(), acked.Make());
    old->SendCmd(Command(201), {}, {});
    link.Settle();
    ASSERT_EQ(link.State().SendQueueCount, 0u);

    const auto state = Capture(old);
    ASSERT_NE(std::dynamic_pointer_cast<rdasiolib::TcpCarrierDeactivationState>(state), nullptr);
    Disclose(state);
    const std::vector<Frame> frames = link.ReadFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, 200);
    EXPECT_EQ(frames[0].payload, "alpha, scrambled");
    EXPECT_EQ(frames[1].type, rdhelper::CMD_DATA_STREAM);
    EXPECT_EQ(frames[1].payload, "beta, unscrambled");
    EXPECT_EQ(frames[1].flags & (CCommand::FlagFirstPiece | CCommand::FlagLastPiece), CCommand::FlagFirstPiece);
    EXPECT_EQ(frames[2].type, 201);
    EXPECT_EQ(frames[2].number, 3u);
    ASSERT_TRUE(rdtest::Eventually([&] { return done.AllCalledOnce(); }));
    EXPECT_EQ(done[0].code, 0);
    EXPECT_EQ(done[1].code, 0);
    EXPECT_EQ(acked[0].calls, 0);
    EXPECT_EQ(link.State().SendQueueCount, 0u);

    link.PeerSends(rdtest::AckFrame(3), 1);
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_EQ(acked[0].code, 0);
    // The old carrier holds nothing more; disclosing again hands nothing over.
    Disclose(state);
    link.Settle();
    EXPECT_EQ(link.State().LastCmdSent, 3u);
}

struct RefusalCase {
    const char* name;
    bool endTheNewCarrier; // else a final command is queued on it first
    int code;
    friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

class CarrierDeactivationRefusalTest : public CarrierDeactivationStateTest,
                                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CarrierDeactivationRefusalTest, CommandsTheNewCarrierRefusesCompleteWithTheRefusal)
{
    const auto old = MakeOld();
    HandlerCounts done, acked;
    old->SendCmd(Command(200, "a"), done.Make(), acked.Make());
    old->SendCmd(Command(201, "b"), done.Make(), {});
    if (GetParam().endTheNewCarrier)
        link.carrier->EndCarrier(true);
    else
        link.carrier->SendCmd(Command(rdhelper::CMD_ENDSESSION), {}, {});
    link.Settle();
    Disclose(Capture(old));
    link.Settle();
    EXPECT_TRUE(done.AllCalledOnce());
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_EQ(done[0].code, GetParam().code);
    EXPECT_EQ(done[1].code, GetParam().code);
    EXPECT_EQ(acked[0].code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarrierDeactivationRefusalTest,
    ::testing::Values(RefusalCase{"FinalCommandQueued", false, rdasiolib::error::final_command_queued},
                      RefusalCase{"NewCarrierEnding", true, rdasiolib::error::remote_session_ending}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(CarrierDeactivationStateTest, WrittenButUnacknowledgedCommandsEndWithTheOldCarrier)
{
    // Here the carrier with the connection is the old one.
    HandlerCounts done, acked;
    link.carrier->SendCmd(Command(200), done.Make(), acked.Make());
    link.carrier->SendCmd(Command(201), done.Make(), acked.Make());
    ASSERT_EQ(link.ReadFrames(2).size(), 2u);
    ASSERT_TRUE(rdtest::Eventually([&] { return done.AllCalledOnce(); }));
    const auto next = MakeOld();
    const auto state = Capture(link.carrier);
    link.OnStrand([&] { state->DiscloseStateToCarrier(next); });
    link.Settle();
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_EQ(acked[1].code, rdasiolib::error::remote_session_ending);
    EXPECT_EQ(link.State().SendCacheCount, 0u);
    rdasiolib::Carrier::SendState nextState;
    link.OnStrand([&] { nextState = next->GetSendState(); });
    EXPECT_EQ(nextState.LastCmdSent, 0u);
}

TEST_F(CarrierDeactivationStateTest, AGoneOldCarrierHandsNothingOver)
{
    HandlerCounts done;
    std::shared_ptr<CarrierDeactivationState> state;
    {
        const auto old = MakeOld();
        old->SendCmd(Command(200), done.Make(), {});
        link.Settle();
        state = Capture(old);
    }
    link.Settle();
    Disclose(state);
    link.Settle();
    EXPECT_EQ(link.Writes().size(), 0u);
    // The old carrier's end told the sender.
    EXPECT_TRUE(done.AllCalledOnce());
    EXPECT_EQ(done[0].code, rdasiolib::error::remote_session_ending);
}

} // namespace
