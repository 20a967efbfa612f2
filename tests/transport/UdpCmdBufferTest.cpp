// The three datagram layouts on the wire and on receipt, and the factories' pools: size classes,
// the pool per layout, buffers that come back clean, and the pool bound.
#include "transport/UdpCmdBuffer.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CException.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ThreadRuns.h"
#include "support/UdpDatagramBytes.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpCmdBufferLegacy.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpStatistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::UdpCmdBufferFactory;
using rdasiolib::UdpCmdBufferFactoryLegacy;
using rdasiolib::UdpCmdBufferFactoryPlc;
using rdasiolib::UdpCmdBufferLegacy;
using rdasiolib::UdpCmdBufferPlc;
using rdasiolib::UdpCmdBufferPlcProtected;
using rdasiolib::UdpPacketNumber;
using rdhelper::CCommand;
using rdtest::DatagramBytes;
using rdtest::ReceiveInto;
using rdtest::WireBytes;

CCommand MakeUdpCommand(uint16_t type, const std::vector<uint8_t>& payload)
{
    return CCommand(type, payload.data(), static_cast<uint32_t>(payload.size()));
}

// A command whose version 1 frame is exactly `frameSize` bytes.
CCommand UdpCommandOfFrame(uint16_t type, std::size_t frameSize)
{
    return MakeUdpCommand(type, std::vector<uint8_t>(frameSize - CCommand::V1HeaderSize, 0x5A));
}

// The header bytes, then the command's version 1 frame as the framing writes it.
DatagramBytes ExpectedDatagram(DatagramBytes header, const CCommand& command)
{
    command.WriteV1ToBuffer(header);
    return header;
}

std::vector<std::size_t> UdpRangeSizes(const IUdpCmdBuffer& buffer)
{
    std::vector<std::size_t> sizes;
    for (const auto& range : buffer.DatagramData())
        sizes.push_back(range.size);
    return sizes;
}

