// Two PLC transmission controls on two real sockets, through the impairment relay on loopback:
// numbered commands of mixed sizes cross a path that drops, duplicates, reorders and delays
// datagrams, and each arrives once, in order on its stream, with its bytes unchanged, while the
// send cache stays within its capacity; then the same at 30% loss, where the sender slows down.
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScriptedUdpPeer.h"
#include "support/UdpImpairmentRelay.h"
#include "support/UdpPlcLoopback.h"
#include "transport/PacketFlowControl.h"
#include "transport/UdpStatistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using rdtest::UdpImpairmentRelay;
using rdtest::UdpPlcLoopbackEnd;
using rdtest::UdpRunCommands;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RD_UDP_RUN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RD_UDP_RUN_SANITIZED 1
#endif

// The full count in an optimised build; a sanitizer build carries a tenth of it in the same time.
// RD_UDP_RUN_COMMANDS sets another count.
uint32_t RunCount()
{
    if (const char* count = std::getenv("RD_UDP_RUN_COMMANDS"))
        return static_cast<uint32_t>(std::stoul(count));
#ifdef RD_UDP_RUN_SANITIZED
    return 10000;
#else
    return 100000;
#endif
}

UdpImpairmentRelay::Impairment Lossy(double drop)
{
    UdpImpairmentRelay::Impairment impairment;
    impairment.drop = drop;
    impairment.duplicate = 0.02;
    impairment.reorder = 0.05;
    impairment.reorderDepth = 8;
    impairment.delayMs = 0;
    impairment.jitterMs = 20;
    return impairment;
}

void SetBothDirections(UdpImpairmentRelay& relay, const UdpImpairmentRelay::Impairment& impairment)
{
    relay.SetImpairment(UdpImpairmentRelay::kAToB, impairment);
    relay.SetImpairment(UdpImpairmentRelay::kBToA, impairment);
}

// Sends the commands up to `upTo` and waits until all of them were delivered; the sender's rate,
// in commands per second, is that of their first transmissions.
double Carry(UdpPlcLoopbackEnd& sender, UdpPlcLoopbackEnd& receiver, const UdpRunCommands& commands, uint32_t upTo)
{
    const uint64_t sentBefore = sender.GetSentCount();
    const auto start = std::chrono::steady_clock::now();
    sender.SendUpTo(commands, upTo);
    EXPECT_TRUE(rdtest::Eventually([&] { return sender.GetSentCount() >= upTo; }, std::chrono::seconds(240)))
        << sender.GetSentCount() << " of " << upTo << " sent";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(rdtest::Eventually([&] { return receiver.GetReport().delivered >= upTo; }, std::chrono::seconds(240)))
        << receiver.GetReport().delivered << " of " << upTo << " delivered";
    return double(sender.GetSentCount() - sentBefore) / seconds;
}

TEST(UdpPlcLoopbackRun, CommandsArriveOnceInOrderAndWholeOverALossyPathAndStillAtThirtyPercentLoss)
{
    const uint32_t count = RunCount();
    const uint32_t lossyCount = count / 5;
    const UdpRunCommands commands(count + lossyCount);

    UdpImpairmentRelay relay(20261230);
    UdpPlcLoopbackEnd a(1);
    UdpPlcLoopbackEnd b(2);
    relay.SetPeers(a.GetLocalPort(), b.GetLocalPort());
    SetBothDirections(relay, Lossy(0.05));
    b.ExpectCommands(commands);
    a.Start(relay.GetPortForA());
    b.Start(relay.GetPortForB());

    const double rate = Carry(a, b, commands, count);
    SetBothDirections(relay, Lossy(0.30));
    const double lossyRate = Carry(a, b, commands, count + lossyCount);
    std::printf("UDP loopback run: %u commands at 5%% loss: %.0f commands per second; %u more at 30%% loss: %.0f "
                "commands per second\n",
                count, rate, lossyCount, lossyRate);
    std::printf("send cache peak %u bytes, at most %u when a packet was let through; resent %lld, requested %lld\n",
                a.GetPeakCachedBytes(), a.GetPeakCachedBytesBeforeAdmission(),
                static_cast<long long>(a.GetCounter(rdasiolib::UdpStatistics::kPerformedResends)),
                static_cast<long long>(b.GetCounter(rdasiolib::UdpStatistics::kRequestedResends)));

    const rdtest::UdpRunReport report = b.GetReport();
    EXPECT_EQ(report.delivered, count + lossyCount);
    EXPECT_EQ(report.duplicates, 0u);
    EXPECT_EQ(report.outOfOrder, 0u);
    EXPECT_EQ(report.corrupt, 0u);
    EXPECT_EQ(report.foreign, 0u);
    // Sending stops once the cache holds more than its capacity, so at most one packet's content
    // lies beyond it.
    EXPECT_LE(a.GetPeakCachedBytesBeforeAdmission(), rdasiolib::PacketFlowControl::kSendCacheCapacity);
    EXPECT_LE(a.GetPeakCachedBytes(), rdasiolib::PacketFlowControl::kSendCacheCapacity + UdpRunCommands::kMaxFrame);
    EXPECT_FALSE(a.WasClosed() || b.WasClosed());
    // The path did impair: datagrams were lost both ways and duplicated, and the losses were
    // repaired by resends.
    EXPECT_GT(relay.Count(UdpImpairmentRelay::kAToB, UdpImpairmentRelay::Fate::Dropped), 0u);
    EXPECT_GT(relay.Count(UdpImpairmentRelay::kBToA, UdpImpairmentRelay::Fate::Dropped), 0u);
    EXPECT_GT(a.GetCounter(rdasiolib::UdpStatistics::kPerformedResends), 0);
    EXPECT_GT(b.GetCounter(rdasiolib::UdpStatistics::kDroppedPacket), 0);
}

