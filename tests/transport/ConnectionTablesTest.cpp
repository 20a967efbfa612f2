#include "transport/ConnectionTables.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using rdasiolib::ConnectionTables;
using rdasiolib::GetDefaultPort;
using P = ConnectionTables::ConnectionProtocol;
using I = ConnectionTables::PortIndex;
using T = ConnectionTables::ConnectionType;

TEST(ConnectionTablesTest, ProtocolNamesAndDefaultPorts)
{
    const std::tuple<uint32_t, const wchar_t*, uint16_t> rows[] = {
        {0, L"Unknown", 0},         {1, L"Tcp", 5938},          {2, L"Http", 80},
        {3, L"FlashPolicy", 843},   {4, L"Port443", 443},       {5, L"RouterMaster", 5937},
        {6, L"RouterMasterSsl", 5936}, {7, L"UDP", 0},          {8, L"HttpFast", 80},
        {9, L"9", 0},               {4294967295u, L"4294967295", 0},
    };
    for (const auto& [value, name, port] : rows) {
        EXPECT_EQ(ConnectionTables::GetProtocolName(P(value)), name) << value;
        EXPECT_EQ(GetDefaultPort(P(value)), port) << value;
    }
}

TEST(ConnectionTablesTest, ProtocolFromPortNeverGivesTheFastMode)
{
    const std::pair<uint16_t, P> rows[] = {
        {80, P::Http},           {443, P::Port443},    {843, P::FlashPolicy}, {5936, P::RouterMasterSsl},
        {5937, P::RouterMaster}, {5938, P::Tcp},       {8080, P::Unknown},    {0, P::Unknown},
        {5939, P::Unknown},
    };
    for (const auto& [port, protocol] : rows)
        EXPECT_EQ(ConnectionTables::GetProtocolFromPort(port), protocol) << port;
    // Every protocol with a default port of its own finds its way back, but for the fast mode.
    for (uint32_t p = 1; p < ConnectionTables::kProtocolCount; ++p) {
        if (GetDefaultPort(P(p)) != 0 && p != P::HttpFast) {
            EXPECT_EQ(ConnectionTables::GetProtocolFromPort(GetDefaultPort(P(p))), P(p)) << p;
        }
    }
}

TEST(ConnectionTablesTest, PortIndexesMapToNominalPortsAndGauges)
{
    const std::tuple<I, uint16_t, uint32_t> rows[] = {
        {I::PortIndex80, 80, 10},     {I::PortIndex443, 443, 11},   {I::PortIndex843, 843, 12},
        {I::PortIndex5938, 5938, 15}, {I::PortIndex5937, 5937, 14}, {I::PortIndex5936, 5936, 13},
        {I::PortIndexUdp, 5938, 16},  {I(7), 0, 0},
    };
    for (const auto& [index, port, gauge] : rows) {
        EXPECT_EQ(ConnectionTables::GetPortIndexPort(index), port) << index;
        EXPECT_EQ(ConnectionTables::GetPortIndexGauge(index), gauge) << index;
    }
}

TEST(ConnectionTablesTest, ConnectionTypeNames)
{
    const std::pair<uint32_t, const wchar_t*> rows[] = {
        {0, L"Type_Unknown"}, {1, L"Type_Tcp"}, {2, L"Type_Http"}, {3, L"Type_Flash"},
        {4, L"Type_HttpOut"}, {5, L"Type_Ssl"}, {6, L"Type_?"},    {7, L"Type_?"},
    };
    for (const auto& [type, name] : rows)
        EXPECT_EQ(ConnectionTables::GetConnectionTypeName(T(type)), name) << type;
}
