#include "transport/CAsioStatistics.h"

#include "core/BCommand.h"
#include "core/RunTimeClock.h"
#include "settings/Settings.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace rdasiolib {

namespace {

const wchar_t* const kTotalNames[CAsioStatistics::kTotalCount] = {
    L"TransferRateI [B]",
    L"TransferRateO [B]",
    L"TransferRateIccmd [B]",
    L"TransferRateOccmd [B]",
    L"Wait for connect failed",
    L"BCmds forwarded",
    L"IncomingConnects",
    L"Connection gracefully closed",
    L"Connection not gracefully closed",
    L"Reconnects",
    L"Received RouteCmdToClient",
    L"Relay RouteCmdToClient failed",
    L"Sent RouterCommand",
    L"Sent RouterCommand failed",
    L"Received RouterCommand",
    L"Relay RouterCommand",
    L"Relay RouterCommand failed",
    L"Process RouterCommand",
    L"Recv RCmd CompleteRoutingMap",
    L"Recv RCmd ChangeRoutingMap",
    L"Recv RCmd Ack",
    L"Recv RCmd NoRoute",
    L"Send RCmd Ack",
    L"Send RCmd CompleteRoutingMap",
    L"Send RCmd ChangeRoutingMap",
    L"DuplicateKeepAlive",
    L"RM AddClient",
    L"RM RemoveClient",
    L"RM AddClientRoute",
    L"RM RemoveClientRoute",
    L"RM UpdateClientRoute",
    L"RM ClientBecameDuplicate",
    L"RM ClientBecameUnique",
    L"RM ReadClient",
    L"RM Zombie RemoteSession Timer",
    L"Received Cmd by Offline-Client",
    L"Recv SecureNetworkCommand",
    L"Send SecureNetworkPacket",
    L"Send SecureNetworkCommand",
    L"Recv UDP packet",
    L"Sent UDP packet",
    L"Wendrel HTTP Requests",
    L"Wendrel Messages",
};

const wchar_t* const kGaugeNames[CAsioStatistics::kGaugeCount] = {
    L"Active KeepAlives",
    L"RoutingMap Clients",
    L"RoutingMap Global Client Routes",
    L"RoutingMap Direct Client Routes",
    L"RoutingMap Duplicate Clients",
    L"RoutingMap Zombie Routes",
    L"RoutingMap Zombie Clients",
    L"RoutingMap Concurrent Readers",
    L"Connection Count",
    L"Connection ListSize",
    L"Connection Port 80",
    L"Connection Port 443",
    L"Connection Port 843",
    L"Connection Port 5936",
    L"Connection Port 5937",
    L"Connection Port 5938",
    L"Connection Port UDP",
    L"RemoteSession Count",
    L"RemoteSession ListSize",
    L"RemoteSession SessionType Unknown",
    L"RemoteSession SessionType KeepAlive",
    L"RemoteSession SessionType RoutingSession",
    L"RemoteSession SessionType MasterConnect",
    L"RemoteSession SessionType Ping",
    L"RemoteSession SessionType KeepAliveRequest",
    L"RemoteSession Dir Unknown",
    L"RemoteSession Dir Incoming",
    L"RemoteSession Dir Outgoing",
    L"RemoteSession Type Unknown",
    L"RemoteSession Type Tcp",
    L"RemoteSession Type Http",
    L"RemoteSession Type Udp",
    L"RoutingSession Count",
    L"RoutingSession ListSize",
    L"RoutingSession Active Sessions",
    L"RoutingSession Passive Sessions",
    L"RoutingSession Active Members",
    L"RoutingSession Passive Members",
    L"RoutingSession Type Unknown",
    L"RoutingSession Type Classic",
    L"RoutingSession Type Meeting",
    L"RoutingSession MCS HandledByMe",
    L"RoutingSession MCS HandleByOther",
    L"RoutingSession MCS Commit",
    L"RoutingSession MCS Achieve",
    L"RoutingSession MCS Process",
    L"Wendrel Queue",
};

struct GaugeLink {
    uint32_t gauge;
    int32_t up;
    int32_t down;
};
constexpr GaugeLink kGaugeLinks[] = {
    {CAsioStatistics::Gauge_RoutingMapClients, CAsioStatistics::Total_RMAddClient, CAsioStatistics::Total_RMRemoveClient},
    {CAsioStatistics::Gauge_RoutingMapGlobalClientRoutes, CAsioStatistics::Total_RMAddClientRoute,
     CAsioStatistics::Total_RMRemoveClientRoute},
    {CAsioStatistics::Gauge_RoutingMapDuplicateClients, CAsioStatistics::Total_RMClientBecameDuplicate,
     CAsioStatistics::Total_RMClientBecameUnique},
    {CAsioStatistics::Gauge_RoutingMapConcurrentReaders, CAsioStatistics::Total_RMReadClient, CStatisticsBase::kNoLink},
};

// Both keep-alive kinds share the one keep-alive gauge; every other type has its own by name.
constexpr uint32_t kSessionTypeGauges[] = {
    CAsioStatistics::Gauge_SessionTypeUnknown,       CAsioStatistics::Gauge_SessionTypeKeepAlive,
    CAsioStatistics::Gauge_SessionTypeKeepAlive,     CAsioStatistics::Gauge_SessionTypeRoutingSession,
    CAsioStatistics::Gauge_SessionTypeMasterConnect, CAsioStatistics::Gauge_SessionTypePing,
    CAsioStatistics::Gauge_SessionTypeKeepAliveRequest,
};
constexpr uint32_t kKeepAliveRequestType = 6;

uint32_t Low32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value)); }

} // namespace

