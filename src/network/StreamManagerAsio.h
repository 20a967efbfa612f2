// The stream manager every session record holds: the registered streams of CStreamManager with a
// send pump bound to the process-wide I/O service. The pump turns the streams' outgoing data into
// packets one after the other, hands them to the session's command path, paces sending with one
// timer, and runs each packet's acknowledgement tasks once it went out. One strand serialises the
// pump, the packet completions and the received stream packets.
#pragma once

#include "network/CStreamManager.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class CDeadlineTimer;
class CStrand;
} // namespace rdhelper

namespace rdnetwork {

class StreamManagerAsio : public CStreamManager {
public:
    using SentHandler = std::function<void(const boost::system::error_code&)>;

    // The carrier type whose sends the rate limits and the congestion state apply to.
    static constexpr int32_t kRouterCarrierType = 1;
    // What the stream choice reports when no stream is blocked.
    static constexpr uint32_t kNoWait = 0xFFFFFFFF;
    // The packet data is the maximum packet size less one header, and the payload one header less
    // again (on a 16-bit count): smaller sizes leave no room for a payload.
    static constexpr uint32_t kMinMaxPacketSize = 2 * kStreamHeaderSize + 1;
    // Streams held back by congestion alone are asked again after this long, should the signal
    // that lifts it be lost; the signal itself starts the pump at once.
    static constexpr uint32_t kCongestionRetryMs = 100;
    // The delivery class sits above the piece and switch marks, which the transport reads, so that
    // a packet travels as one whole command on the active carrier.
    static constexpr uint8_t kDeliveryClassShift = 3;

    class GetOutgoingPacketResultAsio : public GetOutgoingPacketResult {
    public:
        using GetOutgoingPacketResult::GetOutgoingPacketResult;

        // Run with the send's result once the packet went out; may be empty.
        SentHandler Sent;
        // Milliseconds no stream may send; 0 for none.
        uint32_t Wait = 0;
    };

    explicit StreamManagerAsio(RDSessionInformation& session);
    ~StreamManagerAsio() override;

    uint32_t GetOutgoingPacket(uint32_t sizeBudget, uint32_t reserved, GetOutgoingPacketResult& result) override;
    // Always queued on the strand, also from the strand itself.
    void PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache) override;
    // To the session's command path on the active carrier, without a completion.
    void SendCommand(rdhelper::CCommand& command) override;
    // Both start the pump from any thread; a record that is going away takes no more work.
    void SendData() override;
    void TriggerSendData() override;
    bool UsesFirstCarrier() override;

    // The pump; on the strand only.
    void SendDataInternal(const std::shared_ptr<RDSessionInformation>& session);

    // What SetCommandFlags stored on a packet.
    static uint8_t GetDeliveryClass(const rdhelper::CCommand& command);

    rdhelper::CStrand& GetStrand() const { return *m_Strand; }
    bool IsTimerPending() const { return m_TimerPending.load(std::memory_order_relaxed); }
    bool IsSendInProgress() const { return m_SendInProgress.load(std::memory_order_relaxed); }
    uint32_t GetPendingWaitMs() const { return m_PendingWaitMs.load(std::memory_order_relaxed); }

protected:
    // On the strand: arms the pacing timer unless a wait no longer than this one is armed.
    // A congestion retry does not hold the pump once congestion has cleared.
    void StartSendTimer(uint32_t waitMs, const std::shared_ptr<RDSessionInformation>& session,
                        bool congestionRetry = false);

private:
    // The timer's handler, brought onto the strand so that it shares the pump's state unlocked.
    void HandleSendTimer(const boost::system::error_code& error, uint32_t waitMs,
                         const std::shared_ptr<RDSessionInformation>& session);
    void HandOver(const rdhelper::CCommand& packet, SentHandler sent,
                  const std::shared_ptr<RDSessionInformation>& session);
    void PacketSent(const boost::system::error_code& error, const SentHandler& sent,
                    const std::shared_ptr<RDSessionInformation>& session);
    uint32_t GetMaxPacketSize() const;

    std::unique_ptr<rdhelper::CDeadlineTimer> m_SendTimer;
    // Changed on the strand only; atomic so that they can be read from anywhere.
    std::atomic<bool> m_TimerPending{false};
    std::atomic<bool> m_SendInProgress{false};
    std::atomic<uint32_t> m_PendingWaitMs{0};
    // The armed timer is the congestion retry, not a rate limit's wait.
    bool m_CongestionRetry = false;
    // A run of the pump is under way: a start from within it (a command queued while a packet is
    // built) is left to the loop that runs.
    bool m_Pumping = false;
    std::unique_ptr<rdhelper::CStrand> m_Strand;
};

} // namespace rdnetwork
