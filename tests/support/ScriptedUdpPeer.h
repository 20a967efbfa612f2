// A UDP peer on 127.0.0.1 that sends hand-made datagrams and reads what comes back, for tests of
// the receiving side against a partner that breaks the rules: wrong tags, short headers,
// acknowledgements of packets never sent, resend requests over huge ranges, numbers far ahead.
// The makers build each layout byte by byte, independently of the buffers under test.
#pragma once

#include "support/UdpDatagramBytes.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace rdtest {

struct PlcHeaderFields {
    uint32_t packetNumber = 0;
    uint32_t ackNumber = 0;
    uint16_t tag = 0;
    uint8_t flags = 3;
};

struct ReceivedDatagram {
    DatagramBytes bytes;
    uint16_t senderPort = 0;
};

class ScriptedUdpPeer {
public:
    // Bound to 127.0.0.1 at a port the system picks; throws std::system_error.
    ScriptedUdpPeer();
    ~ScriptedUdpPeer();
    ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
    ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

    uint16_t GetPort() const { return m_Port; }
    // To 127.0.0.1 at the port.
    void SendTo(uint16_t port, const DatagramBytes& datagram) const;
    // The next datagram, or nothing within the time.
    std::optional<ReceivedDatagram> Receive(std::chrono::milliseconds wait) const;

    // A version 1 frame of the type around the payload.
    static DatagramBytes Frame(uint8_t type, const DatagramBytes& payload);
    static DatagramBytes Legacy(uint16_t tag, const DatagramBytes& frame);
    static DatagramBytes Plc(const PlcHeaderFields& header, const DatagramBytes& frame);
    // The PLC header, then a protected-command frame (type 112) around the number and the frame.
    static DatagramBytes Protected(const PlcHeaderFields& header, uint32_t protectedNumber, const DatagramBytes& frame);
    // The payload as it travels in a frame of a scrambled type.
    static DatagramBytes Scrambled(const DatagramBytes& payload);
    // Frames of the acknowledgement (111) and of the resend request (110), payload scrambled.
    static DatagramBytes AckPackets(uint32_t ackNumber, uint32_t highestSent);
    static DatagramBytes ResendPackets(uint32_t first, uint32_t last);

private:
    int m_Socket = -1;
    uint16_t m_Port = 0;
};

void AppendLittleEndian(DatagramBytes& bytes, uint64_t value, int width);

} // namespace rdtest
