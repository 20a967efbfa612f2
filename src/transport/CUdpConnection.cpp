/*
 * Carries version 1 command frames as UDP datagrams for one connection, between a carrier above
 * and a native or supplied socket below. Outgoing buffers are prepared by the transmission
 * control, queued in the send path and released by the flow control into batches for the socket.
 * Incoming datagrams are filtered by sender, tag and frame length, pass through the transmission
 * control and reach the carrier in the order it allows. Sending, receiving and the transmission
 * control share state that is not locked, so their work is posted or dispatched to the
 * connection's strand. The transmission control must be started before received data is taken in.
 */
#include "transport/CUdpConnection.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CStrand.h"
#include "transport/AsioSettings.h"
#include "transport/Carrier.h"
#include "transport/ConnectionManager.h"
#include "transport/NativeUdpSocket.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpFirewallConsideration.h"
#include "transport/UdpReceivedFrame.h"
#include "transport/TransportSettings.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <utility>

namespace rdasiolib {

using namespace rdhelper::LogLevel;

namespace {

// The tag is the low 16 bits of client id plus connection id; without settings the client id
// counts as 0. Client id 0x12345 and connection id 0x10 give 0x12355, hence tag 0x2355.
uint16_t MakeLocalTag(uint64_t connectionId)
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    const uint32_t clientId = settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
    return static_cast<uint16_t>(clientId + static_cast<uint32_t>(connectionId));
}

std::shared_ptr<UdpCmdBufferFactory> MakeFactory(bool plc, UdpStatistics& statistics)
{
    if (plc)
        return std::make_shared<UdpCmdBufferFactoryPlc>(statistics);
    return std::make_shared<UdpCmdBufferFactoryLegacy>(statistics);
}

// A datagram's content must be exactly one version 1 frame: the carrier parses each on its own,
// and a short or overlong one would mix with the next datagram's bytes.
bool IsWholeFrame(const IUdpCmdBuffer& buffer)
{
    const std::size_t size = buffer.GetConstStreamBuffer().Size();
    if (size < rdhelper::CCommand::V1HeaderSize)
        return false;
    const uint8_t* frame = buffer.Data();
    // The length field at offset 3 counts only the bytes after the header, so a length of 20 needs
    // a datagram of exactly V1HeaderSize + 20 bytes.
    return rdhelper::ReadLittleEndian<uint16_t>(frame) == rdhelper::CCommand::V1Magic &&
           rdhelper::CCommand::V1HeaderSize + rdhelper::ReadLittleEndian<uint16_t>(frame + 3) == size;
}

} // namespace

std::shared_ptr<CUdpConnection> CUdpConnection::CreateLegacy()
{
    std::shared_ptr<CUdpConnection> connection(new CUdpConnection(false));
    // The socket needs the connection's strand, so the connection is built first. It is registered
    // last, so the manager never gets one without a socket.
    connection->m_Socket = CreateNativeUdpSocket(connection->m_Strand.GetIOService());
    ConnectionManager::AddConnection(connection);
    return connection;
}

std::shared_ptr<CUdpConnection> CUdpConnection::CreatePlc(const SocketCreator& createSocket)
{
    std::shared_ptr<CUdpConnection> connection(new CUdpConnection(true));
    // The creator already gets a connection owned by a shared pointer, so it can take shared or
    // weak references to it. If it throws, the connection is destroyed without a socket and was
    // never registered.
    connection->m_Socket = createSocket(*connection, connection->m_Strand);
    ConnectionManager::AddConnection(connection);
    return connection;
}

std::unique_ptr<IUdpSocket> CUdpConnection::PlcFactory(CUdpConnection&, rdhelper::CStrand& strand)
{
    return CreateNativeUdpSocket(strand.GetIOService());
}

// The flag chooses only the buffer factory here. Either way the connection begins with the legacy
// transmission control, and ActivateUdpTransmissionControl replaces it later.
CUdpConnection::CUdpConnection(bool plc)
    : IConnection(PortIndexUdp, UDP), m_Factory(MakeFactory(plc, m_Statistics)),
      m_Transmission(UdpTransmissionControl::CreateLegacy(&m_Strand)),
      m_SendPath([this](const std::shared_ptr<IUdpCmdBuffer>& buffer, UdpSendPath::CompletionHandlers handlers) {
          Transmit(buffer, std::move(handlers));
      }),
      m_LocalTag(MakeLocalTag(IConnection::GetConnectionId())),
      m_FirewallConsideration(std::make_shared<UdpFirewallConsideration>())
{
    m_Statistics.SetConnectionId(IConnection::GetConnectionId());
    m_SendPath.SetFlowControl(m_Transmission.GetFlowControl());
}

