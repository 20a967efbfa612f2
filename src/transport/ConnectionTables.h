// The transport's fixed tables: the wire protocol of a byte-stream connection, the listening-port
// family it is counted under (with its nominal port and statistics gauge) and its connection type,
// with their names, each protocol's default TCP port and the protocol a port number stands for.
// The connection base derives from ConnectionTables, so the enumerations read as
// IConnection::ConnectionProtocol and so on everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace rdasiolib {

struct ConnectionTables {
    enum ConnectionProtocol : uint32_t {
        Unknown = 0,
        Tcp = 1,
        Http = 2,
        FlashPolicy = 3,
        Port443 = 4,
        RouterMaster = 5,
        RouterMasterSsl = 6,
        UDP = 7,
        HttpFast = 8,
    };
    static constexpr uint32_t kProtocolCount = 9;

    enum PortIndex : uint32_t {
        PortIndex80 = 0,
        PortIndex443 = 1,
        PortIndex843 = 2,
        PortIndex5938 = 3,
        PortIndex5937 = 4,
        PortIndex5936 = 5,
        PortIndexUdp = 6,
    };
    static constexpr uint32_t kPortIndexCount = 7;

    enum ConnectionType : uint32_t {
        Type_Unknown = 0,
        Type_Tcp = 1,
        Type_Http = 2,
        Type_Flash = 3,
        Type_HttpOut = 4,
        Type_Ssl = 5,
        Type_Udp = 6,  // has no name of its own
    };

    // Statistics gauges of the per-port connection counts; their order is not that of the indexes.
    static constexpr uint32_t kGaugeConnectionPort80 = 10;
    static constexpr uint32_t kGaugeConnectionPort443 = 11;
    static constexpr uint32_t kGaugeConnectionPort843 = 12;
    static constexpr uint32_t kGaugeConnectionPort5936 = 13;
    static constexpr uint32_t kGaugeConnectionPort5937 = 14;
    static constexpr uint32_t kGaugeConnectionPort5938 = 15;
    static constexpr uint32_t kGaugeConnectionPortUdp = 16;

    // Never HttpFast: callers that want the fast mode replace Http themselves.
    static ConnectionProtocol GetProtocolFromPort(uint16_t port);
    // A value above 8 gives its decimal digits.
    static std::wstring GetProtocolName(ConnectionProtocol protocol);
    // Any value other than 0 to 5 is "Type_?".
    static std::wstring GetConnectionTypeName(ConnectionType type);
    // The nominal port of a port index; 0 above 6.
    static uint16_t GetPortIndexPort(PortIndex index);
    // The statistics gauge that counts the connections of a port index; 0 (no gauge) above 6.
    static uint32_t GetPortIndexGauge(PortIndex index);
};

// The default TCP port of a protocol; 0 for Unknown, UDP and numbers above 8.
uint16_t GetDefaultPort(ConnectionTables::ConnectionProtocol protocol);

} // namespace rdasiolib
