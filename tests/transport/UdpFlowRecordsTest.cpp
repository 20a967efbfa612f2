#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using rdasiolib::UdpFlowMessage;
using rdasiolib::UdpPingPacket;

std::vector<uint8_t> RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

template <class Record>
std::vector<uint8_t> Payload(const Record& record, std::size_t length = Record::kSize)
{
    const rdhelper::CCommand command = record.ToCommand(length);
    return std::vector<uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}
template <>
std::vector<uint8_t> Payload(const UdpFlowMessage& record, std::size_t)
{
    const rdhelper::CCommand command = record.ToCommand();
    return std::vector<uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

TEST(UdpFlowRecordsTest, AnyRecordBytesRoundTripUnchanged)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<uint8_t> flowBytes = RandomBytes(UdpFlowMessage::kSize, seed);
        const auto flow = UdpFlowMessage::FromPayload(flowBytes.data(), flowBytes.size());
        ASSERT_TRUE(flow);
        EXPECT_EQ(Payload(*flow), flowBytes);

        const std::vector<uint8_t> pingBytes = RandomBytes(UdpPingPacket::kSize, seed);
        const auto ping = UdpPingPacket::FromPayload(pingBytes.data(), pingBytes.size());
        ASSERT_TRUE(ping);
        EXPECT_EQ(Payload(*ping), pingBytes);
    }
}

TEST(UdpFlowRecordsTest, ConnectivityFlowFieldsSitAtTheirOffsetsLittleEndian)
{
    UdpFlowMessage flow(UdpFlowMessage::UDPFLOW_PUNCHINIT);
    flow.SetWord(0x11223344);
    ASSERT_TRUE(flow.SetAddressText("198.18.0.10"));
    flow.SetPorts(std::vector<uint16_t>{40000, 0x1234, 0, 7});
    ASSERT_TRUE(flow.SetLocalAddresses("10.1.0.2,192.168.5.5"));
    flow.SetValue(0xBEEF);
    flow.SetByteA(0xA1);
    flow.SetByteB(0xB2);

    std::vector<uint8_t> expected(UdpFlowMessage::kSize, 0);
    expected[0] = 2;
    expected[4] = 0x44, expected[5] = 0x33, expected[6] = 0x22, expected[7] = 0x11;
    const std::string address = "198.18.0.10";
    std::copy(address.begin(), address.end(), expected.begin() + 8);
    expected[24] = 0x40, expected[25] = 0x9C;  // 40000
    expected[26] = 0x34, expected[27] = 0x12;
    expected[28] = 7;  // a 0 would end the list: it is left out
    const std::string local = "10.1.0.2,192.168.5.5";
    std::copy(local.begin(), local.end(), expected.begin() + 64);
    expected[144] = 0xEF, expected[145] = 0xBE;
    expected[146] = 0xA1, expected[147] = 0xB2;
    EXPECT_EQ(Payload(flow), expected);

    EXPECT_EQ(flow.GetPorts(), (std::vector<uint16_t>{40000, 0x1234, 7}));
    EXPECT_EQ(flow.GetAddressText(), address);
    EXPECT_EQ(flow.GetLocalAddresses(), local);
}

TEST(UdpFlowRecordsTest, HandshakeCarriesTheConnectionNumberAndAZeroWordInTheAddressField)
{
    UdpFlowMessage flow(UdpFlowMessage::UDPFLOW_HANDSHAKE);
    flow.SetWord(0xE00);
    flow.SetLocalConnectionNumber(0xCAFE);
    flow.SetByteA(2);
    const std::vector<uint8_t> bytes = Payload(flow);
    EXPECT_EQ(bytes[8], 0xFE);
    EXPECT_EQ(bytes[9], 0xCA);
    EXPECT_EQ(flow.GetZeroWord(), 0u);
    EXPECT_EQ(flow.GetLocalConnectionNumber(), 0xCAFE);
}