CUdpConnection::~CUdpConnection()
{
    m_SendPath.SetFlowControl(nullptr);
    try {
        // There is no socket when its creation threw. After a normal close this is a further
        // Shutdown on the same socket, so sockets must accept repeated calls.
        if (m_Socket)
            m_Socket->Shutdown(IConnection::GetConnectionId());
    } catch (...) {
        std::terminate();
    }
}

// Sending

void CUdpConnection::SendDataAsio(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers)
{
    std::shared_ptr<IUdpCmdBuffer> buffer = std::dynamic_pointer_cast<IUdpCmdBuffer>(bytes);
    // A null buffer is let through to the base class; only a buffer of another kind is refused,
    // and its handlers still run so that the sender does not wait for ever.
    if (bytes && !buffer) {
        RD_LOG(Critical, boost::wformat(L"CUdpConnection[%1%]::SendDataAsio(): not a UDP command buffer") %
                             IConnection::GetConnectionId());
        CallCompletionHandlers(handlers, boost::asio::error::invalid_argument);
        return;
    }
    // Only first sends are prepared here. Resends and direct commands enter at SendBuffer and so
    // skip this step.
    if (buffer)
        m_Transmission.PreparePacket(buffer);
    SendBuffer(std::move(buffer), std::move(handlers));
}

// The common way into the queue for first sends, resends and direct commands. The tag is set here
// so that none of them leaves without it; the partner checks it as ProcessReceivedData does on
// this side.
void CUdpConnection::SendBuffer(std::shared_ptr<IUdpCmdBuffer> buffer, CompletionHandlers handlers)
{
    if (buffer)
        buffer->SetTag(m_LocalTag);
    IConnection::SendDataAsio(std::move(buffer), std::move(handlers));
    RefreshQueueFigures();
}

void CUdpConnection::SendCommandDirect(const rdhelper::CCommand& command)
{
    // The command is copied into the task, since the caller's reference may be gone when the
    // strand runs it. The buffer is marked as a resend and goes out without PreparePacket.
    m_Strand.Post([self = SharedAs<CUdpConnection>(), command] {
        std::shared_ptr<IUdpCmdBuffer> buffer = self->m_Factory->GetBufferForCommand(command);
        buffer->SetResend(true);
        self->SendBuffer(std::move(buffer), {});
    });
}

bool CUdpConnection::ResendBuffer(const std::shared_ptr<IUdpCmdBuffer>& buffer)
{
    // A partner may ask for the same packets again and again, faster than the path carries them:
    // the resend already on its way answers them all.
    const std::shared_ptr<PacketFlowControlBase>& flow = m_Transmission.GetFlowControl();
    // The limit is tested before the new bytes are added, so the last resend accepted may exceed
    // it. With a capacity of 64000 and 63000 pending, a packet of 1400 is taken, and the next is
    // refused at 64400.
    if (m_PendingResends.count(buffer.get()) || !flow || m_PendingResendBytes >= flow->GetSendCacheCapacity())
        return false;
    // The size is remembered now, so that the handler subtracts exactly what was added even if the
    // buffer's size changes on the way.
    const std::size_t bytes = buffer->Size();
    // Recorded before the buffer is queued, because the handler that removes the entry must find
    // it whenever it runs.
    m_PendingResends.insert(buffer.get());
    m_PendingResendBytes += bytes;
    buffer->SetResend(true);
    // Every queued entry's handlers run, written, failed or discarded, on the strand.
    SendBuffer(buffer, {[this, pending = buffer.get(), bytes](const boost::system::error_code&) {
                   m_PendingResends.erase(pending);
                   m_PendingResendBytes -= bytes;
               }});
    return true;
}

void CUdpConnection::EnqueueSend(SendItem item)
{
    // The static cast relies on SendDataAsio having refused every buffer that is not a UDP one.
    m_SendPath.AddToSendQueue({std::static_pointer_cast<IUdpCmdBuffer>(std::move(item.bytes)), std::move(item.handlers)});
}

