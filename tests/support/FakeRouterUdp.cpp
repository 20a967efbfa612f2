/*
 * Plays the router's end of UDP links for clients that already have a session link.
 * HandleSessionRecord answers a client's request on that session with a port, a number and a
 * token. The client's UDP request with that token then makes the link's Side build a carrier and
 * send an acknowledgement over UDP. Commands may leave by UDP once the client's own
 * acknowledgement has come back on the session. Links in use are kept in m_Sides, and replaced or
 * forgotten ones in m_Gone, so that their reports and relay records can still be read. Both lists
 * and the switches are guarded by m_Lock, which is released before a Side is closed.
 */
#include "support/FakeRouterUdp.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/UdpToRouterRecord.h"
#include "support/UdpDatagramBytes.h"
#include "transport/CUdpConnection.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/CommandStreamParser.h"
#include "transport/CongestionControl.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/NativeUdpSocket.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrier.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpSocketHolder.h"
#include "transport/UdpTransmissionControl.h"

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <random>

namespace rdtest {

namespace {

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::IUdpSocket;
using rdnetwork::UdpToRouterRecord;
using Endpoint = IUdpSocket::Endpoint;

// Lets what is queued on the strand run; bounded, so that a stuck strand cannot hang the router.
// Not on the I/O worker itself (a tunnel link ends there), which would wait for its own work.
void Settle(rdhelper::CStrand& strand)
{
    if (strand.GetIOService().get_executor().running_in_this_thread())
        return;
    // Work that runs on the strand may post more work behind the first marker, so one round is not
    // enough; each further round covers what the round before it queued. A strand that does not
    // run at all costs one wait of 5 seconds, because the first timeout returns.
    for (int round = 0; round < 3; ++round) {
        // Shared with the posted work: after a timeout this function has returned, and the marker
        // may still run later and set the promise.
        auto done = std::make_shared<std::promise<void>>();
        strand.Post([done] { done->set_value(); });
        if (done->get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return;
    }
}

// Draws once from the random device for each byte and keeps the low 8 bits of the draw, so a draw
// of 0x12345678 gives the byte 0x78.
UdpToRouterRecord::Token RandomToken()
{
    std::random_device source;
    UdpToRouterRecord::Token token{};
    for (uint8_t& byte : token)
        byte = uint8_t(source());
    return token;
}

// The router's native socket, which shows its side every datagram before the connection reads
// it: the first one the client numbered shows that the client runs the packet-loss control, and
// the client's UDP requests (which carry no connection number) are taken here, also once the
// connection reads. It reads into bytes of its own, which it then hands on in the buffer.
class WatchedSocket : public IUdpSocket {
public:
    using Watch = std::function<void(const uint8_t* datagram, std::size_t size, const Endpoint& sender)>;

    explicit WatchedSocket(boost::asio::io_context& service) : m_Native(rdasiolib::CreateNativeUdpSocket(service)) {}

    // May be called while datagrams arrive: Tell copies the watch under the same lock, so a
    // datagram sees either the old watch or the new one.
    void SetWatch(Watch watch)
    {
        std::lock_guard held(m_Lock);
        m_Watch = std::move(watch);
    }

    bool IsOpen() const override { return m_Native->IsOpen(); }
    void Connect(const Endpoint& endpoint) override { m_Native->Connect(endpoint); }
    void Shutdown(uint64_t connectionId) override { m_Native->Shutdown(connectionId); }
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        m_Native->AsyncSendTo(buffer, std::move(handler));
    }
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                     CompletionHandler handler) override
    {
        m_Native->AsyncSendTo(buffer, endpoint, std::move(handler));
    }
    void AsyncSendBatch(const std::vector<std::shared_ptr<IUdpCmdBuffer>>& buffers, BatchHandler handler) override
    {
        m_Native->AsyncSendBatch(buffers, std::move(handler));
    }
    // Every reader of this socket gives an endpoint of its own; none takes a datagram at once.
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        AsyncReceiveFrom(buffer, m_Sender, std::move(handler));
    }
    // Reads from the native socket directly instead of through m_Native's own receive, so that the
    // bytes are at hand in one piece for the watch. The caller must keep both this object and the
    // sender endpoint alive until the handler runs, since the handler holds plain references to
    // them; the buffer and the bytes are kept alive by the handler itself.
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender,
                          CompletionHandler handler) override
    {
        auto bytes = std::make_shared<std::vector<uint8_t>>(rdasiolib::NativeUdpSocket::kReceiveSize);
        m_Native->GetSocket().socket.async_receive_from(
            boost::asio::buffer(*bytes), sender,
            [this, buffer, bytes, &sender, handler = std::move(handler)](const boost::system::error_code& error,
                                                                         std::size_t size) {
                if (error) {
                    // A failed receive still leaves the buffer prepared and with a size of 0, so
                    // the reader does not find an earlier datagram's size in it.
                    buffer->PrepareDatagram(rdasiolib::NativeUdpSocket::kReceiveSize);
                    buffer->SetReceivedSize(0);
                } else {
                    Scatter(*buffer, *bytes, size);
                    // The watch comes before the handler, so whatever it posts is queued before
                    // the reader goes on with the same datagram.
                    Tell(bytes->data(), size, sender);
                }
                handler(error, size);
            });
    }
    Endpoint& GetRemoteEndpoint() override { return m_Native->GetRemoteEndpoint(); }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        return m_Native->GetLocalEndpoint(error);
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Native->GetSocket(); }

