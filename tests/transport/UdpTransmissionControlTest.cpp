#include "transport/UdpTransmissionControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/FakeUdpControlConnection.h"
#include "support/LogCapture.h"
#include "support/StampedUdpCmdBuffer.h"
#include "transport/PacketFlowControl.h"
#include "transport/PacketLossControl.h"
#include "transport/UdpSendCache.h"
#include "transport/UdpSendPath.h"

#include "transport/UdpStatistics.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::UdpPacketNumber;
using rdasiolib::UdpTransmissionControl;
using rdtest::NumberedUdpCommand;

namespace {

std::size_t CountLines(const std::string& text, const std::string& line)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

rdhelper::CCommand ControlCommand(uint16_t type, std::vector<uint8_t> payload)
{
    return rdhelper::CCommand(type, payload.data(), uint32_t(payload.size()));
}

const std::vector<uint8_t> kResendOneToNine{12, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};
const std::vector<uint8_t> kAckNine{9, 0, 0, 0, 0, 0, 0, 0};

// One side: its connection, its transmission control on fake timers, and what it delivered.
struct PlcSide {
    explicit PlcSide(rdhelper::CStrand& strand)
        : control(UdpTransmissionControl::CreatePlc(connection, &strand, timers.Factory()))
    {
        control.Start();
    }
    ~PlcSide() { control.Shutdown(); }

    void Write(uint32_t sequence, std::vector<std::shared_ptr<IUdpCmdBuffer>>& socket)
    {
        auto packet = NumberedUdpCommand::Outgoing(rdtest::DataStreamBytes(1, sequence));
        control.PreparePacket(packet);
        control.PacketSent(packet);
        socket.push_back(packet);
    }
    void Receive(const std::shared_ptr<IUdpCmdBuffer>& packet)
    {
        if (const auto now = control.Process(packet))
            delivered.push_back(now->GetPacketNumber().number);
        while (const auto next = control.GetNextDeliverable())
            delivered.push_back(next->GetPacketNumber().number);
    }
    rdasiolib::PacketFlowControl& Flow() { return static_cast<rdasiolib::PacketFlowControl&>(*control.GetFlowControl()); }

    rdtest::FakeUdpControlConnection connection;
    rdtest::FakeControlTimers timers;
    UdpTransmissionControl control;
    std::vector<uint32_t> delivered;
};

// The control commands one side sent go to the other's transmission control, its resends to the
// other's receive path.
void PumpControl(PlcSide& from, PlcSide& to)
{
    std::vector<rdtest::FakeUdpControlConnection::Sent> direct = std::move(from.connection.direct);
    from.connection.direct.clear();
    for (const auto& sent : direct)
        to.control.ProcessUdpControlCommands(ControlCommand(sent.type, sent.payload));
    std::vector<std::shared_ptr<IUdpCmdBuffer>> resent = std::move(from.connection.resent);
    from.connection.resent.clear();
    for (const auto& packet : resent)
        to.Receive(packet);
}

} // namespace

TEST(UdpTransmissionControlTest, TheLegacyPairPassesEverythingAndIgnoresControlCommands)
{
    rdtest::LogCapture log;
    boost::asio::io_context service;
    rdhelper::CStrand strand(service);
    UdpTransmissionControl control = UdpTransmissionControl::CreateLegacy(&strand);
    control.Start();
    const auto packet = NumberedUdpCommand::Make(rdtest::DataStreamBytes(1, 5), 5);
    EXPECT_EQ(control.Process(packet), packet);
    EXPECT_FALSE(control.GetNextDeliverable());
    control.ProcessUdpControlCommands(ControlCommand(rdhelper::CMD_UDP_RESENDPACKETS, kResendOneToNine));
    control.ProcessUdpControlCommands(ControlCommand(rdhelper::CMD_UDP_ACKPACKETS, kAckNine));
    EXPECT_EQ(control.TakeUnacknowledged().GetCache().GetPacketCount(), 0u);
    EXPECT_EQ(control.TakeUnacknowledged().GetReceivePosition(), (UdpPacketNumber{0, true}));
    control.Shutdown();
    EXPECT_EQ(log.Text().find("CMD_UDP_ACK2"), std::string::npos);
    EXPECT_EQ(log.Text().find("unexpected"), std::string::npos);
}

TEST(UdpTransmissionControlTest, ControlCommandsOtherThanResendAndAckAreLogged)
{
    rdtest::LogCapture log;
    boost::asio::io_context service;
    rdhelper::CStrand strand(service);
    rdtest::FakeUdpControlConnection connection;
    rdtest::FakeControlTimers timers;
    UdpTransmissionControl control = UdpTransmissionControl::CreatePlc(connection, &strand, timers.Factory());
    control.Start();
    // Repeated by a partner, each line goes through the connection's limiter.
    for (int i = 0; i < 20; ++i) {
        control.ProcessUdpControlCommands(rdhelper::CCommand(UdpTransmissionControl::kUdpAck2));
        control.ProcessUdpControlCommands(rdhelper::CCommand(rdhelper::CMD_UDP_HEARTBEAT));
    }
    control.Shutdown();
    const std::string text = log.Text();
    EXPECT_EQ(CountLines(text, "PacketLossControlBase::HandleUdpAck2(): CMD_UDP_ACK2 not handled"),
              rdhelper::LogRepeatLimiter::kLinesPerWindow)
        << text;
    EXPECT_EQ(CountLines(text, "UdpTransmissionControl::ProcessUdpControlCommands: received unexpected ccmd of type 108"),
              rdhelper::LogRepeatLimiter::kLinesPerWindow)
        << text;
    EXPECT_TRUE(connection.direct.empty());
}

