// The network watchdog: it follows the machine's way out and tells the keep-alive client whether,
// and through which proxy, the servers can be reached. A lost default route stops the keep-alive
// client, a route back after a complete disconnection starts it again; before sleep the network
// sessions end and the client stops, after wake it starts again. On request it probes: a ping
// on port 5938 directly, then ports 443 and 80 through each proxy candidate in turn; the first
// success fixes "ConnectionProtocol" and the working proxy.
#pragma once

#include "core/ProxyOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdclientbase {
struct ProxyInfo;
}

namespace rdhelper {
class ISettings;
}

namespace rdplatform {
struct Reachability;
enum class PowerEvent;
class PowerNotifications;
class ReachabilityWatch;
} // namespace rdplatform

namespace rdnetwork {

class CProxyConfiguration;

// What the watchdog asks of the keep-alive client; both only post work onto its strand.
class IWatchdogKeepAliveClient {
public:
    virtual ~IWatchdogKeepAliveClient() = default;
    // Starts connecting unless it is connecting or connected already.
    virtual void PostStart() = 0;
    // Stops, and ends its remote session.
    virtual void PostStop() = 0;
};

class CNetWatchdog : public std::enable_shared_from_this<CNetWatchdog> {
public:
    using Callback = std::function<void(bool reachable, const std::optional<rdhelper::ProxyOptions>& proxy)>;
    using PingResult = std::function<void(bool success)>;
    using PingFunction = std::function<void(const std::string& host, uint16_t port,
                                            const std::optional<rdhelper::ProxyOptions>& proxy,
                                            uint32_t expectedAnswer, bool sendPing, PingResult result)>;

    // What the watchdog reaches of the rest of the network side. An empty function, or one that
    // returns nothing, stands for an object that does not exist: its step is left out.
    struct Links {
        std::function<std::shared_ptr<IWatchdogKeepAliveClient>()> keepAliveClient;
        // Exists while the network side is online; the probe walks its candidates.
        std::function<std::shared_ptr<CProxyConfiguration>()> proxyConfiguration;
        // The session-information manager ends every network session with the reason.
        std::function<void(uint32_t endReason)> endNetworkSessions;
        // Empty: the transport's ping.
        PingFunction ping;
    };

    static constexpr const wchar_t* kBuiltInPingServer = L"ping.rondelmark.invalid";
    static constexpr uint32_t kEndReasonNetworkLost = 10;
    // "AllowedConnectionProtocols" and "ConnectionProtocol" values.
    static constexpr int32_t kProtocolHttp = 1;
    static constexpr int32_t kProtocolHttpFast = 2;
    static constexpr int32_t kProtocolPort443 = 4;
    static constexpr int32_t kProtocolTcp = 8;

    CNetWatchdog(std::shared_ptr<rdhelper::ISettings> settings, Links links);
    virtual ~CNetWatchdog();
    CNetWatchdog(const CNetWatchdog&) = delete;
    CNetWatchdog& operator=(const CNetWatchdog&) = delete;

    // Starts a probe; the callback hears exactly once, possibly later and on another thread.
    virtual void CheckConnectivity(Callback callback) = 0;
    // After each probe result, before the caller's callback.
    virtual void OnCheckFinished() {}

    // The platform's notices.
    void OnReachabilityChanged(const rdplatform::Reachability& state);
    void OnPowerEvent(rdplatform::PowerEvent event);

    void OnStandby(bool wokeUp);
    void GoOffline(bool standby);
    void SetLanConnected(bool on);
    void SetInternetConnected(bool on);
    bool IsCompletelyDisconnected();
    bool IsPingOk();

protected:
    // The probe sequence; it stops at the first step that starts a ping.
    void ProbeConnectivity(const Callback& callback);
    bool CheckOutgoingPort5938(const Callback& callback);
    bool CheckOutgoingPort80Or443(uint16_t port, const Callback& callback);
    void HandleTcpPingResult(bool success, const Callback& callback);
    void HandleHttpPingResult(bool success, uint16_t port, const rdclientbase::ProxyInfo& candidate,
                              const Callback& callback);
    void HandleResult(uint16_t port, bool success, bool retry, const Callback& callback,
                      const std::optional<rdhelper::ProxyOptions>& proxy);

private:
    std::string PingServer() const;
    void Ping(uint16_t port, const std::optional<rdhelper::ProxyOptions>& proxy, bool sendPing, PingResult result);
    std::shared_ptr<IWatchdogKeepAliveClient> KeepAliveClient() const;
    std::shared_ptr<CProxyConfiguration> ProxyConfiguration() const;

    const std::shared_ptr<rdhelper::ISettings> m_Settings;
    const Links m_Links;
    // Recursive: OnStandby holds it while GoOffline takes it again.
    std::recursive_mutex m_Lock;
    bool m_PingOk = false;
    bool m_InternetConnected = false;
};

// The Linux form: the default route through the reachability watch, sleep and wake through the
// system's power notifications, each on a thread of its own.
class CNetWatchdogLinux : public CNetWatchdog {
public:
    using ReachabilityCallback = std::function<void(const rdplatform::Reachability&)>;
    using PowerCallback = std::function<void(rdplatform::PowerEvent)>;
    struct Platform {
        // Empty members: the platform's own.
        std::function<std::unique_ptr<rdplatform::ReachabilityWatch>(ReachabilityCallback)> watchReachability;
        std::function<std::unique_ptr<rdplatform::PowerNotifications>(PowerCallback)> registerForSystemPower;
    };

    CNetWatchdogLinux(std::shared_ptr<rdhelper::ISettings> settings, Links links, Platform platform = {});
    // Ends both watches; no notice arrives after this.
    ~CNetWatchdogLinux() override;

    // Does nothing once started. The watches reach the watchdog only while it lives.
    void Start(const std::weak_ptr<CNetWatchdogLinux>& self);
    void CheckConnectivity(Callback callback) override;

    // Whether the watches could be set up.
    bool WatchesReachability() const { return m_Reachability != nullptr; }
    bool FollowsPower() const { return m_Power != nullptr; }

private:
    const Platform m_Platform;
    bool m_Started = false;
    std::unique_ptr<rdplatform::ReachabilityWatch> m_Reachability;
    std::unique_ptr<rdplatform::PowerNotifications> m_Power;
};

} // namespace rdnetwork
