// The jitter buffer's answers as its box statistics count them: ramping up before the target,
// original packets, a stand-in for a lost one, an empty buffer, the packets an overflow deletes,
// a shut buffer after the sender's stop, and the period's block in the log.
#include "media/audio/JitterBufferB.h"

#include "core/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using rdmultimedia::JitterBufferB;
using rdmultimedia::JitterBufferPacket;
namespace R = rdmultimedia::JitterBufferGetResult;

JitterBufferPacket Packet(int32_t number)
{
    JitterBufferPacket packet;
    packet.packetNumber = number;
    return packet;
}

TEST(JitterBufferBTest, EveryGetReachesTheBoxStatisticsWithItsReason)
{
    JitterBufferB buffer(20.0, 2);
    JitterBufferPacket out;
    buffer.PutPacket(Packet(1));
    buffer.GetFrame(out, 0); // one of two: ramping up
    buffer.PutPacket(Packet(2));
    buffer.PutPacket(Packet(4));
    buffer.GetFrame(out, 0); // 1
    buffer.GetFrame(out, 0); // 2
    buffer.GetFrame(out, 0); // 3 is lost, 4 stands in
    buffer.GetFrame(out, 0); // 4
    buffer.GetFrame(out, 0); // nothing left
    auto box = buffer.GetBoxStatistics();
    EXPECT_EQ(box.GetGets(), 6u);
    EXPECT_EQ(box.GetResultCount(R::ResultEmptyReasonStatusRampingUp), 1u);
    EXPECT_EQ(box.GetResultCount(R::ResultSourcePacket), 3u);
    EXPECT_EQ(box.GetResultCount(R::ResultNextSourcePacketReasonMissingSourcePacket), 1u);
    EXPECT_EQ(box.GetResultCount(R::ResultEmptyReasonEmptyBuffer), 1u);

    // More than the ring holds: the oldest go, counted at the next get.
    for (int32_t number = 7; number < 7 + int32_t(buffer.GetCapacity()) + 3; ++number)
        buffer.PutPacket(Packet(number));
    buffer.GetFrame(out, 0);
    EXPECT_EQ(buffer.GetBoxStatistics().GetLongestDeletionTrain(), 3u);

    // The sender stops: what is queued drains, then the buffer is shut.
    buffer.CloseSender(7 + int32_t(buffer.GetCapacity()) + 2);
    while (buffer.GetBufferedCount() > 0)
        buffer.GetFrame(out, 0);
    buffer.GetFrame(out, 0);
    EXPECT_GE(buffer.GetBoxStatistics().GetResultCount(R::ResultEmptyReasonStatusShut), 1u);
}

TEST(JitterBufferBTest, ThePrintedBlockHoldsTheBoxStatisticsAndStartsThePeriodAfresh)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    JitterBufferB buffer(20.0, 1);
    buffer.SetName(L"VoIP: Receiver: ", L"partner");
    JitterBufferPacket out;
    buffer.PutPacket(Packet(1));
    buffer.GetFrame(out, 0);
    buffer.PrintStatistics();
    EXPECT_NE(log.Text().find("JBS (partner): Jitter buffer box statistics (#gets=1)"), std::string::npos) << log.Text();
    EXPECT_EQ(buffer.GetBoxStatistics().GetGets(), 0u);
}

} // namespace