void CUdpConnection::WriteSendQueue() { WriteLoop(); }

void CUdpConnection::WriteLoop()
{
    // The send path stops by itself when a permission sent nothing, so a flow control that
    // answers yes without a slot linked cannot make this spin.
    m_Batching = true;
    // While m_Batching is set, Transmit only collects, so everything the flow control permits in
    // this pass goes to the socket as one batch.
    m_SendPath.SendQueuedData();
    m_Batching = false;
    FlushBatch();
    // Cleared only after the flush, so a ResumeWriting from within the loop does not start a
    // second one. Packets may still be queued: the flow control's signals take up the rest.
    m_Sending = false;
    RefreshQueueFigures();
}

void CUdpConnection::PostEmptyWrite()
{
    m_Strand.Post([self = SharedAs<CUdpConnection>()] { self->m_Sending = false; });
}

void CUdpConnection::ResumeWriting()
{
    // Does nothing while a write loop runs, so it may be called on any hint that there is room
    // again.
    if (m_Sending || m_Closing || m_SendPath.IsSendQueueEmpty())
        return;
    m_Sending = true;
    WriteLoop();
}

// Buffers and handlers are parallel lists: an entry must be added to both or the completions go to
// the wrong packets. A call outside WriteLoop, as through SendNext, is sent at once as a batch of
// one.
void CUdpConnection::Transmit(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandlers handlers)
{
    ++m_DatagramsInFlight;
    m_Batch.buffers.push_back(buffer);
    m_Batch.handlers.push_back(std::move(handlers));
    if (!m_Batching)
        FlushBatch();
}

void CUdpConnection::FlushBatch()
{
    if (m_Batch.buffers.empty())
        return;
    // The batch moves into shared ownership because the socket's completion needs its buffers and
    // handlers after this call has returned.
    const auto batch = std::make_shared<Batch>(std::move(m_Batch));
    // A moved-from batch has no guaranteed content, so it is reset explicitly before the next
    // packet is collected.
    m_Batch = {};
    m_Socket->AsyncSendBatch(batch->buffers, [self = SharedAs<CUdpConnection>(), batch](
                                                 std::size_t first, const IUdpSocket::SendResults& results) {
        // Results may arrive in pieces, each starting at its own offset: with first = 8 and three
        // results, they belong to entries 8, 9 and 10. They are copied, since the task may run
        // after the callback returns.
        self->m_Strand.Dispatch([self, batch, first, results] {
            for (std::size_t i = 0; i < results.size(); ++i)
                self->HandleWrite(results[i].first, results[i].second, batch->buffers[first + i],
                                  batch->handlers[first + i]);
        });
    });
}

void CUdpConnection::HandleWrite(const boost::system::error_code& error, std::size_t bytes,
                                 const std::shared_ptr<IUdpCmdBuffer>& buffer, const CompletionHandlers& handlers)
{
    // The send path and the in-flight count are updated for every outcome, before the error is
    // looked at, so that a failed datagram does not stay counted as on its way.
    m_SendPath.HandleSent(*buffer);
    --m_DatagramsInFlight;
    RefreshQueueFigures();
    if (!error) {
        AddBytesSent(bytes);
        CallCompletionHandlers(handlers, {});
        return;
    }
    if (error == boost::system::errc::no_buffer_space) {
        // Treated as sent: the loss control asks for it again.
        CountStatistic(UdpStatistics::kCongestionDrop);
        CallCompletionHandlers(handlers, {});
        return;
    }
    RD_LOG(Info, boost::wformat(L"CUdpConnection[%1%]::HandleWrite(): Send failed with Error: %2% %3%, "
                                L"bytes_transferred=%4%") %
                     IConnection::GetConnectionId() % error.value() % rdhelper::Utf8ToWString(error.message()) % bytes);
    // The count already excludes this datagram. If three are in flight and all fail, the first two
    // are reported as sent, and the third finds 0 left and closes the connection.
    if (m_DatagramsInFlight != 0) {
        // Other datagrams still get through: this one counts as lost on the way, and the carrier
        // that waits for it goes on.
        CallCompletionHandlers(handlers, {});
        return;
    }
    // The failed packet's handlers hear first, then those still queued get the same error, and
    // only then is the connection closed.
    CallCompletionHandlers(handlers, error);
    ClearSendQueueWithError(error);
    CloseInternal(false);
}