TEST(UdpCmdBuffer, EachLayoutPutsItsHeaderFieldsLittleEndianInFrontOfTheFrame)
{
    // The data stream's payload travels unscrambled, so its frame is spelt out here.
    UdpCmdBufferLegacy legacy(MakeUdpCommand(rdhelper::CMD_DATA_STREAM, {0xAA, 0xBB}));
    legacy.SetTag(0x1234);
    EXPECT_EQ(WireBytes(legacy), (DatagramBytes{0x34, 0x12, 0x00, 0x17, 0x24, 0x6B, 0x02, 0x00, 0xAA, 0xBB}));
    EXPECT_EQ(legacy.Size(), 10u);

    UdpCmdBufferPlc plc(MakeUdpCommand(rdhelper::CMD_DATA_STREAM, {0x01}));
    plc.SetPacketNumber({0x01020304, false});
    plc.SetAckNumber({0xA0B0C0D0, false});
    plc.SetTag(0xBEEF);
    plc.AddDeliveryFlags(IUdpCmdBuffer::kSequenced);
    EXPECT_EQ(WireBytes(plc), (DatagramBytes{0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 0xEF, 0xBE, 0x0B,
                                             0x17, 0x24, 0x6B, 0x01, 0x00, 0x01}));
    EXPECT_EQ(plc.Size(), 17u);

    const CCommand meetingCommand = MakeUdpCommand(rdhelper::CMD_MEETING_CONTROL, {0x01, 0x02, 0x03});
    UdpCmdBufferPlcProtected meeting(meetingCommand);
    meeting.SetPacketNumber({7, false});
    meeting.SetProtectedNumber({0x11223344, false});
    meeting.SetTag(0x0102);
    EXPECT_EQ(WireBytes(meeting), ExpectedDatagram({0x07, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x03,
                                            0x17, 0x24, 0x70, 0x0C, 0x00, 0x44, 0x33, 0x22, 0x11},
                                           meetingCommand));
    EXPECT_EQ(meeting.Size(), 8u + 20u);
    EXPECT_EQ(UdpRangeSizes(meeting), (std::vector<std::size_t>{11, 5, 4, 8}));
    EXPECT_EQ(meeting.GetCCmdType(), rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
    EXPECT_TRUE(meeting.IsProtected());
}

TEST(UdpCmdBuffer, AReceivedDatagramCommitsOnlyWhatFollowsAWholeHeader)
{
    struct Case {
        const char* name;
        std::shared_ptr<IUdpCmdBuffer> buffer;
        std::size_t length;
        std::size_t content;
    };
    const std::vector<uint8_t> frame{0x17, 0x24, 0x20, 0x00, 0x00};
    for (const Case& c : std::vector<Case>{
             {"legacy 2", std::make_shared<UdpCmdBufferLegacy>(), 2, 0},
             {"legacy 3", std::make_shared<UdpCmdBufferLegacy>(), 3, 0},
             {"legacy 7", std::make_shared<UdpCmdBufferLegacy>(), 7, 4},
             {"legacy 8", std::make_shared<UdpCmdBufferLegacy>(), 8, 5},
             {"plc 10", std::make_shared<UdpCmdBufferPlc>(), 10, 0},
             {"plc 11", std::make_shared<UdpCmdBufferPlc>(), 11, 0},
             {"plc 16", std::make_shared<UdpCmdBufferPlc>(), 16, 5},
         }) {
        DatagramBytes datagram(c.length, 0);
        const std::size_t header = c.buffer->GetPoolIndex() == 0 ? 3 : 11;
        for (std::size_t i = header; i < c.length; ++i)
            datagram[i] = frame[i - header];
        ReceiveInto(*c.buffer, datagram);
        EXPECT_EQ(c.buffer->GetConstStreamBuffer().Size(), c.content) << c.name;
        EXPECT_EQ(c.buffer->GetCCmdType(), c.content == 5 ? 0x20 : 0) << c.name;
    }
}

TEST(UdpCmdBuffer, APlainPlcBufferReadsEveryFieldOfASentDatagramAndTheProtectedFrameAsItsContent)
{
    UdpCmdBufferPlcProtected sent(MakeUdpCommand(rdhelper::CMD_MEETING_CONTROL, {0x09}));
    sent.SetPacketNumber({4294967295u, false});
    sent.SetAckNumber({12, false});
    sent.SetTag(0x7001);
    sent.SetProtectedNumber({3, false});
    sent.AddDeliveryFlags(IUdpCmdBuffer::kSequenced | IUdpCmdBuffer::kDeliveryFlag5);

    UdpCmdBufferPlc received;
    ReceiveInto(received, WireBytes(sent));
    EXPECT_EQ(received.GetPacketNumber(), (UdpPacketNumber{4294967295u, false}));
    EXPECT_EQ(received.GetAckNumber(), (UdpPacketNumber{12, false}));
    EXPECT_TRUE(received.CheckTag(0x7001));
    EXPECT_FALSE(received.CheckTag(0x7002));
    EXPECT_EQ(received.GetDeliveryFlags(), 3 | 8 | 32);
    EXPECT_TRUE(received.IsFirstPiece() && received.IsLastPiece() && received.IsSequenced() && received.IsDeliveryFlag5Set());
    EXPECT_FALSE(received.IsTolerant() || received.IsDeliveryFlag4Set());
    EXPECT_EQ(received.GetCCmdType(), rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
    EXPECT_FALSE(received.IsProtected());
    EXPECT_EQ(received.Size(), sent.Size());
    EXPECT_EQ(WireBytes(received), WireBytes(sent));

    received.Consume(10);  // shorter than the header: nothing
    EXPECT_EQ(received.Size(), sent.Size());
    received.Consume(11 + 9);
    EXPECT_EQ(received.GetCCmdType(), rdhelper::CMD_MEETING_CONTROL);
    EXPECT_TRUE(received.IsProtected());
}

TEST(UdpCmdBuffer, NumbersTravelAsPlainValuesAndTheLegacyLayoutHasNone)
{
    UdpCmdBufferPlc plc(MakeUdpCommand(1, {}));
    plc.SetPacketNumber({99, true});
    plc.SetAckNumber({98, true});
    EXPECT_EQ(plc.GetPacketNumber(), (UdpPacketNumber{0, false}));
    EXPECT_EQ(plc.GetAckNumber(), (UdpPacketNumber{0, false}));
    EXPECT_EQ(plc.GetDeliveryFlags(), CCommand::MarksWhole);
    EXPECT_FALSE(plc.IsCacheable());
    plc.AddDeliveryFlags(IUdpCmdBuffer::kSequenced);
    EXPECT_TRUE(plc.IsCacheable());
    plc.SetResend(true);
    EXPECT_FALSE(plc.IsCacheable());

    UdpCmdBufferLegacy legacy(MakeUdpCommand(1, {}));
    legacy.SetPacketNumber({5, false});
    legacy.AddDeliveryFlags(0xFF);
    EXPECT_TRUE(legacy.GetPacketNumber().none);
    EXPECT_TRUE(legacy.GetAckNumber().none);
    EXPECT_EQ(legacy.GetDeliveryFlags(), 0);
    EXPECT_FALSE(legacy.IsSequenced() || legacy.IsCacheable());
}

TEST(UdpCmdBuffer, PeekingShowsReceivedBytesBeforeTheCommitAndLogsWhenTooLittleWasPrepared)
{
    rdtest::LogCapture log;
    UdpCmdBufferPlc buffer;
    const auto ranges = buffer.PrepareDatagram(5);
    const uint8_t frame[5] = {0x17, 0x24, 0x6F, 0, 0};
    std::memcpy(ranges.ranges[1].data, frame, 5);
    EXPECT_EQ(buffer.PeekCCmdType(), 0x6F);
    EXPECT_EQ(buffer.PeekCCmdBuffer(5), ranges.ranges[1].data);
    EXPECT_EQ(buffer.PeekCCmdBuffer(6), nullptr);

    buffer.PrepareDatagram(4);
    EXPECT_EQ(buffer.PeekCCmdType(), 0);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "UdpCmdBuffer::PeekCCmdBuffer(): output sequence too short"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "UdpCmdBuffer::PeekCCmdType(): output sequence too short"), 1);
}

