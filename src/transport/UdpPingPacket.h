// The 80-byte record that travels directly over UDP in a CMD_UDPPING command: the master pings to
// the ping servers and their connectivity answers, the partners' punches and the MTU tests (whose
// payload is longer, zero beyond the record). Little-endian, ports in host order.
#pragma once

#include "core/LittleEndian.h"
#include "transport/UdpRecordFields.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class UdpPingPacket {
public:
    static constexpr std::size_t kSize = 80;
    static constexpr std::size_t kMaxPorts = 20;
    static constexpr std::size_t kAddressFieldSize = 16;
    static constexpr std::size_t kMaxAddressLength = kAddressFieldSize - 1;
    // What a master ping carries as its connectivity flags.
    static constexpr uint16_t kMasterPingFlags = 3;

    enum Kind : uint8_t {
        kMasterPing1 = 1,
        kMasterPing2 = 2,
        kConnectivityAnswer = 3,
        kMtuTest = 4,
        kPunch = 5,
    };

    UdpPingPacket() = default;
    explicit UdpPingPacket(uint8_t kind) { SetKind(kind); }

    // The first kSize bytes of a payload; none for a shorter one.
    static std::optional<UdpPingPacket> FromPayload(const uint8_t* payload, std::size_t length);
    // Only a CMD_UDPPING of at least kSize bytes.
    static std::optional<UdpPingPacket> FromCommand(const rdhelper::CCommand& command);
    // A CMD_UDPPING whose payload is the record, zero-filled up to `payloadLength` (at least kSize).
    rdhelper::CCommand ToCommand(std::size_t payloadLength = kSize) const;

    const std::array<uint8_t, kSize>& Bytes() const { return m_Bytes; }

    uint8_t GetKind() const { return m_Bytes[kKindOffset]; }
    void SetKind(uint8_t kind) { m_Bytes[kKindOffset] = kind; }
    uint16_t GetConnectivityFlags() const { return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kFlagsOffset]); }
    void SetConnectivityFlags(uint16_t flags) { rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kFlagsOffset], flags); }
    uint32_t GetSenderId() const { return rdhelper::ReadLittleEndian<uint32_t>(&m_Bytes[kSenderIdOffset]); }
    void SetSenderId(uint32_t id) { rdhelper::WriteLittleEndian<uint32_t>(&m_Bytes[kSenderIdOffset], id); }
    uint32_t GetConnectionIdentifier() const
    {
        return rdhelper::ReadLittleEndian<uint32_t>(&m_Bytes[kConnectionIdentifierOffset]);
    }
    void SetConnectionIdentifier(uint32_t identifier)
    {
        rdhelper::WriteLittleEndian<uint32_t>(&m_Bytes[kConnectionIdentifierOffset], identifier);
    }
    // False (nothing written) for a text that does not fit.
    std::string GetAddressText() const;
    bool SetAddressText(std::string_view text)
    {
        return udprecord::WriteText<kAddressFieldSize>(&m_Bytes[kAddressOffset], text);
    }
    std::array<uint8_t, kAddressFieldSize> GetAddressField() const;
    std::vector<uint16_t> GetPorts() const;
    void SetPorts(std::span<const uint16_t> ports) { udprecord::WritePorts(&m_Bytes[kPortsOffset], kMaxPorts, ports); }
    uint16_t GetFirstPort() const { return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kPortsOffset]); }
    void SetFirstPort(uint16_t port) { rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kPortsOffset], port); }
    uint8_t GetConnectivityByte1() const { return m_Bytes[kConnectivityByte1Offset]; }
    void SetConnectivityByte1(uint8_t value) { m_Bytes[kConnectivityByte1Offset] = value; }
    uint8_t GetConnectivityByte2() const { return m_Bytes[kConnectivityByte2Offset]; }
    void SetConnectivityByte2(uint8_t value) { m_Bytes[kConnectivityByte2Offset] = value; }
    uint16_t GetConnectivityValue() const
    {
        return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kConnectivityValueOffset]);
    }
    void SetConnectivityValue(uint16_t value)
    {
        rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kConnectivityValueOffset], value);
    }
    // The MTU test's whole payload length.
    uint16_t GetLength() const { return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kLengthOffset]); }
    void SetLength(uint16_t length) { rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kLengthOffset], length); }

    bool operator==(const UdpPingPacket& other) const { return m_Bytes == other.m_Bytes; }

private:
    static constexpr std::size_t kKindOffset = 0;
    static constexpr std::size_t kFlagsOffset = 2;
    static constexpr std::size_t kSenderIdOffset = 4;
    static constexpr std::size_t kConnectionIdentifierOffset = 8;
    static constexpr std::size_t kAddressOffset = 12;
    static constexpr std::size_t kPortsOffset = 28;
    static constexpr std::size_t kConnectivityByte1Offset = 68;
    static constexpr std::size_t kConnectivityByte2Offset = 69;
    static constexpr std::size_t kConnectivityValueOffset = 70;
    static constexpr std::size_t kLengthOffset = 78;

    std::array<uint8_t, kSize> m_Bytes{};
};

} // namespace rdasiolib
