// The 156-byte record that two partners' hole punchers exchange through the router while they
// negotiate a direct UDP path: the payload of a CMD_UDPFLOWCONTROL command. What a field means
// depends on the kind; every writer starts from zeros, so a field a kind does not set reads 0.
// Multi-byte numbers are little-endian, ports included (host order, not network order).
#pragma once

#include "core/LittleEndian.h"
#include "transport/UdpRecordFields.h"

#include <array>
#include <cstring>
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

class UdpFlowMessage {
public:
    static constexpr std::size_t kSize = 156;
    static constexpr std::size_t kMaxPorts = 20;
    // Texts end with a NUL inside their field.
    static constexpr std::size_t kAddressFieldSize = 16;
    static constexpr std::size_t kMaxAddressLength = kAddressFieldSize - 1;
    static constexpr std::size_t kLocalAddressesFieldSize = 80;
    static constexpr std::size_t kMaxLocalAddressesLength = kLocalAddressesFieldSize - 1;

    enum Kind : uint8_t {
        UDPFLOW_REQUESTUDP = 1,
        UDPFLOW_PUNCHINIT = 2,
        UDPFLOW_PUNCHINIT_ANSWER = 3,
        UDPFLOW_PUNCHAGAIN = 4,
        UDPFLOW_PUNCHRECEIVED = 5,
        UDPFLOW_MTUTESTRECEIVED = 6,
        UDPFLOW_UDPSENDPOSSIBLE = 7,
        UDPFLOW_UDP_PREPARE_SWITCHTOUDP = 8,
        UDPFLOW_DISCONNECT_SWITCHEDTOUDP = 9,
        UDPFLOW_HANDSHAKE = 11,
        UDPFLOW_HANDSHAKE2 = 12,
    };

    // All zeros: every writer starts from them.
    UdpFlowMessage() { ZeroFill(); }
    explicit UdpFlowMessage(uint8_t kind)
    {
        ZeroFill();
        SetKind(kind);
    }

    // The first kSize bytes of a payload; none for a shorter one.
    static std::optional<UdpFlowMessage> FromPayload(const uint8_t* payload, std::size_t length);
    // Only a CMD_UDPFLOWCONTROL of at least kSize bytes.
    static std::optional<UdpFlowMessage> FromCommand(const rdhelper::CCommand& command);
    rdhelper::CCommand ToCommand() const;

    const std::array<uint8_t, kSize>& Bytes() const { return m_Bytes; }

    uint8_t GetKind() const { return m_Bytes[kKindOffset]; }
    void SetKind(uint8_t kind) { m_Bytes[kKindOffset] = kind; }
    // The handshakes' feature flags; kinds 2 to 5: the sender's connection identifier.
    uint32_t GetWord() const { return rdhelper::ReadLittleEndian<uint32_t>(&m_Bytes[kWordOffset]); }
    void SetWord(uint32_t word) { rdhelper::WriteLittleEndian<uint32_t>(&m_Bytes[kWordOffset], word); }
    // Kinds 2 to 5: the dotted address text. False (nothing written) for a text that does not fit.
    std::string GetAddressText() const;
    bool SetAddressText(std::string_view text)
    {
        return udprecord::WriteText<kAddressFieldSize>(&m_Bytes[kAddressOffset], text);
    }
    // Kind 5 copies the punch's 16 address bytes as they came.
    std::array<uint8_t, kAddressFieldSize> GetAddressField() const;
    void SetAddressField(const std::array<uint8_t, kAddressFieldSize>& field);
    // Handshakes: the sender's local connection number at offset 8, a zero word at 12.
    uint16_t GetLocalConnectionNumber() const { return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kAddressOffset]); }
    void SetLocalConnectionNumber(uint16_t number)
    {
        rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kAddressOffset], number);
    }
    uint32_t GetZeroWord() const { return rdhelper::ReadLittleEndian<uint32_t>(&m_Bytes[kZeroWordOffset]); }
    // Up to kMaxPorts, ended by the first 0; kind 5 uses the first alone.
    std::vector<uint16_t> GetPorts() const;
    // The first kMaxPorts non-zero ports.
    void SetPorts(std::span<const uint16_t> ports) { udprecord::WritePorts(&m_Bytes[kPortsOffset], kMaxPorts, ports); }
    uint16_t GetFirstPort() const { return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kPortsOffset]); }
    void SetFirstPort(uint16_t port) { rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kPortsOffset], port); }
    // Comma-separated; false (nothing written) for a text that does not fit.
    std::string GetLocalAddresses() const;
    bool SetLocalAddresses(std::string_view text)
    {
        return udprecord::WriteText<kLocalAddressesFieldSize>(&m_Bytes[kLocalAddressesOffset], text);
    }
    // Kinds 2 to 4: the local UDP port; kind 6: the length of the MTU test datagram received.
    uint16_t GetValue() const { return rdhelper::ReadLittleEndian<uint16_t>(&m_Bytes[kValueOffset]); }
    void SetValue(uint16_t value) { rdhelper::WriteLittleEndian<uint16_t>(&m_Bytes[kValueOffset], value); }
    uint8_t GetByteA() const { return m_Bytes[kByteAOffset]; }
    void SetByteA(uint8_t value) { m_Bytes[kByteAOffset] = value; }
    uint8_t GetByteB() const { return m_Bytes[kByteBOffset]; }
    void SetByteB(uint8_t value) { m_Bytes[kByteBOffset] = value; }

    bool operator==(const UdpFlowMessage& other) const { return m_Bytes == other.m_Bytes; }

private:
    static constexpr std::size_t kKindOffset = 0;
    static constexpr std::size_t kWordOffset = 4;
    static constexpr std::size_t kAddressOffset = 8;
    static constexpr std::size_t kZeroWordOffset = 12;
    static constexpr std::size_t kPortsOffset = 24;
    static constexpr std::size_t kLocalAddressesOffset = 64;
    static constexpr std::size_t kValueOffset = 144;
    static constexpr std::size_t kByteAOffset = 146;
    static constexpr std::size_t kByteBOffset = 147;

    // Sixteen-byte stores: a zero-initialised member of this size becomes a string store, which
    // costs more than all the fields a writer sets.
    void ZeroFill()
    {
        constexpr std::size_t kChunk = 16;
        static constexpr uint8_t kZeros[kChunk] = {};
        std::size_t offset = 0;
        for (; offset + kChunk <= kSize; offset += kChunk)
            std::memcpy(&m_Bytes[offset], kZeros, kChunk);
        std::memcpy(&m_Bytes[offset], kZeros, kSize - offset);
    }

    std::array<uint8_t, kSize> m_Bytes;
};

} // namespace rdasiolib