private:
    // Spreads one datagram over the ranges the buffer offers, in their order. With 100 bytes and
    // ranges of 16 and 2000, the first takes 16 and the second min(2000, 84) = 84; any range after
    // that takes 0. The received size is set last, once the bytes are in place.
    static void Scatter(IUdpCmdBuffer& buffer, const std::vector<uint8_t>& bytes, std::size_t size)
    {
        std::size_t at = 0;
        for (const auto& range : buffer.PrepareDatagram(rdasiolib::NativeUdpSocket::kReceiveSize)) {
            const std::size_t count = std::min<std::size_t>(range.size, size - at);
            std::copy_n(bytes.begin() + std::ptrdiff_t(at), count, range.data);
            at += count;
        }
        buffer.SetReceivedSize(size);
    }
    void Tell(const uint8_t* datagram, std::size_t size, const Endpoint& sender)
    {
        // Called from a copy with the lock released, so a watch may take its time or set another
        // watch without blocking on m_Lock.
        Watch watch;
        {
            std::lock_guard held(m_Lock);
            watch = m_Watch;
        }
        if (watch)
            watch(datagram, size, sender);
    }

    const std::unique_ptr<IUdpSocket> m_Native;
    Endpoint m_Sender;
    std::mutex m_Lock;
    Watch m_Watch;
};

} // namespace

// The notes of the UDP side, shared with its links, which may outlive a call.
struct FakeRouterUdpNotes {
    std::mutex lock;
    FakeRouterUdp::Note note;

    // The note is copied and then called without the lock, so it may itself call ObserveNotes. A
    // note that was just replaced can therefore still be finishing a call.
    void Tell(const std::string& text)
    {
        FakeRouterUdp::Note copy;
        {
            std::lock_guard held(lock);
            copy = note;
        }
        if (copy)
            copy(text);
    }
};

// The router's carrier of one link: the UDP control commands and the heartbeat are its own, the
// client's repeated UDP requests go to the handshake, everything else to the router.
class FakeRouterUdp::Carrier : public rdasiolib::UdpCarrier {
public:
    // Runs on the strand of the session it is given. The side is held weakly because the side owns
    // this carrier; a strong pointer back would keep both alive for good.
    Carrier(const std::shared_ptr<rdasiolib::RemoteSession>& session, std::weak_ptr<Side> side)
        : UdpCarrier(session, session->GetStrand(), rdhelper::CarrierType::UdpToRouter), m_Side(std::move(side))
    {
    }

protected:
    void ProcessCommand(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header) override;
    void OnEndCarrier() override;

private:
    // Expires with the side; from then on ProcessCommand drops what arrives and OnEndCarrier tells
    // nobody.
    const std::weak_ptr<Side> m_Side;
};

// One link's end at the router: its connection, the relay or second socket, the carrier and the
// counters. The handshake runs on the connection's strand, while the router calls Send, Report and
// Close from outside it. m_Lock guards the counters and flags for both, and m_Gate covers the
// calls into the router. It must be owned by a shared_ptr before Open, which takes weak and shared
// pointers to it; that is why the constructor does not open anything.
class FakeRouterUdp::Side : public std::enable_shared_from_this<Side> {
public:
    Side(std::size_t link, SessionSend send, CommandHandler received, std::shared_ptr<FakeRouterUdpNotes> notes)
        : link(link), m_Send(std::move(send)), m_Received(std::move(received)), m_Notes(std::move(notes))
    {
    }