void CUdpConnection::ClearSendQueueWithError(const boost::system::error_code& error)
{
    m_SendPath.ClearSendQueueWithError(error);
    RefreshQueueFigures();
}

// Must follow every change to the send queue, or the connection's own copies of count and bytes go
// stale.
void CUdpConnection::RefreshQueueFigures()
{
    m_QueuedCount = m_SendPath.GetSendQueueSize();
    m_QueuedBytes = m_SendPath.GetSendQueueBytes();
}

// Receiving

void CUdpConnection::StartReadInternal()
{
    // A datagram the creator hands over runs the read handler too: only one receive of the
    // socket may wait, since it writes the one sender endpoint.
    if (m_ReceivePending || m_Closing)
        return;
    m_Reading = true;
    // Reached when a handler called from the receive loop asks to read on. Setting a flag instead
    // of starting another loop keeps the stack flat however many datagrams wait.
    if (m_Draining) {
        // The loop below reads on.
        m_ReadAgain = true;
        return;
    }
    // What already waits is taken at once, a few in a row: a wait for each would cost an
    // operation, a post and a strand pass per datagram.
    m_Draining = true;
    // The bound keeps a steady stream of datagrams from holding the strand; after it, reading goes
    // on through an asynchronous receive.
    for (int i = 0; i < kReceivesInARow; ++i) {
        const std::shared_ptr<IUdpCmdBuffer> buffer = m_Factory->GetReceiveBuffer();
        boost::system::error_code error;
        const std::size_t bytes = m_Socket->TryReceiveFrom(buffer, m_Sender, error);
        // Only an empty socket ends the loop here. Any other error goes to HandleReceive like a
        // failed asynchronous receive.
        if (error == boost::asio::error::would_block)
            break;
        // Cleared before each datagram, so that afterwards it tells whether this one's handling
        // asked for more. If not, as after a read error, the method returns without a new receive.
        m_ReadAgain = false;
        HandleReceive(error, bytes, buffer, m_Sender);
        if (!m_ReadAgain || m_Closing) {
            m_Draining = false;
            return;
        }
    }
    m_Draining = false;
    m_ReceivePending = true;
    const std::shared_ptr<IUdpCmdBuffer> buffer = m_Factory->GetReceiveBuffer();
    m_Socket->AsyncReceiveFrom(buffer, m_Sender,
                               [self = SharedAs<CUdpConnection>(), buffer](const boost::system::error_code& error,
                                                                           std::size_t bytes) {
                                   self->m_Strand.Dispatch([self, buffer, error, bytes] {
                                       // Cleared before the datagram is handled, since handling it
                                       // calls StartReadInternal, which returns at once while a
                                       // receive is pending.
                                       self->m_ReceivePending = false;
                                       self->HandleReceive(error, bytes, buffer, self->m_Sender);
                                   });
                               });
}

void CUdpConnection::DeliverReceived(const std::shared_ptr<IUdpCmdBuffer>& buffer, std::size_t bytes,
                                     const IUdpSocket::Endpoint& sender)
{
    // The sender is copied into the task, so the caller's endpoint need not outlive the call.
    m_Strand.Post([self = SharedAs<CUdpConnection>(), buffer, bytes, sender] { self->HandleReceive({}, bytes, buffer, sender); });
}

void CUdpConnection::HandleReceive(const boost::system::error_code& error, std::size_t bytes,
                                   const std::shared_ptr<IUdpCmdBuffer>& buffer, const IUdpSocket::Endpoint& sender)
{
    if (!error) {
        // Whoever received it: the peeks must see this datagram's bytes only.
        buffer->SetReceivedSize(bytes);
        // Until a partner endpoint is adopted, datagrams from any sender pass. Afterwards a
        // stranger's datagram is only counted, and reading goes on.
        if (m_PartnerEndpoint && sender != *m_PartnerEndpoint) {
            m_Reading = false;
            CountStatistic(UdpStatistics::kWrongAddressee);
            PostStartRead();
            return;
        }
    }
    // ProcessReceivedData gets a plain reference but needs shared ownership, so the pointer
    // travels in this member. The reset below covers the paths that do not take it out, such as a
    // read error.
    m_Received = buffer;
    HandleRead(error, bytes, *buffer);
    m_Received.reset();
}

