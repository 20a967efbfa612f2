// Hostile cases for the stream carriers' send path: sends that run into the carrier's own end, and
// commands too long for any frame.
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

using rdasiolib::RemoteSession;
using rdhelper::CCommand;
using rdtest::Command;
using rdtest::HandlerCounts;
using rdtest::StreamCarrierLoopback;

constexpr int kEnding = rdasiolib::error::remote_session_ending;

class StreamHostileTest : public ::testing::Test {
protected:
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
};

// A group that pushes a routing carrier over its queue limit ends the carrier while the group is
// being queued: the group's own handlers must still hear how it ended.
TEST_F(StreamHostileTest, AGroupThatEndsItsCarrierStillCompletesItsHandlers)
{
    const auto carrier = StreamCarrierLoopback::MakeCarrier(true, RemoteSession::SessionType_RoutingSession);
    const auto session = std::static_pointer_cast<rdtest::FakeRemoteSession>(carrier->GetRemoteSession());
    const CCommand big = Command(200, std::string(CCommand::MaxPayloadLength, 'g'));
    // Without a connection nothing is written; the limit falls inside the group, before its end.
    const std::size_t count = rdasiolib::TcpCarrierBase::kQueueByteLimit / CCommand::MaxPayloadLength + 3;
    HandlerCounts done, acked;
    carrier->SendCmds(std::vector<CCommand>(count, big), done.Make(), acked.Make());
    StreamCarrierLoopback link;
    link.Settle();
    ASSERT_EQ(session->RemovedCarriers().size(), 1u);
    EXPECT_TRUE(done.AllCalledOnce());
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_EQ(done[0].code, kEnding);
    EXPECT_EQ(acked[0].code, kEnding);
}

// A payload too long for a frame is refused on its own: in a numbered session it would stop every
// write of the carrier, in an unnumbered one its length would not fit the short header and the
// partner would read its payload as commands.
TEST_F(StreamHostileTest, ATooLongCommandIsRefusedAndTheStreamGoesOn)
{
    for (bool v2 : {true, false}) {
        SCOPED_TRACE(v2 ? "numbered" : "unnumbered");
        StreamCarrierLoopback link(StreamCarrierLoopback::MakeCarrier(v2));
        HandlerCounts done, acked;
        link.carrier->SendCmd(Command(200, std::string(70000, 'z')), done.Make(), acked.Make());
        link.carrier->SendCmd(Command(201, std::string(CCommand::MaxPayloadLength + 1, 'y')), done.Make(), {});
        link.carrier->SendCmd(Command(202, "after"), done.Make(), {});
        const std::vector<rdtest::Frame> frames = link.ReadFrames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, 202);
        EXPECT_EQ(frames[0].payload, "after");
        EXPECT_EQ(frames[0].number, v2 ? 1u : 0u);
        link.Settle();
        EXPECT_TRUE(link.ArrivedFrames().empty());
        ASSERT_TRUE(done.AllCalledOnce());
        EXPECT_EQ(done[0].code, rdasiolib::error::length_too_long);
        EXPECT_EQ(done[1].code, rdasiolib::error::length_too_long);
        EXPECT_EQ(done[2].code, 0);
        EXPECT_EQ(acked[0].calls, 1);
        EXPECT_EQ(acked[0].code, rdasiolib::error::length_too_long);
    }
}

} // namespace
