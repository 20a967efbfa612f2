// Hostile cases for the stream carriers' send path: sends that run into the carrier's own end.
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

} // namespace