void CUdpConnection::ProcessReceivedData(ICmdBuffer&)
{
    const std::shared_ptr<IUdpCmdBuffer> buffer = std::move(m_Received);
    // The checks run from cheap to stateful: nothing reaches the transmission control before tag
    // and length fit, so a foreign or broken datagram cannot move its receive position. Each
    // outcome ends by reading on.
    if (!buffer->CheckTag(m_PartnerTag)) {
        CountStatistic(UdpStatistics::kWrongAddressee);
    } else if (!IsWholeFrame(*buffer)) {
        CountStatistic(UdpStatistics::kInvalidPacket);
    } else if (!m_TransmissionStarted || !GetCarrier()) {
        // Taken in now, it would count as received with nobody to hand it to: dropped, the
        // partner's loss control sends it again once the carrier is there.
    } else {
        if (const std::shared_ptr<IUdpCmdBuffer> now = m_Transmission.Process(buffer))
            Deliver(now);
        // One packet can close a gap and release several stored ones, so the control is asked
        // until it has none left.
        while (const std::shared_ptr<IUdpCmdBuffer> next = m_Transmission.GetNextDeliverable())
            Deliver(next);
    }
    PostStartRead();
}

void CUdpConnection::Deliver(const std::shared_ptr<IUdpCmdBuffer>& buffer)
{
    // A protected command's inner frame is what arrives here; it must be whole too.
    if (!IsWholeFrame(*buffer)) {
        CountStatistic(UdpStatistics::kInvalidPacket);
        return;
    }
    if (const std::shared_ptr<Carrier> carrier = GetCarrier()) {
        carrier->ReceiveData(std::make_shared<UdpReceivedFrame>(buffer));
        NoteDelivered(*buffer);
    }
}

// Remembers sequenced packets the carrier got before the acknowledged position reached them. With
// the position at 10, a delivered 13 is noted, while 10 itself is not.
void CUdpConnection::NoteDelivered(const IUdpCmdBuffer& buffer)
{
    const UdpPacketNumber number = buffer.GetPacketNumber();
    if (!buffer.IsSequenced() || buffer.IsTolerant() || number.none)
        return;
    const UdpPacketNumber position = m_Transmission.GetLossControl()->GetAckNumber();
    PruneDeliveredAhead(position);
    if ((position.none || SequenceBefore(position.number, number.number)) &&
        m_DeliveredAhead.size() < kMaxDeliveredAhead && m_DeliveredAhead.insert(number.number).second) {
        // This second list holds only what is new since the last ReadReceivePosition. When it is
        // full, the overflow flag makes that method fall back to the whole set.
        if (m_AheadSinceRead.size() < kMaxDeliveredAhead)
            m_AheadSinceRead.push_back(number.number);
        else
            m_AheadSinceReadOverflow = true;
    }
}

void CUdpConnection::PruneDeliveredAhead(UdpPacketNumber position)
{
    if (position.none)
        return;
    // Relies on the set's first element being the earliest in serial order. Position 12 turns {11,
    // 12, 14} into {14}.
    while (!m_DeliveredAhead.empty() && !SequenceBefore(position.number, *m_DeliveredAhead.begin()))
        m_DeliveredAhead.erase(m_DeliveredAhead.begin());
}

std::vector<uint32_t> CUdpConnection::GetDeliveredAhead()
{
    // The position may have advanced since the last delivery was noted, so covered numbers are
    // removed before the set is copied.
    PruneDeliveredAhead(m_Transmission.GetLossControl()->GetAckNumber());
    return {m_DeliveredAhead.begin(), m_DeliveredAhead.end()};
}

void CUdpConnection::PostStartRead()
{
    // On the strand already, and a receive never completes within the call that starts it: no
    // post is needed to read on.
    StartReadInternal();
}