    // Makes the connection (and the relay in front of it, or the socket of the other port) and
    // starts reading the handshake's datagrams.
    void Open(uint16_t clientNumber, bool otherPort, bool lossControl, uint64_t seed)
    {
        m_ClientNumber = clientNumber;
        m_Token = RandomToken();
        std::unique_ptr<WatchedSocket> made;
        WatchedSocket* socket = nullptr;
        // The factory has to run inside this call: it captures locals by reference, and the plain
        // socket pointer it leaves behind is used below to set the watch. The connection owns the
        // socket from then on.
        m_Connection = rdasiolib::CUdpConnection::CreatePlc([&](rdasiolib::CUdpConnection&, rdhelper::CStrand& strand) {
            made = std::make_unique<WatchedSocket>(strand.GetIOService());
            socket = made.get();
            return std::unique_ptr<IUdpSocket>(std::move(made));
        });
        // Before the carrier exists: the controls are replaced only then.
        if (lossControl)
            m_Connection->ActivateUdpTransmissionControl();
        // The watch lives in the socket, which the connection owns and this side owns in turn, so
        // it holds the side weakly to avoid a ring of owners.
        socket->SetWatch([weak = weak_from_this()](const uint8_t* datagram, std::size_t size, const Endpoint& sender) {
            if (const auto self = weak.lock())
                self->Watch(datagram, size, sender);
        });
        boost::system::error_code error;
        const uint16_t port = m_Connection->GetUdpSocket().GetLocalEndpoint(error).port();
        // With the other port there is no relay: the client sends straight to the connection's
        // port, and the acknowledgement comes from a second socket with a port of its own.
        // Impairments and packet records do not exist for such a link.
        if (otherPort) {
            m_Other = std::make_unique<boost::asio::ip::udp::socket>(
                *rdhelper::CIOService::GetIOService(),
                boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
            m_Report.udpPort = port;
            m_Report.ackPort = m_Other->local_endpoint().port();
        } else {
            m_Relay = std::make_unique<UdpImpairmentRelay>(seed);
            // Side A is the client and side B the connection's socket. The client's port is not
            // known at this time, hence the 0. The client is told the relay's port for A, so its
            // datagrams pass through the relay in both directions.
            m_Relay->SetPeers(0, port);
            m_Report.udpPort = m_Relay->GetPortForA();
            m_Report.ackPort = m_Report.udpPort;
        }
        // Reading starts last, when the ports are in the report and the watch is set. The posted
        // work holds the side, which lives at least until the first receive is started.
        m_Connection->GetStrand().Post([self = shared_from_this()] { self->Receive(); });
    }

    // The record that answers the client on the session. It names the port the client shall send
    // to, which is the relay's when there is one, the connection's local tag as its number, and
    // the token that TakeRequest later compares. Open must have run, since it makes the connection
    // and fills in the port.
    UdpToRouterRecord Response() const
    {
        UdpToRouterRecord response(UdpToRouterRecord::kRouterResponse);
        response.SetUdpPort(m_Report.udpPort);
        response.SetConnectionNumber(m_Connection->GetLocalTag());
        response.SetPacketSize(kPacketSize);
        response.SetToken(m_Token);
        response.SetIpv4Address(kLoopback);
        return response;
    }

    void SendOnSession(const rdhelper::CCommand& command) const
    {
        if (m_Send)
            m_Send(command);
    }

    // Comes from the session link, not over UDP. Until this flag is set Send refuses, even when
    // the carrier is already built.
    void ClientAcknowledged()
    {
        {
            std::lock_guard held(m_Lock);
            m_Report.clientAcknowledged = true;
        }
        Tell("udp link " + std::to_string(link) + ": client acknowledged");
    }

    // Returns false when the link cannot carry yet or no longer can, in which case nothing is
    // counted or sent. True means the command was handed to the carrier, not that it arrived.
    bool Send(const rdhelper::CCommand& command)
    {
        std::shared_ptr<Carrier> carrier;
        {
            std::lock_guard held(m_Lock);
            if (!m_Report.clientAcknowledged || m_Report.carrierEnded || !m_Carrier)
                return false;
            carrier = m_Carrier;
            ++m_Report.commandsOut;
            if (command.GetType() == rdhelper::CMD_DATA_STREAM)
                ++m_Report.streamPacketsOut;
        }
        // Called with m_Lock released, since the carrier's callbacks, such as CarrierEnded, take
        // that same lock.
        carrier->SendCmd(command, {}, {});
        return true;
    }

    bool IsCarrying() const
    {
        std::lock_guard held(m_Lock);
        return m_Report.clientAcknowledged && !m_Report.carrierEnded && m_Carrier;
    }

    LinkReport Report() const
    {
        std::lock_guard held(m_Lock);
        return m_Report;
    }

    // Null for a link that answers from the other port, and before Open; callers have to check.
    UdpImpairmentRelay* Relay() const { return m_Relay.get(); }

    // No callback reaches the router once this returns.
    void Close()
    {
        {
            // Taking the gate waits for a callback that runs on another thread, and clearing the
            // handler under it keeps later commands from reaching the router.
            std::lock_guard gate(m_Gate);
            m_Received = nullptr;
            m_Send = nullptr;
        }
        std::shared_ptr<Carrier> carrier;
        {
            std::lock_guard held(m_Lock);
            // Set before the connection is closed, so that a receive which ends because of the
            // closing does not start another one.
            m_Closing = true;
            carrier = m_Carrier;
        }
        m_Connection->Close(false);
        Settle(m_Connection->GetStrand());
        if (carrier) {
            carrier->StopHeartbeat();
            Settle(m_Session->GetStrand());
        }
        if (m_Other) {
            boost::system::error_code ignored;
            m_Other->close(ignored);
        }
    }

    // From the client over UDP, on the carrier's strand.
    void FromClient(const rdhelper::CCommand& command)
    {
        {
            std::lock_guard held(m_Lock);
            ++m_Report.commandsIn;
        }
        std::lock_guard gate(m_Gate);
        if (m_Received)
            m_Received(link, command);
    }

    // Only the first heartbeat has an effect here: it sets the flag, activates the carrier and
    // writes one note. Later ones return early, and the carrier's own handling follows in
    // ProcessCommand each time.
    void HeartbeatSeen(rdasiolib::UdpCarrier& carrier)
    {
        {
            std::lock_guard held(m_Lock);
            if (m_Report.heartbeat)
                return;
            m_Report.heartbeat = true;
        }
        // The client watches the path: the router does too.
        carrier.Activate();
        Tell("udp link " + std::to_string(link) + ": heartbeat");
    }

    // Writes its note once, however often the carrier reports its end. After it Send and
    // IsCarrying return false, so commands go another way.
    void CarrierEnded()
    {
        {
            std::lock_guard held(m_Lock);
            if (m_Report.carrierEnded)
                return;
            m_Report.carrierEnded = true;
        }
        Tell("udp link " + std::to_string(link) + ": carrier ended");
    }

    const std::size_t link;

private:
    void Tell(const std::string& text) const { m_Notes->Tell(text); }

    // Read again into a buffer of its own, which unpacks the frame as the connection would.
    void Watch(const uint8_t* datagram, std::size_t size, const Endpoint& sender)
    {
        // A datagram that is no longer than the header has no command in it to look at.
        if (size <= rdasiolib::UdpCmdBufferPlc::kHeaderSize)
            return;
        const std::shared_ptr<IUdpCmdBuffer> copy = m_Connection->GetCommandBufferFactory()->GetReceiveBuffer();
        std::size_t at = 0;
        for (const auto& range : copy->PrepareDatagram(rdasiolib::NativeUdpSocket::kReceiveSize)) {
            const std::size_t count = std::min<std::size_t>(range.size, size - at);
            std::copy_n(datagram + at, count, range.data);
            at += count;
        }
        copy->SetReceivedSize(size);
        if (copy->PeekCCmdType() == rdhelper::CMD_REQUEST_UDP_TO_ROUTER) {
            copy->Commit(size);
            // A parser made for this one datagram, so an incomplete command in it leaves nothing
            // behind for the next. The request is handed to the strand because TakeRequest changes
            // the connection and the carrier, which belong there.
            rdasiolib::CommandStreamParser parser;
            parser.Append(copy->Data(), copy->GetConstStreamBuffer().Size());
            rdhelper::CCommand command;
            rdhelper::CCommandHeader header;
            // A repeated request means the acknowledgement was lost: it is answered again.
            if (!parser.Parse(command, header))
                m_Connection->GetStrand().Post(
                    [self = shared_from_this(), command, sender] { self->TakeRequest(command, sender); });
            return;
        }
        // The exchange is reached just for numbered datagrams and returns true from the second one
        // on, so the report and the note are made once per link.
        if (!copy->IsSequenced() || m_LossControl.exchange(true))
            return;
        {
            std::lock_guard held(m_Lock);
            m_Report.lossControl = true;
        }
        Tell("udp link " + std::to_string(link) + ": the client numbers its datagrams");
    }

    // One receive of the socket waits at a time; once the carrier is there the datagram it
    // brings goes to the connection, which reads on by itself.
    void Receive()
    {
        {
            std::lock_guard held(m_Lock);
            if (m_Closing)
                return;
        }
        const std::shared_ptr<IUdpCmdBuffer> buffer = m_Connection->GetCommandBufferFactory()->GetReceiveBuffer();
        // Shared, because the socket writes the sender's address into it when the datagram
        // arrives, long after this method has returned.
        auto sender = std::make_shared<Endpoint>();
        m_Connection->GetUdpSocket().AsyncReceiveFrom(
            buffer, *sender,
            [self = shared_from_this(), buffer, sender](const boost::system::error_code& error, std::size_t bytes) {
                self->m_Connection->GetStrand().Dispatch(
                    [self, buffer, sender, error, bytes] { self->Received(error, bytes, buffer, *sender); });
            });
    }

    void Received(const boost::system::error_code& error, std::size_t bytes,
                  const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& sender)
    {
        if (error) {
            // An aborted receive or a closed socket ends the chain of receives. Another error,
            // such as a report that a port was unreachable, concerns one datagram, so reading goes
            // on.
            if (error != boost::asio::error::operation_aborted && m_Connection->GetUdpSocket().IsOpen())
                Receive();
            return;
        }
        // The watch posts TakeRequest before this runs, so the carrier may already exist for the
        // very datagram that asked for it. That datagram is then delivered as well, and the
        // carrier's ProcessCommand ignores the request in it.
        if (m_Carrier) {
            m_Connection->DeliverReceived(buffer, bytes, sender);
            return;
        }
        // The socket's watch took the UDP requests; nothing else has a carrier to go to yet.
        Receive();
    }

    // On the connection's strand.
    void TakeRequest(const rdhelper::CCommand& command, const Endpoint& sender)
    {
        const std::optional<UdpToRouterRecord> record = UdpToRouterRecord::FromCommand(command);
        if (!record || record->GetRequestState() != UdpToRouterRecord::kClientUdpRequest) {
            Tell("udp link " + std::to_string(link) + ": unexpected UDP record of " +
                 std::to_string(command.GetLength()) + " bytes, dropped");
            return;
        }
        if (record->GetToken() != m_Token) {
            {
                std::lock_guard held(m_Lock);
                ++m_Report.refusedRequests;
            }
            Tell("udp link " + std::to_string(link) + ": UDP request with a wrong token refused");
            return;
        }
        {
            std::lock_guard held(m_Lock);
            m_Report.requestSizes.push_back(command.GetLength());
        }
        Tell("udp link " + std::to_string(link) + ": UDP request of " + std::to_string(command.GetLength()) +
             " bytes, packet size " + std::to_string(record->GetPacketSize()));
        if (!m_Carrier)
            BuildCarrier(sender);
        SendAck(sender);
    }

    // Turns the half-open connection into a carrier aimed at the sender. With a relay the sender
    // is the relay's address, so the answers pass through it too. The remote endpoint is written
    // before the connection adopts it, and the transmission control starts after the carrier is
    // attached.
    void BuildCarrier(const Endpoint& sender)
    {
        m_Partner = sender;
        m_Connection->GetUdpSocket().GetRemoteEndpoint() = sender;
        m_Connection->AdoptSocketEndpoint();
        m_Connection->SetPartnerTag(m_ClientNumber);
        m_Connection->RaiseMaxPayload(kPacketSize);
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<rdasiolib::IProcessCommandHandler>(made);
        };
        factories.carrierProducerContainer = rdasiolib::CreateDefaultCarrierProducerContainer;
        m_Session = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Incoming, factories);
        auto carrier = std::make_shared<Carrier>(m_Session, weak_from_this());
        carrier->AddConnection(m_Connection, rdasiolib::RemoteSession::kReadSizeDefault);
        carrier->SetCommandBufferFactory(m_Connection->GetCommandBufferFactory());
        carrier->LinkHeartbeat();
        // The carrier's own session has no active carrier to tell the client on: its congestion
        // notices go on the client's session link.
        carrier->GetCongestionControl().SetNoticeHandler(
            [weak = weak_from_this(), weakCarrier = std::weak_ptr<Carrier>(carrier)](bool congested) {
                const auto self = weak.lock();
                const auto made = weakCarrier.lock();
                if (!self || !made)
                    return;
                const uint64_t outstanding = made->GetCongestionControl().GetOutstandingBytes();
                const uint32_t state = congested ? rdasiolib::CongestionControl::kStateCongested
                                                 : rdasiolib::CongestionControl::kStateCongestionOver;
                self->SendOnSession(rdasiolib::CongestionControl::MakeNotice(state, outstanding, made->GetClientID()));
                self->Tell("udp link " + std::to_string(self->link) + ": congestion notice, state " +
                           std::to_string(state) + ", " + std::to_string(outstanding) + " bytes outstanding");
            });
        m_Connection->setRemoteSession(carrier);
        m_Connection->StartTransmissionControl();
        {
            // Published last, under the lock, so that Send on another thread finds either no
            // carrier or one that is completely set up.
            std::lock_guard held(m_Lock);
            m_Carrier = carrier;
            m_Report.carrierBuilt = true;
        }
        Tell("udp link " + std::to_string(link) + ": carrier to " + sender.address().to_string() + ":" +
             std::to_string(sender.port()));
    }

    // Sends the acknowledgement straight from the socket instead of through the carrier. The
    // second socket bypasses the connection, so the client sees another source port than the one
    // it sent to. In the other branch the empty handler holds the buffer until the send is over.
    void SendAck(const Endpoint& sender)
    {
        const rdhelper::CCommand ack = UdpToRouterRecord(UdpToRouterRecord::kRouterAck).ToCommand();
        const std::shared_ptr<IUdpCmdBuffer> buffer = m_Connection->GetCommandBufferFactory()->GetBufferForCommand(ack);
        buffer->SetTag(m_Connection->GetLocalTag());
        if (m_Other) {
            boost::system::error_code ignored;
            m_Other->send_to(boost::asio::buffer(WireBytes(*buffer)), sender, 0, ignored);
        } else {
            m_Connection->GetUdpSocket().AsyncSendTo(buffer, sender,
                                                     [buffer](const boost::system::error_code&, std::size_t) {});
        }
        std::lock_guard held(m_Lock);
        ++m_Report.acksSent;
    }

    SessionSend m_Send;
    CommandHandler m_Received;
    const std::shared_ptr<FakeRouterUdpNotes> m_Notes;
    // Held while a callback runs, so that Close can cut them off; the router may call back in.
    std::recursive_mutex m_Gate;
    mutable std::mutex m_Lock;
    LinkReport m_Report;
    bool m_Closing = false;
    uint16_t m_ClientNumber = 0;
    UdpToRouterRecord::Token m_Token{};
    std::atomic<bool> m_LossControl{false};
    std::shared_ptr<rdasiolib::CUdpConnection> m_Connection;
    std::unique_ptr<UdpImpairmentRelay> m_Relay;
    std::unique_ptr<boost::asio::ip::udp::socket> m_Other;
    // On the connection's strand.
    std::optional<Endpoint> m_Partner;
    std::shared_ptr<rdasiolib::RemoteSession> m_Session;
    std::shared_ptr<Carrier> m_Carrier;
};

