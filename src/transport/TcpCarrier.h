// The carrier of a remote session over one TCP connection (plain TCP or the port-443 tunnel): it
// hands each framed batch of the send queue to its connection, booking the bytes in its congestion
// record, and answers the partner's keep-alive beep. When the connection of an outgoing session
// breaks, it opens a new one and asks the partner to reattach it to the running session; the
// serving side of that request moves the new connection into the old session's carrier. Both ends
// then write again what the other has not acknowledged, with the old command numbers.
#pragma once

#include "transport/CarrierReconnectLogic.h"
#include "transport/TcpCarrierBase.h"

#include <atomic>
#include <memory>

namespace rdasiolib {

class TcpCarrier : public TcpCarrierBase {
public:
    // Reported as the transport kind of a carrier over the port-443 tunnel.
    static constexpr uint32_t kTransportKindPort443 = 4;
    // Refused reattach requests after which a carrier takes no more.
    static constexpr uint32_t kMaxRefusedReattachRequests = 5;

    // Always owned by a shared pointer (the carrier base hands itself to posted work).
    TcpCarrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CStrand& strand);
    ~TcpCarrier() override;

    bool WriteCommandBuffer(const std::shared_ptr<ICmdBuffer>& buffer, Handler completion) override;
    CarrierType GetType() const override { return Type_Tcp; }
    uint32_t GetTransportKind() const override;
    void StartReading() override;
    bool CanReconnect() override;
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }
    void ProcessKeepAliveBeep() override;
    // The serving side: the partner asks, on this carrier's new connection, to reattach it to the
    // session the payload names. Refused (answered with result 2) unless that session's carrier
    // may reconnect, its partner identified itself, its handler accepts the new peer address and
    // the session ID matches; each mismatch counts towards kMaxRefusedReattachRequests.
    void ProcessReconnectToSession(const rdhelper::CCommand& command) override;
    void ProcessReconnectToSessionAnswer(const rdhelper::CCommand& command) override;

    const CarrierReconnectLogic& GetReconnectLogic() const { return m_ReconnectLogic; }
    uint32_t GetRefusedReattachRequests() const { return m_RefusedReattachRequests; }

protected:
    void OnEndCarrier() override;
    bool StartReconnect(const std::shared_ptr<IConnection>& lost) override;
    void OnLastConnectionRemoved() override;
    bool IsReconnecting() const override { return m_ReconnectLogic.IsReconnecting(); }
    void OnWriteError() override;
    uint32_t GetTotalReconnectCount() const override { return m_ReconnectLogic.GetTotalReconnectCount(); }

private:
    friend class CarrierReconnectLogic;

    bool StartReconnectOutgoing(const std::shared_ptr<IConnection>& lost);
    // On the strand, once the new connection is connected.
    void ContinueReconnect();
    void SendReconnectToSession();
    void SendReconnectAnswer(uint16_t result);
    // Whether the partner of this (old) carrier may take it over from `address` with that random part.
    bool AcceptReattach(uint16_t randomPart, uint32_t address);
    void RedirectConnection(const std::shared_ptr<TcpCarrier>& target, uint32_t readSize);
    // On the target's strand, after it took the connection.
    void FinishRedirect(uint32_t ackNumber);

    CarrierReconnectLogic m_ReconnectLogic;
    bool m_ReconnectRequestPending = false;
    // Counted on the strands of the sessions whose requests name this carrier.
    std::atomic<uint32_t> m_RefusedReattachRequests{0};
};

} // namespace rdasiolib