struct UdpFactoryFixture {
    rdasiolib::UdpStatistics statistics{rdasiolib::UdpStatistics::kConnectionInterval};
    std::shared_ptr<UdpCmdBufferFactory> plc = std::make_shared<UdpCmdBufferFactoryPlc>(statistics);
    std::shared_ptr<UdpCmdBufferFactory> legacy = std::make_shared<UdpCmdBufferFactoryLegacy>(statistics);
};

TEST(UdpCmdBufferFactory, TheFrameSizePicksTheCapacityClassAndTheTypeThePool)
{
    UdpFactoryFixture f;
    EXPECT_EQ(f.plc->GetBufferForCommand(UdpCommandOfFrame(1, 1008))->GetCapacity(), 1008u);
    EXPECT_EQ(f.plc->GetBufferForCommand(UdpCommandOfFrame(1, 1009))->GetCapacity(), 65535u);

    struct Case {
        std::shared_ptr<UdpCmdBufferFactory> factory;
        uint16_t type;
        int pool;
        std::size_t header;
    };
    for (const Case& c : std::vector<Case>{{f.plc, rdhelper::CMD_MEETING_CONTROL, 2, 20},
                                           {f.plc, rdhelper::CMD_DATA_STREAM, 1, 11},
                                           {f.plc, 1, 1, 11},
                                           {f.legacy, rdhelper::CMD_MEETING_CONTROL, 0, 3},
                                           {f.legacy, 1, 0, 3}}) {
        const auto buffer = c.factory->GetBufferForCommand(UdpCommandOfFrame(c.type, 40));
        EXPECT_EQ(buffer->GetPoolIndex(), c.pool) << c.type;
        EXPECT_EQ(buffer->Size(), 40 + c.header) << c.type;
    }
}