// Sorts what the client sends over UDP. Heartbeats, resend requests and acknowledgements stay
// within this hop and go to the base class, so they are not counted in commandsIn; what the
// default branch passes on is counted there.
void FakeRouterUdp::Carrier::ProcessCommand(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header)
{
    const std::shared_ptr<Side> side = m_Side.lock();
    if (!side)
        return;
    switch (command.GetType()) {
    case rdhelper::CMD_UDP_HEARTBEAT:
        side->HeartbeatSeen(*this);
        UdpCarrier::ProcessCommand(command, header);
        return;
    case rdhelper::CMD_UDP_RESENDPACKETS:
    case rdhelper::CMD_UDP_ACKPACKETS:
    case rdasiolib::UdpTransmissionControl::kUdpAck2:
        UdpCarrier::ProcessCommand(command, header);
        return;
    case rdhelper::CMD_UDP_FLUSHSENDBUFFER:
        // A carrier switch is the client's and its partner's business; this hop has nothing to hand over.
        return;
    case rdhelper::CMD_REQUEST_UDP_TO_ROUTER:
        // The socket's watch took it.
        return;
    default:
        side->FromClient(command);
    }
}

void FakeRouterUdp::Carrier::OnEndCarrier()
{
    // The base class finishes its own end first; the side then marks the link as ended.
    UdpCarrier::OnEndCarrier();
    if (const std::shared_ptr<Side> side = m_Side.lock())
        side->CarrierEnded();
}

