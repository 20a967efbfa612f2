// The transport connection that carries one UDP carrier over one UDP socket: every send
// operation becomes one datagram with this side's tag, every received datagram with the partner's
// tag goes through the loss control to the carrier. Between them sits the transmission control
// (legacy pass-through at first, the PLC pair once the partner announces it), which numbers,
// paces, acknowledges and resends. Made by the creators of UDP paths, which give it the partner's
// endpoint and tag before a carrier is built on it. Everything runs on the connection's strand.
#pragma once

#include "transport/IConnection.h"
#include "transport/IUdpControlConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/UdpSendPath.h"
#include "transport/UdpStatistics.h"
#include "transport/UdpTransmissionControl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class UdpCmdBufferFactory;
class UdpFirewallConsideration;

class CUdpConnection : public IConnection, public IUdpControlConnection {
public:
    using SocketCreator = std::function<std::unique_ptr<IUdpSocket>(CUdpConnection&, rdhelper::CStrand&)>;
    using CollectHandler = std::function<void(UnacknowledgedBufferCollector&)>;
    // The receive position and the packets after it already handed on (see GetDeliveredAhead).
    using ReceiptHandler = std::function<void(UdpPacketNumber position, const std::vector<uint32_t>& deliveredAhead)>;

    static constexpr uint16_t kInitialMaxPayload = 448;
    static constexpr uint16_t kLargestMaxPayload = 1008;
    // The partner's send cache of 40960 bytes holds far fewer packets beyond a gap.
    static constexpr std::size_t kMaxDeliveredAhead = 65536;

    // Both register the connection with the connection manager. Socket failures throw
    // boost::system::system_error.
    static std::shared_ptr<CUdpConnection> CreateLegacy();
    static std::shared_ptr<CUdpConnection> CreatePlc(const SocketCreator& createSocket = PlcFactory);
    // A native socket on the connection's I/O service.
    static std::unique_ptr<IUdpSocket> PlcFactory(CUdpConnection& connection, rdhelper::CStrand& strand);

    ~CUdpConnection() override;

    ConnectionType GetConnectionType() const override { return Type_Udp; }
    std::size_t GetSendQueueCount() const override { return m_QueuedCount; }
    // In flight and queued.
    uint64_t GetSendQueueBytes() const override { return m_QueuedBytes; }
    void Close(bool graceful) override { IConnection::Close(graceful); }

    // IUdpControlConnection, on the strand.
    uint64_t GetConnectionId() const override { return IConnection::GetConnectionId(); }
    // Posted: the command leaves ahead of the numbered stream, without the flow control.
    void SendCommandDirect(const rdhelper::CCommand& command) override;
    bool ResendBuffer(const std::shared_ptr<IUdpCmdBuffer>& buffer) override;
    void AddStatistic(int counter, int amount) override;
    bool IsStopping() const override { return m_Stopping; }
    std::shared_ptr<void> KeepAlive() override { return shared_from_this(); }

    // Starts the transmission control in place and links its signals to the send loop; the
    // carrier factory calls it once it has built the carrier. Posted.
    void StartTransmissionControl();
    // Replaces the legacy pair and buffers by the PLC ones, once; before the carrier exists.
    void ActivateUdpTransmissionControl();
    // A UDP control command the carrier received (acknowledgements, resend requests). Posted;
    // dropped once the connection stops.
    void PostUdpControlCommand(const rdhelper::CCommand& command);
    // Posted: the packets still unacknowledged (cached, queued and held back) with the receive
    // position and the packets delivered beyond it, for the carrier that takes over.
    void CollectUnacknowledged(CollectHandler handler);
    // Posted: the receive position and the packets delivered beyond it since the last read (its
    // one reader, the carrier, keeps what each read told it), leaving the send path as it is. A
    // partner's flush makes a read: handing the whole set each time would cost the partner one
    // small command and this side a pass over up to kMaxDeliveredAhead numbers.
    void ReadReceivePosition(ReceiptHandler handler);
    // On the strand: the numbered packets after the receive position that were handed to the
    // carrier already. Each data stream is delivered in its own order, so a packet of one stream
    // goes on while an earlier packet of another is missing; a flush that carries it again must
    // not deliver it twice.
    std::vector<uint32_t> GetDeliveredAhead();

    // For the creators, on the strand. The partner's address becomes the one stored in the
    // socket; from then on a datagram from any other sender is dropped and counted "wa".
    // std::bad_cast for an endpoint that is not IPv4.
    void AdoptSocketEndpoint();
    // A datagram that the creator received on the socket itself enters the receive path, which
    // then reads on by itself. Posted.
    void DeliverReceived(const std::shared_ptr<IUdpCmdBuffer>& buffer, std::size_t bytes,
                         const IUdpSocket::Endpoint& sender);
    IUdpSocket& GetUdpSocket() { return *m_Socket; }
    std::shared_ptr<UdpCmdBufferFactory> GetCommandBufferFactory() const;

