#include "core/CCommand.h"
#include "core/CCommandType.h"

#include <gtest/gtest.h>

using namespace rdhelper;

TEST(CCommandType, Names)
{
    const std::pair<uint16_t, const wchar_t*> table[] = {
        {10, L"CMD_IDENTIFY"},
        {15, L"CMD_RDCONNECTIONFAILED"},
        {29, L"CMD_MASTERCOMMAND_ENCRYPTED"},
        {46, L"CMD_BUDDY"},
        {56, L"CMD_RECONNECT_TO_SESSION_ANSWER"},
        {63, L"CMD_ACK"},
        {72, L"CMD_REQUEST_UDP_TO_ROUTER"},
        {101, L"CMD_DATA3_ACKPACKET"},
        {112, L"CMD_UDP_PROTECTEDCCOMMAND"},
        {114, L"CMD_REQUESTENCRYPTION2"},
        // Unnamed numbers come back as their decimal text.
        {0, L"0"},
        {12, L"12"},
        {65, L"65"},
        {115, L"115"},
        {65535, L"65535"},
    };
    for (const auto& [type, name] : table)
        EXPECT_EQ(GetCCommandName(type), name) << type;
}

TEST(CCommandType, EveryNamedTypeNamesItself)
{
    int named = 0;
    for (uint32_t type = 0; type <= 0xFFFF; ++type) {
        const std::wstring name = GetCCommandName(static_cast<uint16_t>(type));
        if (name.rfind(L"CMD_", 0) == 0)
            ++named;
        else
            EXPECT_EQ(name, std::to_wstring(type));
    }
    EXPECT_EQ(named, 66);
}

TEST(CCommandType, CarrierTexts)
{
    EXPECT_EQ(CarrierTypeName(CarrierType::None), L"None");
    EXPECT_EQ(CarrierTypeName(CarrierType::Router), L"Router");
    EXPECT_EQ(CarrierTypeName(CarrierType::UdpToPartner), L"UdpToPartner");
    EXPECT_EQ(CarrierTypeName(CarrierType::UdpToRouter), L"UdpToRouter");
    EXPECT_EQ(CarrierTypeName(static_cast<CarrierType>(4)), L"???");
    EXPECT_EQ(CarrierTypeName(static_cast<CarrierType>(-1)), L"???");

    EXPECT_EQ(CarrierProtocolName(CarrierProtocol::Tcp), L"Tcp");
    EXPECT_EQ(CarrierProtocolName(CarrierProtocol::Http), L"Http");
    EXPECT_EQ(CarrierProtocolName(CarrierProtocol::HttpFast), L"HttpFast");
    EXPECT_EQ(CarrierProtocolName(CarrierProtocol::Udp), L"UDP");
    EXPECT_EQ(CarrierProtocolName(CarrierProtocol::Port443), L"Port443");
    EXPECT_EQ(CarrierProtocolName(static_cast<CarrierProtocol>(5)), L"???");
}

TEST(CCommandType, Predicates)
{
    for (uint16_t type : {55, 56, 63})
        EXPECT_FALSE(CCommand::IsNumberedType(type)) << type;
    for (uint16_t type : {0, 54, 57, 62, 64, 200, 65535})
        EXPECT_TRUE(CCommand::IsNumberedType(type)) << type;

    EXPECT_TRUE(CCommand::IsMeetingControlType(CMD_MEETING_CONTROL));
    EXPECT_FALSE(CCommand::IsMeetingControlType(CMD_MEETING_AUTHENTICATION));
    EXPECT_TRUE(CCommand(CMD_MEETING_CONTROL).IsMeetingControl());
    EXPECT_FALSE(CCommand(CMD_DATA).IsMeetingControl());

    EXPECT_TRUE(CCommand::IsStreamOrProtectedType(CMD_DATA_STREAM));
    EXPECT_TRUE(CCommand::IsStreamOrProtectedType(CMD_UDP_PROTECTEDCCOMMAND));
    EXPECT_FALSE(CCommand::IsStreamOrProtectedType(CMD_DATA_DIRECTED));

    EXPECT_TRUE(CCommand::IsScrambledType(CMD_BUDDY));
    EXPECT_TRUE(CCommand::IsScrambledType(0));
    EXPECT_FALSE(CCommand::IsScrambledType(CMD_BUDDY_ENCRYPTED));
    EXPECT_FALSE(CCommand::IsScrambledType(CMD_DATA_STREAM));
}
