// The plain TCP connection of the transport (protocols Tcp and RouterMaster both ways, incoming
// Port443): it takes only TCP carriers, hands every received chunk to its carrier and watches the
// line with an inactivity time-out chosen by the session's direction and type. On an outgoing
// session an expired time-out sends a keep-alive beep and stops the connection when no answer
// comes within 8 s.
#pragma once

#include "ipc/MovingDeadline.h"
#include "transport/CTcpConnectionBase.h"

#include <chrono>

namespace rdasiolib {

class CTcpConnection : public CTcpConnectionBase {
public:
    static constexpr std::chrono::seconds kIdleTimeoutDetached{120};   // no session or no carrier
    static constexpr std::chrono::seconds kIdleTimeoutRouting{5};      // outgoing routing session
    static constexpr std::chrono::seconds kIdleTimeoutOutgoing{55};    // other outgoing sessions
    static constexpr std::chrono::seconds kIdleTimeoutShort{25};       // incoming, carrier asks for it
    static constexpr std::chrono::seconds kIdleTimeoutIncoming{120};
    static constexpr std::chrono::seconds kKeepAliveBeepAnswer{8};

    // Made only by the connection factory, always as a shared object.
    CTcpConnection(PortIndex portIndex, ConnectionProtocol protocol);
    ~CTcpConnection() override;

    ConnectionType GetConnectionType() const override { return Type_Tcp; }
    // The beep answer arrived (the TCP carrier of an outgoing session calls it).
    void CancelKeepAliveBeepTimer();
    // The time-out that the next read arms.
    std::chrono::seconds GetIdleTimeout() const;
    bool IsPort443() const { return m_IsPort443; }
    // Its next read waits for the session's read gate to open (on the strand).
    bool IsReadParked() const { return m_ReadParked; }

protected:
    void ProcessReceivedData(ICmdBuffer& buffer) override;
    void StopTimers() override;
    bool CheckCarrierType(const std::shared_ptr<Carrier>& carrier) override;
    void ResetTimeout() override;
    bool HandsOverSends() const override { return true; }

private:
    // True when the session's read gate is held: the next read then starts when it opens.
    bool ParkReading();
    // Arms the idle wait for the idle deadline.
    void ArmIdleWait();
    void HandleIdleWait(uint64_t wait, const boost::system::error_code& error);
    void HandleTimeOut(const boost::system::error_code& error);
    void StartKeepAliveBeepTimer();
    void KeepAliveBeepTimerHandler(const boost::system::error_code& error);

    const bool m_IsPort443;
    rdhelper::CDeadlineTimer m_KeepAliveBeepTimer;
    // Every read moves the idle time-out on. Touched on the strand only.
    rdhelper::MovingDeadline m_IdleDeadline{m_Timer};
    bool m_ReadParked = false;
};

} // namespace rdasiolib