    uint16_t GetLocalTag() const { return m_LocalTag; }
    void SetPartnerTag(uint16_t tag) { m_PartnerTag = tag; }
    uint16_t GetPartnerTag() const { return m_PartnerTag; }
    uint16_t GetMaxPayload() const { return m_MaxPayload; }
    // Only grows, and never beyond kLargestMaxPayload.
    void RaiseMaxPayload(uint16_t value);
    uint32_t GetConnectionIdLow() const { return uint32_t(IConnection::GetConnectionId()); }
    // Set for a partner without the carrier switch: its carrier runs no heartbeat.
    bool IsLegacy() const { return m_Legacy; }
    void SetLegacy(bool legacy) { m_Legacy = legacy; }
    std::shared_ptr<UdpFirewallConsideration> GetFirewallConsideration() const;
    void SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration);
    void CountStatistic(int counter) { AddStatistic(counter, 1); }
    // Everything counted since the connection was made (the statistics' report starts anew).
    int64_t GetStatisticTotal(int counter) const;

protected:
    explicit CUdpConnection(bool plc);

    void HandleReadError(const boost::system::error_code& error, std::size_t bytes, ICmdBuffer& buffer) override;
    void ClearSendQueueWithError(const boost::system::error_code& error) override;
    // Numbers the packet, then queues it with this side's tag.
    void SendDataAsio(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers) override;
    void WriteSendQueue() override;
    void PostEmptyWrite() override;
    void StartReadInternal() override;
    void ProcessReceivedData(ICmdBuffer& buffer) override;
    void ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds) override;
    bool ShutdownHelper() override { return false; }
    void CloseSocketHelper() override;
    void HandleAcceptInternal() override {}
    bool CheckCarrierType(const std::shared_ptr<Carrier>& carrier) override;
    void OnClosed() override;
    bool IsSendQueueEmpty() const override { return m_SendPath.IsSendQueueEmpty(); }
    void EnqueueSend(SendItem item) override;

private:
    void SendBuffer(std::shared_ptr<IUdpCmdBuffer> buffer, CompletionHandlers handlers);
    // Sends what the flow control lets through, then clears the write-in-progress flag.
    void WriteLoop();
    // Collects the datagram into the batch that the send loop hands to the socket at its end.
    void Transmit(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandlers handlers);
    void FlushBatch();
    void HandleWrite(const boost::system::error_code& error, std::size_t bytes,
                     const std::shared_ptr<IUdpCmdBuffer>& buffer, const CompletionHandlers& handlers);
    void HandleReceive(const boost::system::error_code& error, std::size_t bytes,
                       const std::shared_ptr<IUdpCmdBuffer>& buffer, const IUdpSocket::Endpoint& sender);
    void Deliver(const std::shared_ptr<IUdpCmdBuffer>& buffer);
    void NoteDelivered(const IUdpCmdBuffer& buffer);
    // Drops the numbers that the receive position has reached.
    void PruneDeliveredAhead(UdpPacketNumber position);
    void PostStartRead();
    void ResumeWriting();
    void LinkFlowControl();
    void RefreshQueueFigures();

    UdpStatistics m_Statistics{UdpStatistics::kConnectionInterval};
    std::array<std::atomic<int64_t>, UdpStatistics::kCounterCount> m_StatisticTotals{};
    // Read without the lock on the strand, where alone it is replaced.
    mutable std::mutex m_FactoryLock;
    std::shared_ptr<UdpCmdBufferFactory> m_Factory;
    UdpTransmissionControl m_Transmission;
    std::unique_ptr<IUdpSocket> m_Socket;
    UdpSendPath m_SendPath;
    const uint16_t m_LocalTag;
    std::atomic<uint16_t> m_PartnerTag{0};
    std::atomic<uint16_t> m_MaxPayload{kInitialMaxPayload};
    std::atomic<bool> m_Legacy{false};
    bool m_Plc = false;
    bool m_TransmissionStarted = false;
    mutable std::mutex m_ConsiderationLock;
    std::shared_ptr<UdpFirewallConsideration> m_FirewallConsideration;
    // Set once the partner's endpoint is adopted; every datagram must come from it.
    std::optional<IUdpSocket::Endpoint> m_PartnerEndpoint;
    IUdpSocket::Endpoint m_Sender;
    std::set<uint32_t, SerialLess> m_DeliveredAhead;
    // Those added since the last ReadReceivePosition; past the bound the next read hands them all.
    std::vector<uint32_t> m_AheadSinceRead;
    bool m_AheadSinceReadOverflow = false;
    bool m_ReceivePending = false;
    static constexpr int kReceivesInARow = 32;
    bool m_Draining = false;
    bool m_ReadAgain = false;
    // The datagram whose bytes the base's read handler is committing.
    std::shared_ptr<IUdpCmdBuffer> m_Received;
    uint32_t m_DatagramsInFlight = 0;
    struct Batch {
        std::vector<std::shared_ptr<IUdpCmdBuffer>> buffers;
        std::vector<CompletionHandlers> handlers;
    };
    Batch m_Batch;
    bool m_Batching = false;
    // Packets queued or in flight as resends, and their bytes: each is sent again once at a time.
    std::unordered_set<const IUdpCmdBuffer*> m_PendingResends;
    uint64_t m_PendingResendBytes = 0;
    std::atomic<std::size_t> m_QueuedCount{0};
    std::atomic<uint64_t> m_QueuedBytes{0};
};

} // namespace rdasiolib
