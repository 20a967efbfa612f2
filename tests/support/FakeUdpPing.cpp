#include "support/FakeUdpPing.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/CommandStreamParser.h"
#include "transport/UdpPingPacket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

namespace rdtest {

namespace {

constexpr std::size_t kPlainHeaderSize = 3;
constexpr std::size_t kLossControlHeaderSize = 11;

std::size_t HeaderSize(FakeUdpPing::Framing framing)
{
    return framing == FakeUdpPing::Framing::Plain ? kPlainHeaderSize : kLossControlHeaderSize;
}

// A version 1 frame starts at that offset.
bool FrameAt(const uint8_t* datagram, std::size_t length, std::size_t offset)
{
    return length > offset + 1 && datagram[offset] == uint8_t(rdhelper::CCommand::V1Magic & 0xFF) &&
           datagram[offset + 1] == uint8_t(rdhelper::CCommand::V1Magic >> 8);
}
constexpr std::size_t kMaxDatagram = 65535;

int BoundSocket(const std::string& address, uint16_t port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
        throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + address);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "bind " + address + ":" + std::to_string(port));
    }
    return fd;
}

} // namespace

FakeUdpPing::FakeUdpPing(const std::string& address, uint16_t port, const std::string& other) : m_Address(address)
{
    m_Socket = BoundSocket(address, port);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&bound), &length);
    m_Port = ntohs(bound.sin_port);
    try {
        if (!other.empty())
            m_OtherSocket = BoundSocket(other, m_Port);
    } catch (...) {
        ::close(m_Socket);
        throw;
    }
    m_Stop = ::eventfd(0, EFD_CLOEXEC);
    m_Thread = std::thread([this] { Serve(); });
}

FakeUdpPing::~FakeUdpPing()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_Stop, &one, sizeof one);
    m_Thread.join();
    for (const int fd : {m_Socket, m_OtherSocket, m_Stop})
        if (fd >= 0)
            ::close(fd);
}

void FakeUdpPing::SetMode(Mode mode)
{
    std::lock_guard held(m_Lock);
    m_Mode = mode;
}

void FakeUdpPing::SetAnswerFields(const AnswerFields& fields)
{
    std::lock_guard held(m_Lock);
    m_Fields = fields;
}

std::vector<FakeUdpPing::Sighting> FakeUdpPing::Sightings() const
{
    std::lock_guard held(m_Lock);
    return m_Sightings;
}

bool FakeUdpPing::WaitForSightings(std::size_t count) const
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, std::chrono::seconds(20), [&] { return m_Sightings.size() >= count; });
}

std::size_t FakeUdpPing::Ignored() const
{
    std::lock_guard held(m_Lock);
    return m_Ignored;
}

void FakeUdpPing::Observe(std::function<void(const Sighting&)> observer)
{
    std::lock_guard held(m_Lock);
    m_Observer = std::move(observer);
}

std::string FakeUdpPing::ToLine(const Sighting& sighting)
{
    return std::to_string(sighting.kind) + " " + std::to_string(sighting.senderId) + " " +
           std::to_string(sighting.connectionIdentifier) + " " + sighting.address + " " + std::to_string(sighting.port);
}

std::optional<FakeUdpPing::Sighting> FakeUdpPing::FromLine(const std::string& line)
{
    std::istringstream in(line);
    unsigned kind = 0;
    unsigned port = 0;
    Sighting sighting;
    if (!(in >> kind >> sighting.senderId >> sighting.connectionIdentifier >> sighting.address >> port) || kind > 255 ||
        port > 65535)
        return std::nullopt;
    sighting.kind = uint8_t(kind);
    sighting.port = uint16_t(port);
    return sighting;
}

std::vector<uint8_t> FakeUdpPing::Datagram(const rdhelper::CCommand& command, Framing framing)
{
    std::vector<uint8_t> datagram(HeaderSize(framing), 0);
    command.WriteV1ToBuffer(datagram);
    return datagram;
}

std::optional<rdhelper::CCommand> FakeUdpPing::CommandOf(const uint8_t* datagram, std::size_t length,
                                                        Framing* framing)
{
    Framing found = Framing::Plain;
    if (!FrameAt(datagram, length, kPlainHeaderSize)) {
        if (!FrameAt(datagram, length, kLossControlHeaderSize))
            return std::nullopt;
        found = Framing::LossControl;
    }
    const std::size_t header = HeaderSize(found);
    rdasiolib::CommandStreamParser parser;
    parser.Append(datagram + header, length - header);
    rdhelper::CCommand command;
    rdhelper::CCommandHeader commandHeader;
    if (parser.Parse(command, commandHeader))
        return std::nullopt;
    if (framing)
        *framing = found;
    return command;
}

void FakeUdpPing::Serve()
{
    std::vector<uint8_t> buffer(kMaxDatagram);
    for (;;) {
        pollfd watched[] = {{m_Stop, POLLIN, 0}, {m_Socket, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        if (watched[0].revents)
            return;
        if (!watched[1].revents)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(m_Socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                       &fromLength);
        if (got >= 0)
            Handle(buffer.data(), std::size_t(got), from.sin_addr.s_addr, ntohs(from.sin_port));
    }
}

void FakeUdpPing::Handle(const uint8_t* datagram, std::size_t length, uint32_t fromAddress, uint16_t fromPort)
{
    Framing framing = Framing::Plain;
    const std::optional<rdhelper::CCommand> command = CommandOf(datagram, length, &framing);
    const std::optional<rdasiolib::UdpPingPacket> ping =
        command ? rdasiolib::UdpPingPacket::FromCommand(*command) : std::nullopt;
    const bool masterPing = ping && (ping->GetKind() == rdasiolib::UdpPingPacket::kMasterPing1 ||
                                     ping->GetKind() == rdasiolib::UdpPingPacket::kMasterPing2);
    char text[INET_ADDRSTRLEN] = {};
    const in_addr address{fromAddress};
    ::inet_ntop(AF_INET, &address, text, sizeof text);

    Mode mode;
    AnswerFields fields;
    std::function<void(const Sighting&)> observer;
    const Sighting sighting =
        masterPing ? Sighting{ping->GetKind(), ping->GetSenderId(), ping->GetConnectionIdentifier(), text, fromPort}
                   : Sighting{};
    {
        std::lock_guard held(m_Lock);
        if (!masterPing) {
            ++m_Ignored;
            return;
        }
        mode = m_Mode;
        fields = m_Fields;
        observer = m_Observer;
    }
    // Seen by the observer (the master's source) before the sighting counts.
    if (observer)
        observer(sighting);
    {
        std::lock_guard held(m_Lock);
        m_Sightings.push_back(sighting);
        m_Changed.notify_all();
    }
    const int sender = mode == Mode::Answer ? m_Socket : mode == Mode::AnswerFromOther ? m_OtherSocket : -1;
    if (sender < 0)
        return;
    rdasiolib::UdpPingPacket answer(rdasiolib::UdpPingPacket::kConnectivityAnswer);
    answer.SetConnectivityFlags(fields.flags);
    answer.SetAddressText(text);
    answer.SetFirstPort(fromPort);
    answer.SetConnectivityByte1(fields.byte1);
    answer.SetConnectivityByte2(fields.byte2);
    answer.SetConnectivityValue(fields.value);
    const std::vector<uint8_t> bytes = Datagram(answer.ToCommand(), framing);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = fromAddress;
    to.sin_port = htons(fromPort);
    ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace rdtest