FakeRouterUdp::FakeRouterUdp(CommandHandler received, uint64_t seed)
    : m_Received(std::move(received)), m_Seed(seed), m_NotesHolder(std::make_shared<FakeRouterUdpNotes>())
{
}

FakeRouterUdp::~FakeRouterUdp() { Close(); }

// May be called again, as the destructor does: the map is emptied under the lock, so a second call
// finds nothing to close. These sides do not move to m_Gone, so Report afterwards knows just the
// links that were replaced or forgotten before.
void FakeRouterUdp::Close()
{
    std::vector<std::shared_ptr<Side>> sides;
    {
        std::lock_guard held(m_Lock);
        for (auto& [link, side] : m_Sides)
            sides.push_back(side);
        m_Sides.clear();
    }
    for (const auto& side : sides)
        side->Close();
}

void FakeRouterUdp::ObserveNotes(Note note)
{
    std::lock_guard held(m_NotesHolder->lock);
    m_NotesHolder->note = std::move(note);
}

void FakeRouterUdp::Tell(const std::string& note) const { m_NotesHolder->Tell(note); }

std::shared_ptr<FakeRouterUdp::Side> FakeRouterUdp::SideOf(std::size_t link) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_Sides.find(link);
    return found == m_Sides.end() ? nullptr : found->second;
}

