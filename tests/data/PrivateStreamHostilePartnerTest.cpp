// What another participant or a partner that repeats itself can make of a running transmission
// over the in-process socket pair.
#include "data/DataSender.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransmissionSource.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PrivateStreamEndpoint.h"
#include "support/PrivateStreamPairFixture.h"
#include "support/PseudoSocketPair.h"
#include "support/TransmitterDoubles.h"

#include <gtest/gtest.h>

namespace privatestreamhostiletest {
namespace {

using rddatatransceiver::TransmissionControl;
using rddatatransceiver::Transmitter;
using rdtest::Eventually;
using rdtest::PacketKind;
using rdtest::PrivateStreamEndpoint;
using rdtest::PseudoSocketPair;

constexpr uint32_t kId = 7;
constexpr uint32_t P = TransmissionControl::kDefaultPackageSize;

std::shared_ptr<const std::vector<uint8_t>> Block(size_t size)
{
    return std::make_shared<const std::vector<uint8_t>>(rdtest::Pattern(size, 1));
}

class PrivateStreamHostilePartner : public rdtest::PrivateStreamPairFixture {};

// The instance's partner is the participant the network side stamps on its packets: a packet of
// any other participant ends, acknowledges and asks for nothing.
TEST_F(PrivateStreamHostilePartner, APacketOfAnotherParticipantTouchesNoTransmission)
{
    const auto sender = a.Offer(kId, Block(64 * P));
    SendFromB(rddatatransceiver::MakeDataRequest(HeaderOfB(kId), 0, 3));
    ASSERT_TRUE(Eventually([&] { return b.CountReceived(PacketKind::Package) == 16; }));
    ASSERT_TRUE(sender->IsActive());

    const rdtest::LogCapture log(rdhelper::LogLevel::Error);
    const rdhelper::ParticipantIdentifier stranger(0xBADu, 9);
    ASSERT_NE(stranger, a.options->GetParticipantId());
    for (const auto& made :
         {rddatatransceiver::MakeFinSession(HeaderOfB(kId), rddatatransceiver::FinSession::Aborted),
          rddatatransceiver::MakeAcknowledgement(HeaderOfB(kId), 0, 3),
          rddatatransceiver::MakeDataRequest(HeaderOfB(kId), 0, 3)}) {
        auto packet = std::make_shared<rdhelper::BCommand>(made);
        packet->SetParticipantId(stranger);
        a.Instance()->ReceivedStreamPacket(packet);
    }
    EXPECT_TRUE(a.Instance()->GetSource()->HasSender(kId));
    EXPECT_TRUE(sender->IsActive());
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(b.CountReceived(PacketKind::Package), 16u) << "the stranger's acknowledgement opened the window";
    EXPECT_TRUE(a.status->Ends().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received a packet of another participant"), 3);
}

// Each request for a running transmission aborts it and starts it again: the lines that costs go
// through the channel's limiter, however often the partner asks.
TEST_F(PrivateStreamHostilePartner, RepeatedRequestsWriteABoundedNumberOfLines)
{
    const rdtest::LogCapture log(rdhelper::LogLevel::Info);
    a.Offer(kId, Block(64 * P));
    constexpr int kRequests = 200;
    for (int i = 0; i < kRequests; ++i)
        SendFromB(rddatatransceiver::MakeDataRequest(HeaderOfB(kId), 0, 3));
    ASSERT_TRUE(Eventually([&] { return a.Instance()->Source()->requests == kRequests; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    const auto lines = log.Lines();
    EXPECT_LE(rdtest::CountContaining(lines, "Transmitter:: Abort: Aborting transfer"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_LE(rdtest::CountContaining(lines, "no dynamic package size and send ahead supported"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
} // namespace privatestreamhostiletest
