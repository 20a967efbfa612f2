// Datagrams as a UDP partner sends them, into a PLC connection whose active UDP carrier belongs to
// a routed session: heartbeats, resend requests, acknowledgements, protected commands, flush
// commands, CMD_UDP_ACK2 and routed data, each with any payload, packet number, delivery flags
// and acknowledgement number, mostly with the partner's tag, sometimes cut short. The connection
// sends into a socket of memory. Nothing may fault, and what the partner sends never closes the
// connection.
#include "FuzzInput.h"
#include "RoutedSessionRun.h"
#include "StrandPool.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "ipc/CStrand.h"
#include "network/CommandHandlerRouting.h"
#include "transport/CUdpConnection.h"
#include "transport/CarrierFactory.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrier.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

using Endpoint = rdasiolib::IUdpSocket::Endpoint;

// The connection's remote endpoint is set to this address and each datagram is delivered as coming
// from it, so the sender matches the partner throughout a run.
const Endpoint kPartner{boost::asio::ip::address_v4::loopback(), 40000};
constexpr uint16_t kPartnerTag = 0x5A5A;

// Sends complete at once; a receive waits until the socket is shut down.
class MemoryUdpSocket : public rdasiolib::IUdpSocket {
public:
    // The io_context is held by reference and must outlive the socket; it comes from the strand
    // that CreatePlc hands to the socket maker.
    explicit MemoryUdpSocket(boost::asio::io_context& service) : m_Service(service), m_Holder(service) {}

    bool IsOpen() const override { return m_Open; }
    void Connect(const Endpoint&) override {}
    void Shutdown(uint64_t) override
    {
        // Marked closed before the waiting receive is ended, so a handler that asks for another
        // receive gets bad_descriptor instead of waiting for ever. The handler is posted, not
        // called here, so it never runs inside Shutdown.
        m_Open = false;
        if (m_Receive)
            boost::asio::post(m_Service, [handler = std::move(m_Receive)] { handler(boost::asio::error::operation_aborted, 0); });
        // A moved-from handler need not test as empty. Clearing it keeps a second Shutdown from
        // posting the same receive again.
        m_Receive = nullptr;
    }
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        AsyncSendTo(buffer, m_Remote, std::move(handler));
    }
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, const Endpoint&,
                     CompletionHandler handler) override
    {
        // Taken before the post, because the posted completion holds only the handler, the error
        // and this size, not the buffer. The full size is reported even when the socket is closed.
        const std::size_t size = buffer->DatagramData().TotalSize();
        const auto error = m_Open ? boost::system::error_code() : boost::asio::error::bad_descriptor;
        boost::asio::post(m_Service, [handler = std::move(handler), error, size] { handler(error, size); });
    }
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        // m_Sender only fills the endpoint parameter; the other overload ignores it, and nothing
        // is written to it.
        AsyncReceiveFrom(buffer, m_Sender, std::move(handler));
    }
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, Endpoint&, CompletionHandler handler) override
    {
        if (!m_Open) {
            boost::asio::post(m_Service, [handler = std::move(handler)] { handler(boost::asio::error::bad_descriptor, 0); });
            return;
        }
        // There is room for one waiting receive. It is never completed with data: the datagrams go
        // in through DeliverReceived, and this handler runs only when Shutdown aborts it.
        m_Receive = std::move(handler);
    }
    // Handed out as a mutable reference, through which the fuzz target sets the partner's address.
    Endpoint& GetRemoteEndpoint() override { return m_Remote; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        error = {};
        return {boost::asio::ip::address_v4::loopback(), 40001};
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Holder; }

private:
    boost::asio::io_context& m_Service;
    rdasiolib::UdpSocketHolder m_Holder;
    Endpoint m_Remote;
    Endpoint m_Sender;
    CompletionHandler m_Receive;
    bool m_Open = true;
};

uint16_t PickType(rdfuzz::FuzzInput& in)
{
    static constexpr uint16_t kTypes[] = {
        rdhelper::CMD_UDP_HEARTBEAT,         rdhelper::CMD_UDP_RESENDPACKETS,   rdhelper::CMD_UDP_ACKPACKETS,
        rdhelper::CMD_UDP_PROTECTEDCCOMMAND, rdhelper::CMD_UDP_FLUSHSENDBUFFER, rdasiolib::UdpTransmissionControl::kUdpAck2,
        rdhelper::CMD_DATA_STREAM,           95,
    };
    // The modulo keeps the index inside the table of eight: a byte of 13 gives index 5, kUdpAck2.
    return kTypes[in.Byte() % (sizeof kTypes / sizeof kTypes[0])];
}

