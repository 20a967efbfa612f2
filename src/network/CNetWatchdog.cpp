#include "network/CNetWatchdog.h"

#include "core/Logging.h"
#include "core/PropertyValue.h"
#include "core/TextConversion.h"
#include "network/CProxyConfiguration.h"
#include "network/MachineSettings.h"
#include "platform/DisplayPower.h"
#include "platform/NetworkReachability.h"
#include "platform/PowerNotifications.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "session/ProxyInfo.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"
#include "transport/CProcessCommandHandlerPing.h"
#include "transport/CurlMultiShared.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace {

namespace Keys = rdclientbase::ClientSettingsKeys;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;

const wchar_t* Connected(bool on) { return on ? L"" : L"dis"; }

// A candidate's host and user came from a GUI or the settings: fields of the probe's lines.
std::wstring ProbeLogField(const std::wstring& text)
{
    return rdclientbase::HelperFuncs::LogField(text, CProxyConfiguration::kMaxHostLength + 2);
}

} // namespace

CNetWatchdog::CNetWatchdog(std::shared_ptr<rdhelper::ISettings> settings, Links links)
    : m_Settings(std::move(settings)), m_Links(std::move(links))
{
    // The later pings of a probe start on the I/O worker, where curl's process-wide set-up would
    // leave OpenSSL per-thread state that is never freed: it runs here, on the maker's thread.
    rdasiolib::CurlMultiShared::GlobalInit();
}

CNetWatchdog::~CNetWatchdog() = default;

std::shared_ptr<IWatchdogKeepAliveClient> CNetWatchdog::KeepAliveClient() const
{
    return m_Links.keepAliveClient ? m_Links.keepAliveClient() : nullptr;
}

std::shared_ptr<CProxyConfiguration> CNetWatchdog::ProxyConfiguration() const
{
    return m_Links.proxyConfiguration ? m_Links.proxyConfiguration() : nullptr;
}

void CNetWatchdog::OnReachabilityChanged(const rdplatform::Reachability& state)
{
    if (state.reachable && !state.connectionRequired) {
        const bool wasDisconnected = IsCompletelyDisconnected();
        SetLanConnected(true);
        if (wasDisconnected)
            if (const auto client = KeepAliveClient())
                client->PostStart();
    } else {
        GoOffline(false);
    }
}

void CNetWatchdog::OnPowerEvent(rdplatform::PowerEvent event)
{
    switch (event) {
    case rdplatform::PowerEvent::HasPoweredOn:
        OnStandby(true);
        // The display wakes as after user input.
        rdplatform::DisplayPower::Current().ReportUserActivity();
        break;
    case rdplatform::PowerEvent::WillSleep: OnStandby(false); break;
    }
}

void CNetWatchdog::OnStandby(bool wokeUp)
{
    RD_LOG(Info, boost::wformat(L"NetWatchdog: OnStandby %1%") % (wokeUp ? L"woke up" : L"going to sleep"));
    std::lock_guard held(m_Lock);
    if (wokeUp) {
        if (const auto client = KeepAliveClient())
            client->PostStart();
    } else {
        GoOffline(true);
    }
}

void CNetWatchdog::GoOffline(bool standby)
{
    RD_LOG(Info, L"NetWatchdog: Completely disconnected. Going offline.");
    if (standby && m_Links.endNetworkSessions)
        m_Links.endNetworkSessions(kEndReasonNetworkLost);
    if (const auto client = KeepAliveClient())
        client->PostStop();
    std::lock_guard held(m_Lock);
    if (!standby) {
        SetInternetConnected(false);
        SetLanConnected(false);
    }
    m_PingOk = false;
}

void CNetWatchdog::SetLanConnected(bool on)
{
    if (m_Settings->GetBool(Keys::kNetworkAvail) == on)
        return;
    m_Settings->SetProperty(Keys::kNetworkAvail, on, false, rdhelper::ChangedByLogic);
    RD_LOG(Info, boost::wformat(L"NetWatchdog: LAN is now %1%connected") % Connected(on));
}

void CNetWatchdog::SetInternetConnected(bool on)
{
    std::lock_guard held(m_Lock);
    if (m_InternetConnected == on)
        return;
    m_InternetConnected = on;
    RD_LOG(Info, boost::wformat(L"NetWatchdog: Internet is now %1%connected") % Connected(on));
}

