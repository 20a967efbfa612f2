#include "support/ScriptedUdpPeer.h"

#include "core/BitScramble.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rdtest {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr uint8_t kResendPackets = 110;
constexpr uint8_t kAckPackets = 111;
constexpr uint8_t kProtectedCommand = 112;

} // namespace

void AppendLittleEndian(DatagramBytes& bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

ScriptedUdpPeer::ScriptedUdpPeer()
{
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0)
        ThrowErrno("socket");
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(m_Socket);
        throw std::system_error(error, std::generic_category(), "bind");
    }
    m_Port = ntohs(address.sin_port);
}

ScriptedUdpPeer::~ScriptedUdpPeer() { ::close(m_Socket); }

void ScriptedUdpPeer::SendTo(uint16_t port, const DatagramBytes& datagram) const
{
    const sockaddr_in address = Loopback(port);
    if (::sendto(m_Socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof(address)) < 0)
        ThrowErrno("sendto");
}

std::optional<ReceivedDatagram> ScriptedUdpPeer::Receive(std::chrono::milliseconds wait) const
{
    pollfd ready{m_Socket, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
        return std::nullopt;
    ReceivedDatagram datagram;
    datagram.bytes.resize(65536);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t received =
        ::recvfrom(m_Socket, datagram.bytes.data(), datagram.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0)
        return std::nullopt;
    datagram.bytes.resize(static_cast<std::size_t>(received));
    datagram.senderPort = ntohs(from.sin_port);
    return datagram;
}

// Control payloads travel scrambled, as every command's but the data streams'.
DatagramBytes ScriptedUdpPeer::Scrambled(const DatagramBytes& payload)
{
    DatagramBytes scrambled(payload.size());
    rdhelper::BitScrambleCopy(payload.data(), scrambled.data(), static_cast<uint32_t>(payload.size()));
    return scrambled;
}

DatagramBytes ScriptedUdpPeer::Frame(uint8_t type, const DatagramBytes& payload)
{
    DatagramBytes frame{0x17, 0x24, type};
    AppendLittleEndian(frame, payload.size(), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

DatagramBytes ScriptedUdpPeer::Legacy(uint16_t tag, const DatagramBytes& frame)
{
    DatagramBytes datagram;
    AppendLittleEndian(datagram, tag, 2);
    datagram.push_back(0);
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    return datagram;
}

DatagramBytes ScriptedUdpPeer::Plc(const PlcHeaderFields& header, const DatagramBytes& frame)
{
    DatagramBytes datagram;
    AppendLittleEndian(datagram, header.packetNumber, 4);
    AppendLittleEndian(datagram, header.ackNumber, 4);
    AppendLittleEndian(datagram, header.tag, 2);
    datagram.push_back(header.flags);
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    return datagram;
}

DatagramBytes ScriptedUdpPeer::Protected(const PlcHeaderFields& header, uint32_t protectedNumber, const DatagramBytes& frame)
{
    DatagramBytes payload;
    AppendLittleEndian(payload, protectedNumber, 4);
    payload.insert(payload.end(), frame.begin(), frame.end());
    return Plc(header, Frame(kProtectedCommand, payload));
}

DatagramBytes ScriptedUdpPeer::AckPackets(uint32_t ackNumber, uint32_t highestSent)
{
    DatagramBytes payload;
    AppendLittleEndian(payload, ackNumber, 4);
    AppendLittleEndian(payload, highestSent, 4);
    return Frame(kAckPackets, Scrambled(payload));
}

DatagramBytes ScriptedUdpPeer::ResendPackets(uint32_t first, uint32_t last)
{
    DatagramBytes payload;
    AppendLittleEndian(payload, 12, 2);
    AppendLittleEndian(payload, 0, 2);
    AppendLittleEndian(payload, first, 4);
    AppendLittleEndian(payload, last, 4);
    return Frame(kResendPackets, Scrambled(payload));
}

} // namespace rdtest
