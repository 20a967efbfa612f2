#include "transport/ConnectionTables.h"

#include <array>

namespace rdasiolib {
namespace {

using T = ConnectionTables;

constexpr std::array<uint16_t, T::kProtocolCount> kDefaultPorts = {0, 5938, 80, 843, 443, 5937, 5936, 0, 80};

constexpr std::array<const wchar_t*, T::kProtocolCount> kProtocolNames = {
    L"Unknown", L"Tcp", L"Http", L"FlashPolicy", L"Port443", L"RouterMaster", L"RouterMasterSsl", L"UDP", L"HttpFast",
};

constexpr std::array<const wchar_t*, 6> kTypeNames = {
    L"Type_Unknown", L"Type_Tcp", L"Type_Http", L"Type_Flash", L"Type_HttpOut", L"Type_Ssl",
};

struct PortIndexRow {
    uint16_t port;
    uint32_t gauge;
};
constexpr std::array<PortIndexRow, T::kPortIndexCount> kPortIndexes = {{
    {80, T::kGaugeConnectionPort80},
    {443, T::kGaugeConnectionPort443},
    {843, T::kGaugeConnectionPort843},
    {5938, T::kGaugeConnectionPort5938},
    {5937, T::kGaugeConnectionPort5937},
    {5936, T::kGaugeConnectionPort5936},
    {5938, T::kGaugeConnectionPortUdp},
}};

} // namespace

uint16_t GetDefaultPort(ConnectionTables::ConnectionProtocol protocol)
{
    return protocol < kDefaultPorts.size() ? kDefaultPorts[protocol] : 0;
}

ConnectionTables::ConnectionProtocol ConnectionTables::GetProtocolFromPort(uint16_t port)
{
    switch (port) {
    case 80: return Http;
    case 443: return Port443;
    case 843: return FlashPolicy;
    case 5936: return RouterMasterSsl;
    case 5937: return RouterMaster;
    case 5938: return Tcp;
    default: return Unknown;
    }
}

std::wstring ConnectionTables::GetProtocolName(ConnectionProtocol protocol)
{
    return protocol < kProtocolNames.size() ? kProtocolNames[protocol] : std::to_wstring(protocol);
}

std::wstring ConnectionTables::GetConnectionTypeName(ConnectionType type)
{
    return type < kTypeNames.size() ? kTypeNames[type] : L"Type_?";
}

uint16_t ConnectionTables::GetPortIndexPort(PortIndex index)
{
    return index < kPortIndexes.size() ? kPortIndexes[index].port : 0;
}

uint32_t ConnectionTables::GetPortIndexGauge(PortIndex index)
{
    return index < kPortIndexes.size() ? kPortIndexes[index].gauge : 0;
}

} // namespace rdasiolib