bool CNetWatchdog::IsCompletelyDisconnected()
{
    std::lock_guard held(m_Lock);
    return !m_Settings->GetBool(Keys::kNetworkAvail) && !m_InternetConnected;
}

bool CNetWatchdog::IsPingOk()
{
    std::lock_guard held(m_Lock);
    return m_PingOk;
}

std::string CNetWatchdog::PingServer() const
{
    if (m_Settings->GetBool(MachineSettings::kUsesCustomServer))
        return rdhelper::WStringToUtf8(m_Settings->GetString(rdhelper::Settings::kGatewayname));
    return rdhelper::WStringToUtf8(kBuiltInPingServer);
}

void CNetWatchdog::Ping(uint16_t port, const std::optional<rdhelper::ProxyOptions>& proxy, bool sendPing,
                        PingResult result)
{
    // Any non-zero answer counts.
    constexpr uint32_t kAnyAnswer = 0;
    if (m_Links.ping) {
        m_Links.ping(PingServer(), port, proxy, kAnyAnswer, sendPing, std::move(result));
        return;
    }
    rdasiolib::CProcessCommandHandlerPing::Ping(PingServer(), port, proxy, kAnyAnswer, sendPing, std::move(result));
}

void CNetWatchdog::ProbeConnectivity(const Callback& callback)
{
    if (CheckOutgoingPort5938(callback))
        return;
    if (CheckOutgoingPort80Or443(443, callback))
        return;
    if (CheckOutgoingPort80Or443(80, callback))
        return;
    callback(false, std::nullopt);
}

bool CNetWatchdog::CheckOutgoingPort5938(const Callback& callback)
{
    const int32_t allowed = m_Settings->GetInt(MachineSettings::kAllowedConnectionProtocols);
    const int32_t current = m_Settings->GetInt(MachineSettings::kConnectionProtocol);
    if ((allowed & kProtocolTcp) == 0 || current > kProtocolTcp)
        return false;
    auto self = shared_from_this();
    Ping(5938, std::nullopt, true, [self, callback](bool success) { self->HandleTcpPingResult(success, callback); });
    return true;
}

bool CNetWatchdog::CheckOutgoingPort80Or443(uint16_t port, const Callback& callback)
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfiguration();
    if (!proxies) {
        RD_LOG(Critical, L"CNetWatchdog::CheckOutgoingPort80Or443: Rondelmark is offline");
        return false;
    }
    const int32_t allowed = m_Settings->GetInt(MachineSettings::kAllowedConnectionProtocols);
    const int32_t current = m_Settings->GetInt(MachineSettings::kConnectionProtocol);
    const bool permitted = port == 80 ? (allowed & (kProtocolHttp | kProtocolHttpFast)) != 0 && current <= kProtocolHttpFast
                                      : (allowed & kProtocolPort443) != 0 && current <= kProtocolPort443;
    if (!permitted)
        return false;

    const rdclientbase::ProxyInfo candidate = proxies->GetCurrentProxy();
    if (candidate.type == rdclientbase::ProxyType::Undefined) {
        proxies->NextProxy();
        RD_LOG(Error, boost::wformat(L"NetWatchdog: Port %1% proxy search failed! No working setting found.") % port);
        return false;
    }
    RD_LOG(Verbose, boost::wformat(L"NetWatchdog: Start Port %1% Ping now with proxy type=%2%, IP='%3%:%4%', user='%5%'") %
                        port % static_cast<int>(candidate.type) % ProbeLogField(candidate.host) % candidate.port %
                        ProbeLogField(candidate.user.value_or(L"")));
    auto self = shared_from_this();
    Ping(port, candidate.GetProxyOptions(), port != 80, [self, port, candidate, callback](bool success) {
        self->HandleHttpPingResult(success, port, candidate, callback);
    });
    return true;
}

void CNetWatchdog::HandleTcpPingResult(bool success, const Callback& callback)
{
    if (success)
        m_Settings->SetProperty(MachineSettings::kConnectionProtocol, kProtocolTcp, false, rdhelper::ChangedByLogic);
    HandleResult(5938, success, false, callback, std::nullopt);
}

