// The carrier of a remote session over one TCP connection (plain TCP or the port-443 tunnel): it
// hands each framed batch of the send queue to its connection, booking the bytes in its congestion
// record, and answers the partner's keep-alive beep. Queues, numbering and acknowledgements are
// the stream carriers' base. Replacing a broken connection under a running session is not here yet:
// the carrier ends, or waits for a new connection, as the carrier base decides.
#pragma once

#include "transport/TcpCarrierBase.h"

#include <memory>

namespace rdasiolib {

class TcpCarrier : public TcpCarrierBase {
public:
    // Reported as the transport kind of a carrier over the port-443 tunnel.
    static constexpr uint32_t kTransportKindPort443 = 4;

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

protected:
    void OnEndCarrier() override {}
};

} // namespace rdasiolib