TEST(UdpFlowRecordsTest, PingFieldsSitAtTheirOffsets)
{
    UdpPingPacket ping(UdpPingPacket::kConnectivityAnswer);
    ping.SetConnectivityFlags(0x8001);
    ping.SetSenderId(123456789);
    ping.SetConnectionIdentifier(0xA0B0C0D0);
    ASSERT_TRUE(ping.SetAddressText("203.0.113.77"));
    ping.SetPorts(std::vector<uint16_t>{5000, 5001});
    ping.SetConnectivityByte1(9);
    ping.SetConnectivityByte2(8);
    ping.SetConnectivityValue(0x0102);
    ping.SetLength(1008);
    const std::vector<uint8_t> bytes = Payload(ping);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<uint8_t>{3, 0, 0x01, 0x80, 0x15, 0xCD, 0x5B, 0x07, 0xD0, 0xC0, 0xB0, 0xA0}));
    EXPECT_EQ(bytes[12], '2');
    EXPECT_EQ(bytes[28], 0x88);
    EXPECT_EQ(bytes[29], 0x13);
    EXPECT_EQ(bytes[30], 0x89);
    EXPECT_EQ(bytes[68], 9);
    EXPECT_EQ(bytes[69], 8);
    EXPECT_EQ(bytes[70], 0x02);
    EXPECT_EQ(bytes[71], 0x01);
    EXPECT_EQ(bytes[78], 0xF0);
    EXPECT_EQ(bytes[79], 0x03);
}

TEST(UdpFlowRecordsTest, AnMtuTestIsZeroBeyondTheRecord)
{
    UdpPingPacket test(UdpPingPacket::kMtuTest);
    test.SetLength(1008);
    const std::vector<uint8_t> bytes = Payload(test, 1008);
    ASSERT_EQ(bytes.size(), 1008u);
    EXPECT_EQ(std::count(bytes.begin() + 80, bytes.end(), 0), 1008 - 80);
    EXPECT_EQ(Payload(test, 10).size(), 80u) << "never shorter than the record";
}

TEST(UdpFlowRecordsTest, ShortPayloadsAreRefusedAndLongerOnesCut)
{
    struct Case {
        uint16_t type;
        uint32_t length;
        bool accepted;
    };
    const Case cases[] = {
        {rdhelper::CMD_UDPFLOWCONTROL, 155, false}, {rdhelper::CMD_UDPFLOWCONTROL, 156, true},
        {rdhelper::CMD_UDPFLOWCONTROL, 157, true},  {rdhelper::CMD_UDPFLOWCONTROL, 0, false},
        {rdhelper::CMD_UDPPING, 79, false},
        {rdhelper::CMD_UDPPING, 80, true},          {rdhelper::CMD_UDPPING, 1008, true},
        {rdhelper::CMD_UDPFLOWCONTROL, 80, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload = RandomBytes(c.length, c.length);
        const rdhelper::CCommand command(c.type, payload.data(), c.length);
        const bool flow = UdpFlowMessage::FromCommand(command).has_value();
        const bool ping = UdpPingPacket::FromCommand(command).has_value();
        EXPECT_EQ(c.type == rdhelper::CMD_UDPFLOWCONTROL ? flow : ping, c.accepted)
            << "type " << c.type << " length " << c.length;
        EXPECT_FALSE(c.type == rdhelper::CMD_UDPFLOWCONTROL ? ping : flow) << "the other record never takes it";
    }
    std::vector<uint8_t> longer = RandomBytes(200, 7);
    const auto cut = UdpFlowMessage::FromPayload(longer.data(), longer.size());
    ASSERT_TRUE(cut);
    EXPECT_EQ(Payload(*cut), std::vector<uint8_t>(longer.begin(), longer.begin() + 156));
}

TEST(UdpFlowRecordsTest, TextsThatDoNotFitAreNotWrittenAtAll)
{
    UdpFlowMessage flow;
    EXPECT_TRUE(flow.SetAddressText("255.255.255.255"));
    EXPECT_FALSE(flow.SetAddressText("255.255.255.2550"));
    EXPECT_EQ(flow.GetAddressText(), "255.255.255.255") << "a text cut short would name another address";
    EXPECT_TRUE(flow.SetLocalAddresses(std::string(79, '1')));
    EXPECT_FALSE(flow.SetLocalAddresses(std::string(80, '2')));
    EXPECT_EQ(flow.GetLocalAddresses(), std::string(79, '1'));

    // A field without a NUL ends at its size.
    std::vector<uint8_t> bytes(UdpFlowMessage::kSize, 'x');
    const auto read = UdpFlowMessage::FromPayload(bytes.data(), bytes.size());
    EXPECT_EQ(read->GetAddressText(), std::string(16, 'x'));
    EXPECT_EQ(read->GetLocalAddresses(), std::string(80, 'x'));
    EXPECT_EQ(read->GetPorts().size(), 20u);

    std::vector<uint16_t> many(25, 9);
    flow.SetPorts(many);
    EXPECT_EQ(flow.GetPorts().size(), 20u);
}

} // namespace