void FakeRouterUdp::HandleSessionRecord(std::size_t link, const rdhelper::CCommand& command, SessionSend send)
{
    const std::optional<UdpToRouterRecord> record = UdpToRouterRecord::FromCommand(command);
    if (!record) {
        Tell("udp link " + std::to_string(link) + ": record of " + std::to_string(command.GetLength()) +
             " bytes refused");
        return;
    }
    switch (record->GetRequestState()) {
    case UdpToRouterRecord::kClientRequest: {
        bool otherPort = false;
        bool lossControl = true;
        uint64_t seed = 0;
        {
            std::lock_guard held(m_Lock);
            otherPort = m_OtherPort;
            lossControl = m_LossControl;
            // Each link gets a seed of its own that repeats from run to run: with a seed of 100
            // the first link made uses 100 and the second 101. The count also moves on for a link
            // without a relay.
            seed = m_Seed + m_Made++;
        }
        // A client that asks again on the same link gets a new side, with a new port and token.
        // The old one is moved to m_Gone and closed.
        auto side = std::make_shared<Side>(link, send, m_Received, m_NotesHolder);
        side->Open(record->GetConnectionNumber(), otherPort, lossControl, seed);
        if (UdpImpairmentRelay* relay = side->Relay())
            Apply(*relay);
        std::shared_ptr<Side> replaced;
        {
            std::lock_guard held(m_Lock);
            if (const auto found = m_Sides.find(link); found != m_Sides.end()) {
                replaced = found->second;
                m_Gone.push_back(replaced);
            }
            m_Sides[link] = side;
        }
        if (replaced)
            replaced->Close();
        const UdpToRouterRecord response = side->Response();
        Tell("udp link " + std::to_string(link) + ": client " + std::to_string(record->GetConnectionNumber()) +
             " asks, answered with port " + std::to_string(response.GetUdpPort()) + ", number " +
             std::to_string(response.GetConnectionNumber()));
        // Sent after the side is in m_Sides, so that a quick acknowledgement from the client finds
        // it there.
        side->SendOnSession(response.ToCommand());
        return;
    }
    case UdpToRouterRecord::kClientAck:
        if (const std::shared_ptr<Side> side = SideOf(link)) {
            side->ClientAcknowledged();
            return;
        }
        Tell("udp link " + std::to_string(link) + ": client acknowledgement without a link");
        return;
    default:
        Tell("udp link " + std::to_string(link) + ": unexpected state " + std::to_string(record->GetRequestState()) +
             " on the session");
    }
}

