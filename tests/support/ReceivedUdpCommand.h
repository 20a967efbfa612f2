// A received UDP command for receive-cache tests and fuzzing: exactly the given bytes (so a
// sanitizer sees any read past them) and the delivery flags of its datagram; plus makers of the
// two kinds of command the caches order.
#pragma once

#include "core/CCommandType.h"
#include "StreamUdpCmdBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace rdtest {

class ReceivedUdpCommand : public StreamUdpCmdBuffer {
public:
    using Bytes = std::vector<uint8_t>;

    explicit ReceivedUdpCommand(const Bytes& bytes, uint8_t deliveryFlags = kSequenced) : m_Flags(deliveryFlags)
    {
        if (!bytes.empty())
            std::memcpy(m_Stream.Prepare(bytes.size()), bytes.data(), bytes.size());
        m_Stream.Commit(bytes.size());
    }
    static std::shared_ptr<ReceivedUdpCommand> Make(const Bytes& bytes, uint8_t deliveryFlags = kSequenced)
    {
        return std::make_shared<ReceivedUdpCommand>(bytes, deliveryFlags);
    }

    uint16_t GetCCmdType() const override { return m_Stream.Size() < 5 ? 0 : m_Stream.Data()[2]; }
    uint8_t GetDeliveryFlags() const override { return m_Flags; }
    bool IsResend() const override { return m_Resend; }
    void SetResend(bool resend) override { m_Resend = resend; }
    rdasiolib::UdpPacketNumber GetPacketNumber() const override { return m_Number; }
    void SetPacketNumber(const rdasiolib::UdpPacketNumber& number) override { m_Number = number; }

    Bytes Content() const { return Bytes(m_Stream.Data(), m_Stream.Data() + m_Stream.Size()); }

private:
    uint8_t m_Flags;
    bool m_Resend = false;
    rdasiolib::UdpPacketNumber m_Number{0, true};
};

inline void AppendU32(ReceivedUdpCommand::Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A version 1 frame of the type around the payload.
inline ReceivedUdpCommand::Bytes V1Frame(uint8_t type, const ReceivedUdpCommand::Bytes& payload)
{
    // Sized once: growing a five-byte vector trips a false bounds warning of GCC 12.
    ReceivedUdpCommand::Bytes frame(5 + payload.size());
    frame[0] = 0x17;
    frame[1] = 0x24;
    frame[2] = type;
    frame[3] = static_cast<uint8_t>(payload.size());
    frame[4] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 5);
    return frame;
}

// A data-stream packet: the 12-byte stream header (flags at 2, sequence at 4, stream at 8) and a
// few bytes of data.
inline ReceivedUdpCommand::Bytes DataStreamBytes(uint32_t stream, uint32_t sequence, uint8_t flags = 0)
{
    ReceivedUdpCommand::Bytes header{0xA0, 0xA1, flags, 0xA3};
    AppendU32(header, sequence);
    AppendU32(header, stream);
    header.insert(header.end(), {0xD0, 0xD1});
    return V1Frame(rdhelper::CMD_DATA_STREAM, header);
}

// A protected command: its own header, the sequence number, then the wrapped bytes.
inline ReceivedUdpCommand::Bytes ProtectedBytes(uint32_t sequence, const ReceivedUdpCommand::Bytes& wrapped)
{
    ReceivedUdpCommand::Bytes payload;
    AppendU32(payload, sequence);
    payload.insert(payload.end(), wrapped.begin(), wrapped.end());
    return V1Frame(rdhelper::CMD_UDP_PROTECTEDCCOMMAND, payload);
}

} // namespace rdtest