// A partner that breaks the rules sends straight to the receiving end while the run goes on:
// datagrams with a wrong tag or too short for a header, a packet far beyond the gap window, a
// data-stream packet too short for its stream header, an acknowledgement of packets never sent
// and a resend request over the whole number space. Each is dropped and counted or ignored, and
// the run's commands still all arrive in order.
TEST(UdpPlcLoopbackRun, HandMadeDatagramsOfABadPartnerAreDroppedAndThePairGoesOn)
{
    using rdtest::PlcHeaderFields;
    using rdtest::ScriptedUdpPeer;
    constexpr uint16_t kTagOfA = 0x0A0B;
    constexpr uint16_t kTagOfB = 0x0B0A;
    const uint32_t count = 2000;
    const UdpRunCommands commands(count);

    rdtest::LogCapture log;
    UdpImpairmentRelay relay(7);
    UdpPlcLoopbackEnd a(1);
    UdpPlcLoopbackEnd b(2);
    relay.SetPeers(a.GetLocalPort(), b.GetLocalPort());
    SetBothDirections(relay, Lossy(0.05));
    a.SetTags(kTagOfA, kTagOfB);
    b.SetTags(kTagOfB, kTagOfA);
    b.ExpectCommands(commands);
    a.Start(relay.GetPortForA());
    b.Start(relay.GetPortForB());

    ScriptedUdpPeer peer;
    const auto dataStream = [](uint32_t payloadSize) {
        return ScriptedUdpPeer::Frame(rdhelper::CMD_DATA_STREAM, rdtest::DatagramBytes(payloadSize, 0));
    };
    const std::vector<rdtest::DatagramBytes> hostile{
        ScriptedUdpPeer::Plc({.packetNumber = 1, .tag = 0x1234, .flags = 11}, dataStream(16)),
        rdtest::DatagramBytes(6, 0x0A),
        ScriptedUdpPeer::Plc({.packetNumber = 3000000, .tag = kTagOfA, .flags = 11}, dataStream(16)),
        ScriptedUdpPeer::Plc({.packetNumber = 2, .tag = kTagOfA, .flags = 11}, dataStream(4)),
        ScriptedUdpPeer::Plc({.tag = kTagOfA, .flags = 3}, ScriptedUdpPeer::AckPackets(4000000, 0)),
        ScriptedUdpPeer::Plc({.tag = kTagOfA, .flags = 3}, ScriptedUdpPeer::ResendPackets(1, 0xFFFFFFFE)),
    };
    a.SendUpTo(commands, count / 2);
    for (int round = 0; round < 8; ++round)
        for (const rdtest::DatagramBytes& datagram : hostile)
            peer.SendTo(b.GetLocalPort(), datagram);
    Carry(a, b, commands, count);

    const rdtest::UdpRunReport report = b.GetReport();
    EXPECT_EQ(report.delivered, count);
    EXPECT_EQ(report.outOfOrder + report.duplicates + report.corrupt + report.foreign, 0u);
    EXPECT_FALSE(a.WasClosed() || b.WasClosed());
    EXPECT_EQ(b.GetCounter(rdasiolib::UdpStatistics::kWrongAddressee), 16);
    EXPECT_EQ(b.GetCounter(rdasiolib::UdpStatistics::kInvalidPacket), 8);
    // Repeats of a refusal reach the log through the loss control's limiter only.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CCmdDataStream::ValidityCheck(): not enough data"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