CAsioStatistics::CAsioStatistics() : CStatisticsBase(kTotalCount, kGaugeCount, 0)
{
    for (uint32_t i = 0; i < kTotalCount; ++i)
        SetTotal(i, kTotalNames[i]);
    for (uint32_t i = 0; i < kGaugeCount; ++i)
        SetGauge(i, kGaugeNames[i]);
    for (const GaugeLink& link : kGaugeLinks)
        SetGauge(link.gauge, kGaugeNames[link.gauge], link.up, link.down);
}

CAsioStatistics* CAsioStatistics::GetInstance()
{
    // Never freed: connections and sessions that outlive static destruction still count.
    static const auto* instance = new std::shared_ptr<CAsioStatistics>(std::make_shared<CAsioStatistics>());
    return instance->get();
}

uint32_t CAsioStatistics::SessionTypeGauge(uint32_t sessionType)
{
    return sessionType < std::size(kSessionTypeGauges) ? kSessionTypeGauges[sessionType] : kNoGauge;
}

uint32_t CAsioStatistics::DirectionGauge(uint32_t direction)
{
    return direction <= 2 ? Gauge_DirUnknown + direction : kNoGauge;
}

uint32_t CAsioStatistics::CarrierTypeGauge(uint32_t carrierType)
{
    return carrierType <= 3 ? Gauge_CarrierTypeUnknown + carrierType : kNoGauge;
}

void CAsioStatistics::SessionTypeStarted(uint32_t sessionType)
{
    IncrementGauge(SessionTypeGauge(sessionType));
    if (sessionType == kKeepAliveRequestType)
        IncrementGauge(Gauge_ActiveKeepAlives);
}

void CAsioStatistics::SessionTypeEnded(uint32_t sessionType)
{
    DecrementGauge(SessionTypeGauge(sessionType));
    if (sessionType == kKeepAliveRequestType)
        DecrementGauge(Gauge_ActiveKeepAlives);
}

void CAsioStatistics::KeepAliveConnectionEnded()
{
    DecrementGauge(Gauge_ActiveKeepAlives);
    ConsiderLoadReport(LoadReport_KeepAliveConnectionEnded);
}

void CAsioStatistics::ConsiderLoadReport(int32_t kind)
{
    int32_t countdown = INT32_MAX;
    if (kind == LoadReport_KeepAliveConnectionEnded)
        countdown = m_KeepAliveCountdown.fetch_sub(1) - 1;
    else if (kind == LoadReport_RoutingSessionEnded || kind == LoadReport_RoutingSessionChanged)
        countdown = m_RoutingCountdown.fetch_sub(1) - 1;

    const auto now = static_cast<int32_t>(rdhelper::GetMonotonicSeconds());
    // The first event always reports.
    std::call_once(m_FirstConsidered, [&] { m_LastReportSeconds = now - kReportAfterSeconds - 1; });

    bool trigger = false;
    if (kind == LoadReport_KeepAliveConnectionEnded)
        trigger = GetGauge(Gauge_ActiveKeepAlives) == 0;
    else if (kind == LoadReport_RoutingSessionEnded)
        trigger = GetGauge(Gauge_RoutingSessionActiveSessions) == 0 || GetGauge(Gauge_RoutingSessionPassiveSessions) == 0;
    else if (kind == LoadReport_Always)
        trigger = true;

    const int32_t sinceLast = now - m_LastReportSeconds.load();
    if ((countdown > 0 || sinceLast <= kCountdownReportSeconds) && !(sinceLast > kReportAfterSeconds || trigger))
        return;
    // Of two threads deciding at once, the second sees a short interval here and usually stops.
    const int32_t since = now - m_LastReportSeconds.exchange(now);
    if (since > kReportAfterSeconds || (since > kCountdownReportSeconds && countdown <= 0) || trigger) {
        SendLoadReport();
        m_KeepAliveCountdown = kKeepAliveReportCountdown;
        m_RoutingCountdown = kRoutingReportCountdown;
    }
}

void CAsioStatistics::SendLoadReport()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    const uint64_t bytesPerPeriod = std::max(GetTotalPeriodValue(Total_TransferRateO, 0),
                                             GetTotalPeriodValue(Total_TransferRateI, 0));
    rdhelper::BCommand report(kLoadReportCommandType, kLoadReportCommandClass);
    report.SetParamU32(1, settings ? static_cast<uint32_t>(settings->GetClientID()) : 0);
    report.SetParamU32(2, Low32(GetGauge(Gauge_RoutingSessionActiveSessions)));
    report.SetParamU32(3, Low32(GetGauge(Gauge_ActiveKeepAlives)));
    report.SetParamUInt64(4, bytesPerPeriod / 125);  // kilobits
    report.SetParamU32(5, Low32(GetGauge(Gauge_RoutingSessionPassiveSessions)));
    report.SetParamU32(6, Low32(GetGauge(Gauge_RoutingSessionActiveMembers)));
    report.SetParamU32(7, Low32(GetGauge(Gauge_RoutingSessionPassiveMembers)));
    report.SetParamU32(8, Low32(GetGauge(Gauge_RoutingSessionTypeClassic)));
    report.SetParamU32(9, Low32(GetGauge(Gauge_RoutingSessionTypeMeeting)));
    LoadReportSender sender;
    {
        std::lock_guard held(m_SenderLock);
        sender = m_Sender;
    }
    if (sender)
        sender(report);
}

void CAsioStatistics::SetLoadReportSender(LoadReportSender sender)
{
    std::lock_guard held(m_SenderLock);
    m_Sender = std::move(sender);
}

} // namespace rdasiolib