TEST(UdpTransmissionControlTest, TwoPlcPairsRecoverALostPacketAndEmptyTheSendCache)
{
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context service;
    rdhelper::CStrand strand(service);
    PlcSide a(strand);
    PlcSide b(strand);

    std::vector<std::shared_ptr<IUdpCmdBuffer>> socket;
    for (uint32_t sequence = 1; sequence <= 6; ++sequence)
        a.Write(sequence, socket);
    for (const auto& packet : socket)
        if (packet->GetPacketNumber().number != 3)  // lost on the way
            b.Receive(packet);
    EXPECT_EQ(b.delivered, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(a.Flow().GetSendCache().GetPacketCount(), 6u);

    PumpControl(b, a);  // B's request for 3 and its acknowledgements
    PumpControl(a, b);  // A's resend of 3
    EXPECT_EQ(b.delivered, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b.control.TakeUnacknowledged().GetReceivePosition(), (UdpPacketNumber{6, false}));

    ASSERT_TRUE(b.timers.made.at(0)->Fire());  // B's acknowledgement timer
    PumpControl(b, a);
    EXPECT_EQ(a.Flow().GetSendCache().GetPacketCount(), 0u);
    EXPECT_EQ(a.connection.Counter(rdasiolib::UdpStatistics::kPerformedResends), 1);
}

TEST(UdpTransmissionControlTest, ShutdownUnlinksThePairSoThatBothGo)
{
    boost::asio::io_context service;
    rdhelper::CStrand strand(service);
    rdtest::FakeUdpControlConnection connection;
    rdtest::FakeControlTimers timers;
    std::weak_ptr<rdasiolib::PacketLossControlBase> loss;
    std::weak_ptr<rdasiolib::PacketFlowControlBase> flow;
    {
        UdpTransmissionControl control = UdpTransmissionControl::CreatePlc(connection, &strand, timers.Factory());
        control.Start();
        loss = control.GetLossControl();
        flow = control.GetFlowControl();
        EXPECT_TRUE(control.GetFlowControl()->GetLossControlAccess());
        EXPECT_TRUE(control.GetLossControl()->GetFlowControlAccess());
        control.Shutdown();
        EXPECT_FALSE(control.GetFlowControl()->GetLossControlAccess());
        EXPECT_FALSE(control.GetLossControl()->GetFlowControlAccess());
        for (auto* timer : timers.made)
            EXPECT_FALSE(timer->IsPending());
    }
    EXPECT_TRUE(loss.expired());
    EXPECT_TRUE(flow.expired());
}

TEST(UdpTransmissionControlTest, AFullSendCacheHoldsTheWriteLoopUntilAnAcknowledgementMakesRoom)
{
    boost::asio::io_context service;
    rdhelper::CStrand strand(service);
    PlcSide a(strand);
    std::vector<uint32_t> written;
    rdasiolib::UdpSendPath path([&](const std::shared_ptr<IUdpCmdBuffer>& buffer, auto) {
        written.push_back(buffer->GetPacketNumber().number);
        path.HandleSent(*buffer);
    });
    path.SetFlowControl(a.control.GetFlowControl());
    a.control.ConnectSendNext([&] { path.SendNext(); });
    // The connection posts its write loop; here it runs at once.
    a.control.ConnectRoomAvailable([&] { path.SendQueuedData(); });
    for (int i = 0; i < 60; ++i) {
        auto packet = rdtest::StampedUdpCmdBuffer::Make(rdhelper::CMD_DATA_STREAM, 1000);
        a.control.PreparePacket(packet);
        path.AddToSendQueue({packet, {}});
    }

    path.SendQueuedData();
    EXPECT_EQ(written.size(), 41u);  // the 41st takes the cache past 40960 bytes
    EXPECT_EQ(a.connection.Counter(rdasiolib::UdpStatistics::kSendCacheFull), 1);
    a.control.ProcessUdpControlCommands(ControlCommand(rdhelper::CMD_UDP_ACKPACKETS, {10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(written.size(), 51u);
    a.control.ProcessUdpControlCommands(ControlCommand(rdhelper::CMD_UDP_ACKPACKETS, {61, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(written.size(), 51u);  // 61 was never assigned: nothing freed
    a.control.ProcessUdpControlCommands(ControlCommand(rdhelper::CMD_UDP_ACKPACKETS, {51, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(written.size(), 60u);
    EXPECT_TRUE(path.IsSendQueueEmpty());
    EXPECT_EQ(written.back(), 60u);
}