void CNetWatchdog::HandleHttpPingResult(bool success, uint16_t port, const rdclientbase::ProxyInfo& candidate,
                                        const Callback& callback)
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfiguration();
    if (!proxies) {
        // Gone offline while the ping ran: the caller still hears once.
        RD_LOG(Critical, L"CNetWatchdog::HandleHttpPingResult: Rondelmark is offline");
        HandleResult(port, false, false, callback, candidate.GetProxyOptions());
        return;
    }
    bool retry = false;
    if (success) {
        RD_LOG(Info, boost::wformat(L"NetWatchdog: Port %1% proxy connection type=%2%, ip='%3%:%4%', user='%5%' succeeded") %
                         port % static_cast<int>(candidate.type) % ProbeLogField(candidate.host) % candidate.port %
                         ProbeLogField(candidate.user.value_or(L"")));
        proxies->UpdateWorkingProxy(candidate);
        const int32_t allowed = m_Settings->GetInt(MachineSettings::kAllowedConnectionProtocols);
        if (port == 80 && (allowed & kProtocolHttpFast) == 0)
            m_Settings->SetProperty(MachineSettings::kConnectionProtocol, kProtocolHttp, false, rdhelper::ChangedByLogic);
        if (port == 443)
            m_Settings->SetProperty(MachineSettings::kConnectionProtocol, kProtocolPort443, false,
                                    rdhelper::ChangedByLogic);
    } else {
        const int32_t explicitType = m_Settings->GetInt(rdhelper::Settings::kProxyType);
        const bool forced = m_Settings->GetBool(Keys::kForceManualProxy) && (explicitType == 0 || explicitType == 2);
        if (!forced) {
            proxies->NextProxy();
            retry = true;
        }
    }
    HandleResult(port, success, retry, callback, candidate.GetProxyOptions());
}

void CNetWatchdog::HandleResult(uint16_t port, bool success, bool retry, const Callback& callback,
                                const std::optional<rdhelper::ProxyOptions>& proxy)
{
    if (success) {
        std::lock_guard held(m_Lock);
        if (!m_PingOk) {
            RD_LOG(Info, boost::wformat(L"NetWatchdog: Ping successful! Port: %1%") % port);
            SetInternetConnected(true);
            m_PingOk = true;
        }
    } else {
        bool started = false;
        if (port == 5938)
            started = CheckOutgoingPort80Or443(443, callback) || CheckOutgoingPort80Or443(80, callback);
        else if (port == 443)
            started = (retry && CheckOutgoingPort80Or443(443, callback)) || CheckOutgoingPort80Or443(80, callback);
        else if (port == 80 && retry)
            started = CheckOutgoingPort80Or443(80, callback);
        if (started)
            return;
        std::lock_guard held(m_Lock);
        if (m_PingOk) {
            RD_LOG(Info, L"NetWatchdog: Ping failed first time!");
            SetInternetConnected(false);
            m_PingOk = false;
        }
    }
    OnCheckFinished();
    callback(IsPingOk(), proxy);
}

CNetWatchdogLinux::CNetWatchdogLinux(std::shared_ptr<rdhelper::ISettings> settings, Links links, Platform platform)
    : CNetWatchdog(std::move(settings), std::move(links)), m_Platform(std::move(platform))
{
}

CNetWatchdogLinux::~CNetWatchdogLinux()
{
    m_Power.reset();
    m_Reachability.reset();
}

void CNetWatchdogLinux::Start(const std::weak_ptr<CNetWatchdogLinux>& self)
{
    if (m_Started)
        return;
    m_Started = true;
    ReachabilityCallback reachability = [self](const rdplatform::Reachability& state) {
        if (const auto watchdog = self.lock())
            watchdog->OnReachabilityChanged(state);
    };
    PowerCallback power = [self](rdplatform::PowerEvent event) {
        if (const auto watchdog = self.lock())
            watchdog->OnPowerEvent(event);
    };
    m_Reachability = m_Platform.watchReachability ? m_Platform.watchReachability(std::move(reachability))
                                                  : rdplatform::WatchReachability(std::move(reachability));
    m_Power = m_Platform.registerForSystemPower ? m_Platform.registerForSystemPower(std::move(power))
                                                : rdplatform::RegisterForSystemPower(std::move(power));
}

void CNetWatchdogLinux::CheckConnectivity(Callback callback)
{
    ProbeConnectivity(callback);
}

} // namespace rdnetwork