TEST(UdpCmdBufferFactory, AReturnedBufferComesBackWithNothingOfItsLastUse)
{
    UdpFactoryFixture f;
    int calls = 0;
    {
        const auto used = f.plc->GetBufferForCommand(UdpCommandOfFrame(rdhelper::CMD_DATA_STREAM, 900));
        used->SetPacketNumber({41, false});
        used->SetAckNumber({40, false});
        used->SetTag(0xFFFF);
        used->AddDeliveryFlags(0xFC);
        used->SetResend(true);
        used->SetHandlers([&](const auto&) { ++calls; }, [&](const auto&) { ++calls; });
    }
    EXPECT_EQ(f.plc->GetPool(1).GetPooledBytes(), 1008u);

    const CCommand small = MakeUdpCommand(1, {0x42});
    const auto again = f.plc->GetBufferForCommand(small);
    EXPECT_EQ(f.plc->GetPool(1).GetPooledBytes(), 0u);  // the same buffer, taken from the pool
    EXPECT_EQ(WireBytes(*again), ExpectedDatagram({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, small));
    EXPECT_FALSE(again->IsResend());
    EXPECT_FALSE(again->GetCompletionHandler());
    EXPECT_FALSE(again->GetAckHandler());
    EXPECT_EQ(calls, 0);

    {
        const auto meeting = f.plc->GetBufferForCommand(MakeUdpCommand(rdhelper::CMD_MEETING_CONTROL, {1}));
        meeting->SetProtectedNumber({9, false});
    }
    const CCommand meetingCommand = MakeUdpCommand(rdhelper::CMD_MEETING_CONTROL, {1, 2});
    const auto meeting = f.plc->GetBufferForCommand(meetingCommand);
    EXPECT_EQ(WireBytes(*meeting), ExpectedDatagram({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x17, 0x24, 0x70, 11, 0, 0, 0, 0, 0}, meetingCommand));
}

TEST(UdpCmdBufferFactory, ALegacyBufferSendsAZeroReservedByteWhateverItReceivedBefore)
{
    UdpFactoryFixture f;
    {
        const auto received = f.legacy->GetReceiveBuffer();
        ReceiveInto(*received, {0x11, 0x22, 0xFF, 0x17, 0x24, 0x6B, 0, 0});
        EXPECT_EQ(WireBytes(*received)[2], 0xFF);
    }
    const CCommand large = UdpCommandOfFrame(rdhelper::CMD_DATA_STREAM, 2000);
    const auto sent = f.legacy->GetBufferForCommand(large);
    EXPECT_EQ(f.legacy->GetPool(0).GetPooledBytes(), 0u);  // the received one, reused
    EXPECT_EQ(WireBytes(*sent), ExpectedDatagram({0, 0, 0}, large));
}

TEST(UdpCmdBufferFactory, AReceiveBufferIsAlwaysLargeAndEmpty)
{
    UdpFactoryFixture f;
    f.plc->GetBufferForCommand(MakeUdpCommand(1, {1, 2, 3}));  // only a small one pooled now
    const auto received = f.plc->GetReceiveBuffer();
    EXPECT_EQ(received->GetCapacity(), 65535u);
    EXPECT_EQ(received->Size(), 11u);
    EXPECT_EQ(f.plc->GetPool(1).GetPooledBytes(), 1008u);
    EXPECT_EQ(f.legacy->GetReceiveBuffer()->GetPoolIndex(), 0);
}

TEST(UdpCmdBufferFactory, NewBuffersAreCountedAndAFactoryNotSharedMakesNone)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    {
        UdpFactoryFixture f;
        f.plc->GetBufferForCommand(MakeUdpCommand(1, {}));
        f.plc->GetBufferForCommand(MakeUdpCommand(1, {}));  // the first one again
        f.plc->GetReceiveBuffer();
        UdpCmdBufferFactoryPlc unshared(f.statistics);
        EXPECT_THROW(unshared.GetBufferForCommand(MakeUdpCommand(1, {})), std::bad_weak_ptr);
        EXPECT_THROW(unshared.GetReceiveBuffer(), std::bad_weak_ptr);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDP statistics: nb=2 "), 1);
}

TEST(UdpCmdBufferFactory, ACommandTheFramingCannotCarryIsRefusedAndLeavesNothingBehind)
{
    UdpFactoryFixture f;
    f.plc->GetBufferForCommand(MakeUdpCommand(1, {}));
    EXPECT_THROW(f.plc->GetBufferForCommand(MakeUdpCommand(200, {1})), rdhelper::CException);
    EXPECT_THROW(f.plc->GetBufferForCommand(UdpCommandOfFrame(1, CCommand::MaxPayloadLength + 6)), rdhelper::CException);
    EXPECT_THROW(UdpCmdBufferLegacy(MakeUdpCommand(128, {})), rdhelper::CException);
    const auto next = f.plc->GetBufferForCommand(MakeUdpCommand(rdhelper::CMD_DATA_STREAM, {7}));
    EXPECT_EQ(WireBytes(*next), (DatagramBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x17, 0x24, 0x6B, 1, 0, 7}));
}