void CUdpConnection::HandleReadError(const boost::system::error_code& error, std::size_t, ICmdBuffer&)
{
    // An aborted operation is an expected end of reading, so it closes without a log line or a
    // count in the statistics.
    if (error == boost::asio::error::operation_aborted) {
        CloseInternal(true);
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    RD_LOG(Error, boost::wformat(L"CUdpConnection[%1%]::HandleReadError(): Error occured.  RemoteSession %2% (ClientID: "
                                 L"%3%) IP: %4% Category: %5%, Error: %6% (%7%)") %
                      IConnection::GetConnectionId() % (session ? session->GetSessionKey() : 0) %
                      (session ? session->GetClientID() : 0) % rdhelper::IPv4ToString(GetRemoteIp()) %
                      rdhelper::Utf8ToWString(error.category().name()) % error.value() %
                      rdhelper::Utf8ToWString(error.message()));
    CountStatistic(UdpStatistics::kReadFailed);
    CloseInternal(false);
}

// The partner

void CUdpConnection::AdoptSocketEndpoint()
{
    const IUdpSocket::Endpoint endpoint = m_Socket->GetRemoteEndpoint();
    // Only IPv4 partners can be represented here. The check comes before any member is set, so a
    // refused endpoint leaves the old partner in place.
    if (!endpoint.address().is_v4())
        throw std::bad_cast();
    SetRemoteIp(endpoint.address().to_v4().to_uint());
    m_RemotePort = endpoint.port();
    // From here on HandleReceive drops datagrams from other senders.
    m_PartnerEndpoint = endpoint;
}

void CUdpConnection::RaiseMaxPayload(uint16_t value)
{
    uint16_t current = m_MaxPayload;
    const uint16_t raised = std::min(std::max(current, value), kLargestMaxPayload);
    // The value only grows. A failed exchange reloads current, so if another thread has meanwhile
    // stored 1450, an attempt to raise 1200 to 1400 ends without lowering it.
    while (raised > current && !m_MaxPayload.compare_exchange_weak(current, raised)) {
    }
}

std::shared_ptr<UdpFirewallConsideration> CUdpConnection::GetFirewallConsideration() const
{
    std::lock_guard held(m_ConsiderationLock);
    // Returns a copy of the pointer, so the caller can go on using the object after the lock is
    // released, even if it is replaced.
    return m_FirewallConsideration;
}

void CUdpConnection::SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration)
{
    std::lock_guard held(m_ConsiderationLock);
    m_FirewallConsideration = std::move(consideration);
}

std::shared_ptr<UdpCmdBufferFactory> CUdpConnection::GetCommandBufferFactory() const
{
    // Replaced on the strand at activation, while a carrier's maker may read it on another.
    std::lock_guard held(m_FactoryLock);
    return m_Factory;
}

void CUdpConnection::AddStatistic(int counter, int amount)
{
    m_Statistics.Add(counter, amount);
    // The range check guards the array index: an unknown counter is still passed to the statistics
    // but has no total, and GetStatisticTotal answers 0 for it.
    if (counter >= 0 && counter < UdpStatistics::kCounterCount)
        m_StatisticTotals[static_cast<std::size_t>(counter)] += amount;
}

int64_t CUdpConnection::GetStatisticTotal(int counter) const
{
    return counter >= 0 && counter < UdpStatistics::kCounterCount ? m_StatisticTotals[static_cast<std::size_t>(counter)].load()
                                                                 : 0;
}

// The transmission control

void CUdpConnection::StartTransmissionControl()
{
    m_Strand.Dispatch([self = SharedAs<CUdpConnection>()] {
        // The start takes effect once; repeated calls change nothing.
        if (self->m_TransmissionStarted)
            return;
        self->m_TransmissionStarted = true;
        self->m_Transmission.Start();
        self->LinkFlowControl();
        // Sends queued before the start waited for a linked send loop.
        self->m_Strand.Post([self] { self->ResumeWriting(); });
    });
}

void CUdpConnection::LinkFlowControl()
{
    // The slots capture this, which holds because track_foreign disconnects them once the
    // connection is gone and keeps it alive while one runs.
    const std::weak_ptr<IConnection> weak = weak_from_this();
    m_Transmission.ConnectSendNext(
        PacketFlowControlBase::Signal::slot_type([this] { m_SendPath.SendNext(); }).track_foreign(weak));
    m_Transmission.ConnectRoomAvailable(PacketFlowControlBase::Signal::slot_type([this, weak] {
        // The posted task holds only a weak reference, so a waiting wake-up does not prolong the
        // connection's life.
        m_Strand.Post([weak] {
            if (const auto self = weak.lock())
                static_cast<CUdpConnection&>(*self).ResumeWriting();
        });
    }).track_foreign(weak));
}

