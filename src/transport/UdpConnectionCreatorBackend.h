// What both UDP connection creators' state machines (hole punching to the partner, the UDP link to
// the router) keep beside their states: the connection being set up, whether datagrams still go to
// the machine, and the one-shot result and closed callbacks. The machine's front end derives from
// it; the socket regions (UdpSocketRegions.h) report through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdasiolib {

class EmergingUdpConnection;
enum ConnectResult : uint32_t;

class UdpConnectionCreatorBackend : public std::enable_shared_from_this<UdpConnectionCreatorBackend> {
public:
    using ResultCallback = std::function<void(ConnectResult result, bool prepareSwitch)>;
    using ClosedCallback = std::function<void()>;

    UdpConnectionCreatorBackend(std::shared_ptr<EmergingUdpConnection> connection, ResultCallback onResult,
                                ClosedCallback onClosed, bool initiator);
    virtual ~UdpConnectionCreatorBackend();
    UdpConnectionCreatorBackend(const UdpConnectionCreatorBackend&) = delete;
    UdpConnectionCreatorBackend& operator=(const UdpConnectionCreatorBackend&) = delete;

    // The socket's partner endpoint becomes the connection's partner address and port; throws
    // std::bad_cast (boost's bad address cast) when that endpoint is not IPv4.
    virtual std::shared_ptr<EmergingUdpConnection> CompleteConnection();
    virtual void OnCreatorHook() {}

    // Each runs its callback at most once; later calls do nothing.
    void ReportResult(ConnectResult result, bool prepareSwitch);
    void ReportClosed();
    // (2, false), then the closed callback.
    void ReportFailure();

    const std::shared_ptr<EmergingUdpConnection>& GetConnection() const { return m_Connection; }
    bool IsSwitchPrepared() const { return m_SwitchPrepared; }
    void SetSwitchPrepared() { m_SwitchPrepared = true; }
    bool IsInitiator() const { return m_Initiator; }
    // Until success is reported, received datagrams go to the machine; then to the connection.
    bool IsRunning() const { return m_Running; }
    void ClearRunning() { m_Running = false; }

private:
    const std::shared_ptr<EmergingUdpConnection> m_Connection;
    bool m_Running = true;
    ResultCallback m_OnResult;
    ClosedCallback m_OnClosed;
    bool m_SwitchPrepared = false;
    const bool m_Initiator;
};

} // namespace rdasiolib