TEST(UdpCmdBufferFactory, AFrameLargerThanTheBuffersClassIsAssignedWhole)
{
    UdpFactoryFixture f;
    const auto buffer = f.plc->GetBufferForCommand(MakeUdpCommand(1, {1}));
    const CCommand large = UdpCommandOfFrame(rdhelper::CMD_DATA_STREAM, 5000);
    buffer->Assign(large);
    EXPECT_EQ(WireBytes(*buffer), ExpectedDatagram({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, large));
    EXPECT_EQ(buffer->GetCapacity(), 1008u);  // the class it was made for, and the stack it goes back to
}

TEST(UdpCmdBufferFactory, AHandleOutlivesItsFactoryAndItsBufferIsFreedWhenItGoes)
{
    // The sanitizers see a buffer or pool that is used after it was freed, or never freed.
    auto f = std::make_unique<UdpFactoryFixture>();
    f->plc->GetBufferForCommand(MakeUdpCommand(1, {1}));  // a pooled one the factory frees
    const CCommand command = MakeUdpCommand(rdhelper::CMD_DATA_STREAM, {4, 5});
    auto sending = f->plc->GetBufferForCommand(command);
    auto receiving = f->legacy->GetReceiveBuffer();
    f->plc.reset();
    f->legacy.reset();
    EXPECT_EQ(WireBytes(*sending), ExpectedDatagram({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, command));
    ReceiveInto(*receiving, {1, 2, 0, 0x17, 0x24, 0x6B, 0, 0});
    EXPECT_EQ(receiving->GetCCmdType(), rdhelper::CMD_DATA_STREAM);
    sending.reset();
    receiving.reset();
}

TEST(UdpCmdBufferFactory, BuffersTakenAndDroppedOnSeveralThreadsAtOnceComeBackWholeAndPooled)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    constexpr int kThreads = 4;
    uint64_t pooled = 0;
    {
        UdpFactoryFixture f;
        const DatagramBytes header{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03};
        const auto errors = rdtest::RunOnThreads(kThreads, [&](int thread) -> std::string {
            for (int round = 0; round < 2000; ++round) {
                const CCommand first = MakeUdpCommand(rdhelper::CMD_DATA_STREAM, {uint8_t(thread), uint8_t(round)});
                const CCommand second = MakeUdpCommand(rdhelper::CMD_DATA_STREAM, {uint8_t(round), uint8_t(thread), 9});
                const auto a = f.plc->GetBufferForCommand(first);
                const auto b = f.plc->GetBufferForCommand(second);
                if (WireBytes(*a) != ExpectedDatagram(header, first) || WireBytes(*b) != ExpectedDatagram(header, second))
                    return "a buffer held bytes of another use";
                a->SetTag(uint16_t(round));  // a buffer not reset would show it in a later round
            }
            return "";
        });
        EXPECT_EQ(errors, std::vector<std::string>(kThreads));
        pooled = f.plc->GetPool(1).GetPooledBytes();
    }
    // Every buffer made came back, and no more were made than were out at once.
    EXPECT_GE(pooled, 2u * 1008u);
    EXPECT_LE(pooled, kThreads * 2u * 1008u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "UDP statistics: nb=" + std::to_string(pooled / 1008) + " "), 1);
}

TEST(UdpCmdBufferPool, KeepsBuffersWhileAtMostThe32MiBLessOneByteArePooled)
{
    rdasiolib::UdpCmdBufferPool pool;
    // 512 large buffers are 33553920 bytes: still within, so the 513th is kept and the 514th not.
    for (int i = 0; i < 514; ++i)
        pool.Put(std::make_unique<UdpCmdBufferPlc>());
    EXPECT_EQ(pool.GetPooledBytes(), 513u * 65535u);
    EXPECT_NE(pool.Put(std::make_unique<UdpCmdBufferPlc>(MakeUdpCommand(1, {}))), nullptr);  // given back to be freed
    EXPECT_EQ(pool.GetPooledBytes(), 513u * 65535u);

    EXPECT_EQ(pool.Take(1008), nullptr);
    EXPECT_NE(pool.Take(1009), nullptr);
    EXPECT_EQ(pool.GetPooledBytes(), 512u * 65535u);
}

} // namespace