void CUdpConnection::ActivateUdpTransmissionControl()
{
    m_Strand.Dispatch([self = SharedAs<CUdpConnection>()] {
        if (self->m_Plc)
            return;
        self->m_Plc = true;
        RD_LOG(Info, L"Activating UDP transmission control ...");
        {
            // The legacy factory goes after the lock.
            std::shared_ptr<UdpCmdBufferFactory> factory = std::make_shared<UdpCmdBufferFactoryPlc>(self->m_Statistics);
            std::lock_guard held(self->m_FactoryLock);
            self->m_Factory.swap(factory);
        }
        self->m_Transmission =
            UdpTransmissionControl::CreatePlc(*self, &self->m_Strand, MakeStrandTimerFactory(&self->m_Strand));
        // The send path must follow to the new flow control, or it would go on asking the replaced
        // one for permission.
        self->m_SendPath.SetFlowControl(self->m_Transmission.GetFlowControl());
        // The new control has neither been started nor linked. If the connection was not started
        // yet, StartTransmissionControl does both later, so the two calls may come in either
        // order.
        if (self->m_TransmissionStarted) {
            self->m_Transmission.Start();
            self->LinkFlowControl();
        }
    });
}

void CUdpConnection::PostUdpControlCommand(const rdhelper::CCommand& command)
{
    m_Strand.Post([self = SharedAs<CUdpConnection>(), command] {
        // Tested when the task runs, not when it is posted, since closing may begin in between.
        if (!self->m_Stopping && !self->m_Closing)
            self->m_Transmission.ProcessUdpControlCommands(command);
    });
}

void CUdpConnection::CollectUnacknowledged(CollectHandler handler)
{
    m_Strand.Post([self = SharedAs<CUdpConnection>(), handler = std::move(handler)] {
        // The collector combines what this side has sent without acknowledgement with what it has
        // received: its position and the numbers delivered beyond it. The handler runs on the
        // strand and must copy what it wants to keep.
        UnacknowledgedBufferCollector collector =
            self->m_SendPath.CollectUnacknowledged(self->m_Transmission.GetLossControl()->GetAckNumber());
        collector.SetDeliveredAhead(self->GetDeliveredAhead());
        if (handler)
            handler(collector);
    });
}

void CUdpConnection::ReadReceivePosition(ReceiptHandler handler)
{
    m_Strand.Post([self = SharedAs<CUdpConnection>(), handler = std::move(handler)] {
        const UdpPacketNumber position = self->m_Transmission.GetLossControl()->GetAckNumber();
        // Reading empties the list, so each call reports only what came since the last one, and
        // two independent readers would take numbers from each other.
        std::vector<uint32_t> ahead = std::exchange(self->m_AheadSinceRead, {});
        if (std::exchange(self->m_AheadSinceReadOverflow, false)) {
            // After an overflow the list is incomplete, so the whole set is reported, which may
            // repeat numbers given earlier.
            ahead = self->GetDeliveredAhead();
        } else if (!position.none) {
            // Numbers the position has caught up with need no mention: at position 20, {18, 23}
            // becomes {23}.
            std::erase_if(ahead, [&](uint32_t id) { return !SequenceBefore(position.number, id); });
        }
        handler(position, ahead);
    });
}

// Closing

void CUdpConnection::ConnectInternal(const std::optional<rdhelper::ProxyOptions>&, int)
{
    // A UDP path is found by its creators, never connected like a stream.
    RD_LOG(Critical, boost::wformat(L"CUdpConnection[%1%]::ConnectInternal(): not supported") %
                         IConnection::GetConnectionId());
    // The attempt is still finished with a failure, so that whoever started it gets an outcome.
    ConnectFinished(ConnectResult_Failed);
}

void CUdpConnection::CloseSocketHelper() { m_Socket->Shutdown(IConnection::GetConnectionId()); }

bool CUdpConnection::CheckCarrierType(const std::shared_ptr<Carrier>& carrier)
{
    // No carrier at all is accepted too; only one of another kind is refused.
    if (!carrier || carrier->GetType() == Carrier::Type_Udp)
        return true;
    RD_LOG(Critical, boost::wformat(L"CUdpConnection[%1%]::CheckCarrierType(): refused a carrier of kind %2%") %
                         IConnection::GetConnectionId() % carrier->GetType());
    return false;
}

void CUdpConnection::OnClosed()
{
    // Works on its own copy of the pointer, so Stop runs without the lock held.
    if (const std::shared_ptr<UdpFirewallConsideration> consideration = GetFirewallConsideration())
        consideration->Stop();
    m_Transmission.Shutdown();
}

} // namespace rdasiolib