// Makes no side; that happens when the client answers with a request of its own.
void FakeRouterUdp::InitLink(std::size_t link, const SessionSend& send)
{
    Tell("udp link " + std::to_string(link) + ": router asks the client to start a link");
    send(UdpToRouterRecord(UdpToRouterRecord::kInitByRouter).ToCommand());
}

bool FakeRouterUdp::Send(std::size_t link, const rdhelper::CCommand& command)
{
    {
        // A silent router's datagrams never arrive: the link's stream carries what would be lost.
        std::lock_guard held(m_Lock);
        if (m_Stopped)
            return false;
    }
    const std::shared_ptr<Side> side = SideOf(link);
    return side && side->Send(command);
}

bool FakeRouterUdp::IsCarrying(std::size_t link) const
{
    const std::shared_ptr<Side> side = SideOf(link);
    return side && side->IsCarrying();
}

// Removes the link but keeps its side in m_Gone for later reports and counts. The side is closed
// after the lock is released, because closing can wait for a strand whose work may need m_Lock.
void FakeRouterUdp::Forget(std::size_t link)
{
    std::shared_ptr<Side> side;
    {
        std::lock_guard held(m_Lock);
        const auto found = m_Sides.find(link);
        if (found == m_Sides.end())
            return;
        side = found->second;
        m_Gone.push_back(side);
        m_Sides.erase(found);
    }
    side->Close();
}

// The impairment set for a direction with the switches laid over it; the stored one stays as it
// was, so ending a switch brings it back. A set delay of 20 becomes 20 + kFixedDelayMs. Stopping
// drops the direction to the client alone, so its own datagrams still come in. The caller holds
// m_Lock.
FakeRouterUdp::Impairment FakeRouterUdp::Effective(Direction direction) const
{
    Impairment impairment = m_Impairments[direction];
    if (m_Delayed)
        impairment.delayMs += kFixedDelayMs;
    if (m_Stopped && direction == kToClient)
        impairment.drop = 1;
    return impairment;
}

void FakeRouterUdp::Apply(UdpImpairmentRelay& relay) const
{
    std::lock_guard held(m_Lock);
    relay.SetImpairment(UdpImpairmentRelay::kAToB, Effective(kToRouter));
    relay.SetImpairment(UdpImpairmentRelay::kBToA, Effective(kToClient));
}

void FakeRouterUdp::SetImpairment(Direction direction, const Impairment& impairment)
{
    {
        std::lock_guard held(m_Lock);
        m_Impairments[direction] = impairment;
    }
    Reapply();
}

