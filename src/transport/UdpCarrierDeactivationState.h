// What a UDP carrier leaves behind when its session stops using it. Besides the common facts it
// holds everything the carrier had sent or meant to send without the partner's acknowledgement, as
// flush commands that the carrier taking over sends to the partner; and, on the receiving side, the
// position up to which this side had everything over UDP, so that of the partner's flushed commands
// only those it has not yet delivered reach the session, each once.
#pragma once

#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/UdpPacketNumber.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace rdasiolib {

class IUdpCmdBuffer;
class UnacknowledgedBufferCollector;

class UdpCarrierDeactivationState : public CarrierDeactivationState {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    // The most packet numbers one state remembers as delivered. A partner's whole send window and
    // queues stay far below it; beyond it a flushed command is not delivered.
    static constexpr std::size_t kMaxDeliveredIds = 65536;

    // The partner's packets already handed to the session. Every state of one carrier shares it,
    // so that no flush command, whichever state reads it, delivers a packet twice; and the limiter
    // of the lines a partner's flush commands cause, so that a state read for one flush does not
    // start their count afresh.
    struct Receipt {
        std::mutex lock;
        std::unordered_set<uint32_t> delivered;
        // The furthest receive position any state of the record learnt: a state made once the
        // connection is gone (its carrier ending after the switch) starts from it.
        UdpPacketNumber position{0, true};
        rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"UdpCarrierDeactivationState"); }};
    };

    explicit UdpCarrierDeactivationState(rdhelper::CarrierType carrierType, std::shared_ptr<Receipt> receipt = nullptr);
    // Handlers taken from the packets and never disclosed fail: nothing else calls them any more.
    ~UdpCarrierDeactivationState() override;

    // The heartbeat was lost: the carrier's own integer goes with the loss.
    void RecordHeartbeatLoss(uint32_t udpValue);
    bool IsHeartbeatLost() const { return GetReestablishMarker() == 1; }
    void SetLegacy(int legacy) { m_Legacy = legacy; }
    int GetLegacy() const { return m_Legacy; }

    // The collector's flush commands (a packet too large for any is failed there), the packets
    // they carry, its receive position and the packets it delivered beyond it.
    void TakeCollector(UnacknowledgedBufferCollector& collector);
    // Packets after the receive position that the connection delivered out of order: a flush
    // that carries them again does not deliver them twice.
    void AddDeliveredIds(const std::vector<uint32_t>& ids);
    // For a state that only reads the partner's flush.
    void SetReceivePosition(UdpPacketNumber position);
    // Takes the handlers out of the collected packets. Runs on the connection's strand, where
    // an acknowledgement over UDP cannot call them meanwhile; from then on only the flush does.
    void TakeHandlers();

    // Sends the flush commands over the new carrier, once. The handlers of the packets they carry
    // are taken out of the packets and called exactly once, when all flush commands have completed
    // (or been acknowledged), with the first error any of them met. Runs where the connection does
    // not call those handlers meanwhile (its strand, or after it has stopped).
    void DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier) override;
    // Drops the flush and fails the handlers taken from its packets with remote_session_ending.
    void AbandonWork() override;
    // A partner's flush command: delivered to the session as received over the UDP carrier to the
    // partner, without what this side already has. One that does not validate is logged, counted
    // and dropped; what it delivered before the fault stays delivered.
    void ProcessRemoteDeactivationState(const std::shared_ptr<rdhelper::CCommand>& command,
                                        const std::shared_ptr<RemoteSession>& session) override;

    std::shared_ptr<CarrierDeactivationState> MakeReceiptHolder() const override;
    void ShareReceiptOf(CarrierDeactivationState& holder) override;

    const std::vector<rdhelper::CCommand>& GetFlushCommands() const { return m_FlushCommands; }
    std::size_t GetCollectedPacketCount() const { return m_Packets.size(); }
    UdpPacketNumber GetReceivePosition() const { return m_ReceivePosition; }
    // Flush commands of the partner that did not validate, and flush commands found inside one.
    uint32_t GetRejectedFlushCount() const { return m_RejectedFlushes; }

private:
    void ProcessCmdUdpFlushSendBuffer(const rdhelper::CCommand& command, RemoteSession& session);
    bool IsNew(uint32_t id);
    // Posts every handler taken and not yet disclosed with remote_session_ending, once.
    void FailTakenHandlers();
    // Keeps the position in the receipt record when it is further than the one there.
    void RecordReceivePosition(UdpPacketNumber position);

    std::vector<rdhelper::CCommand> m_FlushCommands;
    // The flushed packets, whose handlers go with the flush.
    std::vector<std::shared_ptr<IUdpCmdBuffer>> m_Packets;
    UdpPacketNumber m_ReceivePosition{0, true};
    int m_Legacy = 0;
    std::vector<Handler> m_Completions;
    std::vector<Handler> m_AckHandlers;
    // The packet numbers after the receive position already handed to the session.
    // Replaced only on the session's strand, where flushes are read.
    std::shared_ptr<Receipt> m_Receipt;
    std::atomic<uint32_t> m_RejectedFlushes{0};
};

} // namespace rdasiolib