// One datagram of the input, as the partner's socket would have put it on the wire.
std::vector<uint8_t> MakeDatagram(rdfuzz::FuzzInput& in, rdasiolib::UdpCmdBufferFactory& factory)
{
    const uint16_t type = PickType(in);
    size_t got = 0;
    // Asks for 0 to 63 bytes. The command is built with the length in got, not the length asked
    // for, since the input may end sooner.
    const uint8_t* payload = in.Take(in.Byte() % 64, got);
    const std::shared_ptr<rdasiolib::IUdpCmdBuffer> buffer =
        factory.GetBufferForCommand(rdhelper::CCommand(type, payload, uint32_t(got)));
    // One byte steers the header: bit 0 alters the tag, bit 1 marks the packet number as none, bit
    // 2 the acknowledgement number, bit 3 cuts the datagram, and bit 7 adds a top byte to the
    // packet number. With 0x89 the tag is altered, the number may be 0x12000005, and the end is
    // cut.
    const uint8_t how = in.Byte();
    // The XOR changes only the low byte, and a byte of 0 leaves the tag right even with bit 0 set.
    buffer->SetTag(how & 1 ? uint16_t(kPartnerTag ^ in.Byte()) : kPartnerTag);
    buffer->AddDeliveryFlags(in.Byte());
    buffer->SetPacketNumber({uint32_t(in.Byte()) | (how & 0x80 ? uint32_t(in.Byte()) << 24 : 0u), (how & 2) != 0});
    buffer->SetAckNumber({uint32_t(in.Byte()), (how & 4) != 0});
    std::vector<uint8_t> bytes;
    for (const auto& range : buffer->DatagramData())
        bytes.insert(bytes.end(), range.data, range.data + range.size);
    // Drops 0 to 7 bytes from the end; the min keeps the new size from wrapping below zero.
    if (how & 8)
        bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), in.Byte() % 8));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput in(data, size);
    const std::shared_ptr<rdasiolib::RemoteSession> session = rdfuzz::MakeRoutedSession();
    const std::shared_ptr<rdasiolib::CUdpConnection> connection = rdasiolib::CUdpConnection::CreatePlc(
        [](rdasiolib::CUdpConnection&, rdhelper::CStrand& strand) {
            return std::make_unique<MemoryUdpSocket>(strand.GetIOService());
        });
    connection->ActivateUdpTransmissionControl();
    rdfuzz::RunOnStrand(connection->GetStrand(), [&] {
        connection->GetUdpSocket().GetRemoteEndpoint() = kPartner;
        connection->AdoptSocketEndpoint();
        connection->SetPartnerTag(kPartnerTag);
    });
    // The carrier is put into the session before SwitchToCarrier, which picks it by its type
    // alone.
    const std::shared_ptr<rdasiolib::Carrier> carrier =
        rdasiolib::CarrierFactory::CreateUdpCarrier(session, connection, rdhelper::CarrierType::UdpToPartner, false);
    session->AddCarrier(carrier);
    rdfuzz::RunOnStrand(session->GetStrand(), [&] {
        session->GetCarrierContainer().SwitchToCarrier(int(rdhelper::CarrierType::UdpToPartner), [](bool) {});
        carrier->Activate();
    });
    // The same factory builds the partner's datagrams and the receive buffers, so both use one
    // header layout.
    const std::shared_ptr<rdasiolib::UdpCmdBufferFactory> factory = connection->GetCommandBufferFactory();
    while (in.Has(2)) {
        const std::vector<uint8_t> datagram = MakeDatagram(in, *factory);
        const std::shared_ptr<rdasiolib::IUdpCmdBuffer> received = factory->GetReceiveBuffer();
        size_t offset = 0;
        // Scatters the datagram over the prepared ranges. With 20 bytes and ranges of 11 and 100,
        // the first takes 11, the second 9; once offset reaches the datagram's size, further
        // ranges get nothing.
        for (const auto& range : received->PrepareDatagram(65535)) {
            const size_t count = std::min(range.size, datagram.size() - offset);
            if (count > 0)
                std::memcpy(range.data, datagram.data() + offset, count);
            offset += count;
        }
        connection->DeliverReceived(received, datagram.size(), kPartner);
        // Now and then something of this side's own goes out between them.
        if (in.Byte() % 8 == 0)
            carrier->SendCmd(rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, data, uint32_t(std::min<size_t>(size, 40))), {}, {});
    }
    // Work on one strand can queue work on the other, so empty tasks alternate between them to let
    // such handovers settle before the state is read.
    for (int round = 0; round < 3; ++round) {
        rdfuzz::RunOnStrand(connection->GetStrand(), [] {});
        rdfuzz::RunOnStrand(session->GetStrand(), [] {});
    }
    // Has to come before the Close below, which closes the connection on purpose.
    if (connection->IsClosing())
        std::abort();
    session->EndAllCarriers(true);
    connection->Close(false);
    // Gives the handlers queued by the teardown a chance to run while session, connection and
    // carrier are still held here.
    for (int round = 0; round < 3; ++round) {
        rdfuzz::RunOnStrand(connection->GetStrand(), [] {});
        rdfuzz::RunOnStrand(session->GetStrand(), [] {});
    }
    return 0;
}