// Brings the relays of the present links up to date after a change. Links, SideOf and Apply each
// take m_Lock themselves, so the setters release it before they call this.
void FakeRouterUdp::Reapply()
{
    for (const std::size_t link : Links())
        if (const std::shared_ptr<Side> side = SideOf(link); side && side->Relay())
            Apply(*side->Relay());
}

void FakeRouterUdp::DelayEverything(bool delayed)
{
    {
        std::lock_guard held(m_Lock);
        m_Delayed = delayed;
    }
    Tell(delayed ? "udp: everything delayed by 500 ms" : "udp: delay ended");
    Reapply();
}

void FakeRouterUdp::StopAnswering(bool stopped)
{
    {
        std::lock_guard held(m_Lock);
        m_Stopped = stopped;
    }
    Tell(stopped ? "udp: answering stopped" : "udp: answering again");
    Reapply();
}

// Read when a link is made, so it affects later requests and leaves existing links as they are;
// UseLossControl works the same way.
void FakeRouterUdp::AnswerFromOtherPort(bool other)
{
    std::lock_guard held(m_Lock);
    m_OtherPort = other;
}

void FakeRouterUdp::UseLossControl(bool used)
{
    std::lock_guard held(m_Lock);
    m_LossControl = used;
}

FakeRouterUdp::LinkReport FakeRouterUdp::Report(std::size_t link) const
{
    if (const std::shared_ptr<Side> side = SideOf(link))
        return side->Report();
    std::lock_guard held(m_Lock);
    // Searched from the newest, since a link can have been replaced several times: the latest side
    // tells how it ended. A link that was never made gives an empty report.
    for (auto gone = m_Gone.rbegin(); gone != m_Gone.rend(); ++gone)
        if ((*gone)->link == link)
            return (*gone)->Report();
    return {};
}

std::vector<std::size_t> FakeRouterUdp::Links() const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    for (const auto& [link, side] : m_Sides)
        links.push_back(link);
    return links;
}

// Polls copies of the report every 5 milliseconds and calls the condition without a lock held. The
// condition is tested before the time, so it gets a last chance after the limit: with 12
// milliseconds the tests fall at about 0, 5, 10 and 15.
bool FakeRouterUdp::WaitForReport(std::size_t link, const std::function<bool(const LinkReport&)>& condition,
                                  std::chrono::milliseconds limit) const
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition(Report(link)))
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

template <class Each>
uint64_t CountRecords(const std::vector<UdpImpairmentRelay*>& relays, Each each)
{
    uint64_t count = 0;
    for (const UdpImpairmentRelay* relay : relays)
        for (const UdpImpairmentRelay::Record& record : relay->GetRecords())
            count += each(record) ? 1 : 0;
    return count;
}

} // namespace

uint64_t FakeRouterUdp::Count(Direction direction, Fate fate) const
{
    // The cast relies on both enumerations numbering their directions alike: to the router as A to
    // B, to the client as B to A.
    return Counted([&](const UdpImpairmentRelay::Record& record) {
        return record.direction == UdpImpairmentRelay::Direction(direction) && record.fate == fate;
    });
}

uint64_t FakeRouterUdp::Duplicated(Direction direction) const
{
    return Counted([&](const UdpImpairmentRelay::Record& record) {
        // Counts datagrams, not copies: one that was sent twice adds 1.
        return record.direction == UdpImpairmentRelay::Direction(direction) && record.copies == 2;
    });
}

uint64_t FakeRouterUdp::Reordered(Direction direction) const
{
    return Counted([&](const UdpImpairmentRelay::Record& record) {
        return record.direction == UdpImpairmentRelay::Direction(direction) && record.held;
    });
}

// Covers present links alone, unlike the counts, which include those in m_Gone. A link without a
// relay gives an empty list.
std::vector<UdpImpairmentRelay::Record> FakeRouterUdp::Records(std::size_t link) const
{
    const std::shared_ptr<Side> side = SideOf(link);
    return side && side->Relay() ? side->Relay()->GetRecords() : std::vector<UdpImpairmentRelay::Record>{};
}

uint64_t FakeRouterUdp::Counted(const std::function<bool(const UdpImpairmentRelay::Record&)>& each) const
{
    std::vector<UdpImpairmentRelay*> relays;
    {
        std::lock_guard held(m_Lock);
        for (const auto& [link, side] : m_Sides)
            if (side->Relay())
                relays.push_back(side->Relay());
        for (const auto& side : m_Gone)
            if (side->Relay())
                relays.push_back(side->Relay());
    }
    // Sorted so that equal pointers stand side by side for unique; a relay listed twice would have
    // its records counted twice.
    std::sort(relays.begin(), relays.end());
    relays.erase(std::unique(relays.begin(), relays.end()), relays.end());
    return CountRecords(relays, each);
}

} // namespace rdtest
