// The 32-byte body of CMD_REQUEST_UDP_TO_ROUTER, the handshake of a client's UDP link to its
// router. Little-endian throughout. Light on purpose: the fake router reads and writes it too.
//
// Fields by state (all others zero): 1 (session) connectionNumber = the tag the client's UDP
// connection writes into its datagrams; 2 (session) udpPort, ipv4Address, connectionNumber = the
// tag the router's datagrams carry (the client drops any other), packetSize offered, token;
// 3 (UDP) token, packetSize = the command body's length (1008 for the first three, then 448);
// 4 (UDP), 5 (session) and 6 (session) nothing. States 3 and 4 travel as the packet-loss-control
// datagrams of the link's UDP connection, which runs that control from its start.
#pragma once

#include "core/LittleEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class UdpToRouterRecord {
public:
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kTokenSize = 16;
    // The body sizes of the client's UDP requests: the first three, then the rest.
    static constexpr uint16_t kLargePacketSize = 1008;
    static constexpr uint16_t kSmallPacketSize = 448;

    enum RequestState : uint32_t {
        kClientRequest = 1,  // session: the client asks for a link
        kRouterResponse = 2, // session: the router's UDP endpoint, number, packet size, token
        kClientUdpRequest = 3, // UDP: the token, padded to packetSize
        kRouterAck = 4,      // UDP
        kInitByRouter = 5,   // session: the router asks the client to start a link
        kClientAck = 6,      // session
    };

    using Token = std::array<uint8_t, kTokenSize>;

    // Zeroed, size 32.
    UdpToRouterRecord() { SetSize(uint16_t(kSize)); }
    explicit UdpToRouterRecord(uint32_t requestState) : UdpToRouterRecord() { SetRequestState(requestState); }

    // Why a body is refused: it must hold the size field, the length that field claims and the
    // whole record.
    static bool IsLongEnough(const uint8_t* body, std::size_t length)
    {
        return body && length > 1 && length >= rdhelper::ReadLittleEndian<uint16_t>(body) && length >= kSize;
    }
    // The first 32 bytes of a body that passes IsLongEnough; none otherwise.
    static std::optional<UdpToRouterRecord> FromBody(const uint8_t* body, std::size_t length)
    {
        if (!IsLongEnough(body, length))
            return std::nullopt;
        UdpToRouterRecord record;
        for (std::size_t i = 0; i < kSize; ++i)
            record.m_Bytes[i] = body[i];
        return record;
    }
    // Only a command of type 72 whose body passes IsLongEnough.
    static std::optional<UdpToRouterRecord> FromCommand(const rdhelper::CCommand& command);
    // A command of type 72: the record followed by zeros up to `bodyLength` (at least 32).
    rdhelper::CCommand ToCommand(std::size_t bodyLength = kSize) const;

    const std::array<uint8_t, kSize>& Bytes() const { return m_Bytes; }

    uint16_t GetSize() const { return Read<uint16_t>(kSizeOffset); }
    void SetSize(uint16_t size) { Write<uint16_t>(kSizeOffset, size); }
    uint16_t GetUdpPort() const { return Read<uint16_t>(kUdpPortOffset); }
    void SetUdpPort(uint16_t port) { Write<uint16_t>(kUdpPortOffset, port); }
    uint32_t GetRequestState() const { return Read<uint32_t>(kRequestStateOffset); }
    void SetRequestState(uint32_t state) { Write<uint32_t>(kRequestStateOffset, state); }
    uint16_t GetConnectionNumber() const { return Read<uint16_t>(kConnectionNumberOffset); }
    void SetConnectionNumber(uint16_t number) { Write<uint16_t>(kConnectionNumberOffset, number); }
    uint16_t GetPacketSize() const { return Read<uint16_t>(kPacketSizeOffset); }
    void SetPacketSize(uint16_t size) { Write<uint16_t>(kPacketSizeOffset, size); }
    Token GetToken() const
    {
        Token token{};
        for (std::size_t i = 0; i < kTokenSize; ++i)
            token[i] = m_Bytes[kTokenOffset + i];
        return token;
    }
    void SetToken(const Token& token)
    {
        for (std::size_t i = 0; i < kTokenSize; ++i)
            m_Bytes[kTokenOffset + i] = token[i];
    }
    // a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d.
    uint32_t GetIpv4Address() const { return Read<uint32_t>(kIpv4AddressOffset); }
    void SetIpv4Address(uint32_t address) { Write<uint32_t>(kIpv4AddressOffset, address); }

    bool operator==(const UdpToRouterRecord& other) const { return m_Bytes == other.m_Bytes; }

private:
    static constexpr std::size_t kSizeOffset = 0;
    static constexpr std::size_t kUdpPortOffset = 2;
    static constexpr std::size_t kRequestStateOffset = 4;
    static constexpr std::size_t kConnectionNumberOffset = 8;
    static constexpr std::size_t kPacketSizeOffset = 10;
    static constexpr std::size_t kTokenOffset = 12;
    static constexpr std::size_t kIpv4AddressOffset = 28;

    template <class T>
    T Read(std::size_t offset) const
    {
        return rdhelper::ReadLittleEndian<T>(&m_Bytes[offset]);
    }
    template <class T>
    void Write(std::size_t offset, T value)
    {
        rdhelper::WriteLittleEndian<T>(&m_Bytes[offset], value);
    }

    std::array<uint8_t, kSize> m_Bytes{};
};

} // namespace rdnetwork
