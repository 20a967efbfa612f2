// What a carrier leaves behind when its session stops using it: the carrier's identity and end
// flags, which the session keeps in the carrier's slot to answer questions about it after the
// carrier has gone. The stream carriers' state also hands their unsent commands to the carrier
// that takes over; the UDP carrier derives its own.
#pragma once

#include "core/CCommandType.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace rdhelper {
class CCommand;
}

namespace rdasiolib {

class Carrier;
class RemoteSession;
class TcpCarrierBase;

class CarrierDeactivationState {
public:
    explicit CarrierDeactivationState(rdhelper::CarrierType carrierKind) : m_CarrierKind(carrierKind) {}
    virtual ~CarrierDeactivationState() = default;
    CarrierDeactivationState(const CarrierDeactivationState&) = delete;
    CarrierDeactivationState& operator=(const CarrierDeactivationState&) = delete;

    // Hands the old carrier's unfinished work to the carrier that takes over.
    virtual void DiscloseStateToCarrier(const std::shared_ptr<Carrier>&) {}
    // The session has ended: no carrier takes the unfinished work over, and its handlers learn it
    // now. The session keeps the state for its facts; handlers that held the session through it
    // would keep both alive for good.
    virtual void AbandonWork() {}
    // A deactivation-state command of the partner.
    virtual void ProcessRemoteDeactivationState(const std::shared_ptr<rdhelper::CCommand>&,
                                                const std::shared_ptr<RemoteSession>&)
    {
    }
    // What the session took from the partner's deactivation-state commands, for one carrier in a
    // slot: every state that reads them shares it, so none hands the session anything twice. A
    // state holding only that record, or null when the kind keeps none.
    virtual std::shared_ptr<CarrierDeactivationState> MakeReceiptHolder() const { return nullptr; }
    // Takes over the holder's record, adding its own to it.
    virtual void ShareReceiptOf(CarrierDeactivationState&) {}

    rdhelper::CarrierType GetCarrierKind() const { return m_CarrierKind; }
    bool GetSupportsEndSession() const { return m_SupportsEndSession; }
    void SetSupportsEndSession(bool value) { m_SupportsEndSession = value; }
    bool GetShutdownGracefully() const { return m_ShutdownGracefully; }
    void SetShutdownGracefully(bool value) { m_ShutdownGracefully = value; }
    uint32_t GetEndReason() const { return m_EndReason; }
    void SetEndReason(uint32_t value) { m_EndReason = value; }
    uint32_t GetPeerAddress() const { return m_PeerAddress; }
    void SetPeerAddress(uint32_t value) { m_PeerAddress = value; }
    uint32_t GetReestablishMarker() const { return m_ReestablishMarker; }
    void SetReestablishMarker(uint32_t value) { m_ReestablishMarker = value; }
    uint32_t GetDeactivationFlag() const { return m_DeactivationFlag; }
    void SetDeactivationFlag(uint32_t value) { m_DeactivationFlag = value; }
    std::optional<uint32_t> GetTransportKind() const { return m_TransportKind; }
    void SetTransportKind(uint32_t value) { m_TransportKind = value; }
    uint32_t GetTotalReconnectCount() const { return m_TotalReconnectCount; }
    void SetTotalReconnectCount(uint32_t value) { m_TotalReconnectCount = value; }

private:
    const rdhelper::CarrierType m_CarrierKind;
    bool m_SupportsEndSession = false;
    bool m_ShutdownGracefully = false;
    uint32_t m_EndReason = 0;
    uint32_t m_PeerAddress = 0;
    uint32_t m_ReestablishMarker = 0;
    uint32_t m_DeactivationFlag = 0;
    std::optional<uint32_t> m_TransportKind;
    uint32_t m_TotalReconnectCount = 0;
};

// The state of a TCP or HTTP carrier. It never keeps the old carrier alive.
class TcpCarrierDeactivationState : public CarrierDeactivationState {
public:
    TcpCarrierDeactivationState(rdhelper::CarrierType carrierKind, std::weak_ptr<TcpCarrierBase> carrier)
        : CarrierDeactivationState(carrierKind), m_Carrier(std::move(carrier))
    {
    }

    // Moves the old carrier's unsent commands, in order and each with its own handlers, to the
    // new carrier, ahead of anything sent there afterwards. A command the new carrier refuses
    // completes its handlers with the refusal. Runs on the session's strand, which both share.
    void DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier) override;

private:
    const std::weak_ptr<TcpCarrierBase> m_Carrier;
};

} // namespace rdasiolib
