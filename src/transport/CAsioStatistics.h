// The transport's process-wide figures: byte totals of the connections and carriers, counts of
// events, and gauges of how many connections, remote sessions and carriers of each kind exist.
// Any thread may update or read any entry; each update is one atomic operation. It also decides
// when the keep-alive channel gets a load report, and builds that report.
#pragma once

#include "transport/CStatisticsBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdasiolib {

class CAsioStatistics : public CStatisticsBase {
public:
    enum Total : uint32_t {
        Total_TransferRateI = 0,  // bytes the connections read
        Total_TransferRateO = 1,  // bytes the connections wrote
        Total_TransferRateIccmd = 2,
        Total_TransferRateOccmd = 3,
        Total_WaitForConnectFailed = 4,
        Total_BCmdsForwarded = 5,
        Total_IncomingConnects = 6,
        Total_ConnectionGracefullyClosed = 7,
        Total_ConnectionNotGracefullyClosed = 8,
        Total_Reconnects = 9,
        Total_ReceivedRouteCmdToClient = 10,
        Total_RelayRouteCmdToClientFailed = 11,
        Total_SentRouterCommand = 12,
        Total_SentRouterCommandFailed = 13,
        Total_ReceivedRouterCommand = 14,
        Total_RelayRouterCommand = 15,
        Total_RelayRouterCommandFailed = 16,
        Total_ProcessRouterCommand = 17,
        Total_RecvRCmdCompleteRoutingMap = 18,
        Total_RecvRCmdChangeRoutingMap = 19,
        Total_RecvRCmdAck = 20,
        Total_RecvRCmdNoRoute = 21,
        Total_SendRCmdAck = 22,
        Total_SendRCmdCompleteRoutingMap = 23,
        Total_SendRCmdChangeRoutingMap = 24,
        Total_DuplicateKeepAlive = 25,
        Total_RMAddClient = 26,
        Total_RMRemoveClient = 27,
        Total_RMAddClientRoute = 28,
        Total_RMRemoveClientRoute = 29,
        Total_RMUpdateClientRoute = 30,
        Total_RMClientBecameDuplicate = 31,
        Total_RMClientBecameUnique = 32,
        Total_RMReadClient = 33,
        Total_RMZombieRemoteSessionTimer = 34,
        Total_ReceivedCmdByOfflineClient = 35,
        Total_RecvSecureNetworkCommand = 36,
        Total_SendSecureNetworkPacket = 37,
        Total_SendSecureNetworkCommand = 38,
        Total_RecvUdpPacket = 39,
        Total_SentUdpPacket = 40,
        Total_WendrelHttpRequests = 41,
        Total_WendrelMessages = 42,
    };
    static constexpr uint32_t kTotalCount = 43;

    enum Gauge : uint32_t {
        Gauge_ActiveKeepAlives = 0,
        Gauge_RoutingMapClients = 1,
        Gauge_RoutingMapGlobalClientRoutes = 2,
        Gauge_RoutingMapDirectClientRoutes = 3,
        Gauge_RoutingMapDuplicateClients = 4,
        Gauge_RoutingMapZombieRoutes = 5,
        Gauge_RoutingMapZombieClients = 6,
        Gauge_RoutingMapConcurrentReaders = 7,
        Gauge_ConnectionCount = 8,
        Gauge_ConnectionListSize = 9,
        Gauge_ConnectionPort80 = 10,
        Gauge_ConnectionPort443 = 11,
        Gauge_ConnectionPort843 = 12,
        Gauge_ConnectionPort5936 = 13,
        Gauge_ConnectionPort5937 = 14,
        Gauge_ConnectionPort5938 = 15,
        Gauge_ConnectionPortUdp = 16,
        Gauge_RemoteSessionCount = 17,
        Gauge_RemoteSessionListSize = 18,
        Gauge_SessionTypeUnknown = 19,
        Gauge_SessionTypeKeepAlive = 20,
        Gauge_SessionTypeRoutingSession = 21,
        Gauge_SessionTypeMasterConnect = 22,
        Gauge_SessionTypePing = 23,
        Gauge_SessionTypeKeepAliveRequest = 24,
        Gauge_DirUnknown = 25,
        Gauge_DirIncoming = 26,
        Gauge_DirOutgoing = 27,
        Gauge_CarrierTypeUnknown = 28,
        Gauge_CarrierTypeTcp = 29,
        Gauge_CarrierTypeHttp = 30,
        Gauge_CarrierTypeUdp = 31,
        Gauge_RoutingSessionCount = 32,
        Gauge_RoutingSessionListSize = 33,
        Gauge_RoutingSessionActiveSessions = 34,
        Gauge_RoutingSessionPassiveSessions = 35,
        Gauge_RoutingSessionActiveMembers = 36,
        Gauge_RoutingSessionPassiveMembers = 37,
        Gauge_RoutingSessionTypeUnknown = 38,
        Gauge_RoutingSessionTypeClassic = 39,
        Gauge_RoutingSessionTypeMeeting = 40,
        Gauge_McsHandledByMe = 41,
        Gauge_McsHandleByOther = 42,
        Gauge_McsCommit = 43,
        Gauge_McsAchieve = 44,
        Gauge_McsProcess = 45,
        Gauge_WendrelQueue = 46,
    };
    static constexpr uint32_t kGaugeCount = 47;
    // Moves nothing: outside the set.
    static constexpr uint32_t kNoGauge = kGaugeCount;

    // What ConsiderLoadReport is told happened.
    enum LoadReportKind : int32_t {
        LoadReport_Always = 1,
        LoadReport_RoutingSessionEnded = 2,
        LoadReport_RoutingSessionChanged = 3,
        LoadReport_KeepAliveConnectionEnded = 4,
    };
    static constexpr uint8_t kLoadReportCommandType = 27;
    static constexpr uint8_t kLoadReportCommandClass = 3;
    static constexpr int32_t kKeepAliveReportCountdown = 1000;
    static constexpr int32_t kRoutingReportCountdown = 10;
    static constexpr int32_t kReportAfterSeconds = 119;     // a report goes out once older than this
    static constexpr int32_t kCountdownReportSeconds = 9;   // an expired countdown reports once older than this

    // Hands a load report to the keep-alive channel without waiting.
    using LoadReportSender = std::function<void(const rdhelper::BCommand&)>;

    CAsioStatistics();

    // The process's one set, made on first use and kept until the process ends.
    static CAsioStatistics* GetInstance();

    // The gauge of a remote session type, by the type's name; KeepAliveRequest sessions move
    // gauge 0 as well, the number the master and the load report are given as the active
    // keep-alives. Unknown types move nothing.
    void SessionTypeStarted(uint32_t sessionType);
    void SessionTypeEnded(uint32_t sessionType);
    // kNoGauge for an unknown number.
    static uint32_t SessionTypeGauge(uint32_t sessionType);
    static uint32_t DirectionGauge(uint32_t direction);
    static uint32_t CarrierTypeGauge(uint32_t carrierType);

    // An incoming keep-alive connection session has ended.
    void KeepAliveConnectionEnded();
    void ConsiderLoadReport(int32_t kind);
    void SendLoadReport();
    void SetLoadReportSender(LoadReportSender sender);

private:
    std::once_flag m_FirstConsidered;
    std::atomic<int32_t> m_LastReportSeconds{0};
    std::atomic<int32_t> m_KeepAliveCountdown{kKeepAliveReportCountdown};
    std::atomic<int32_t> m_RoutingCountdown{kRoutingReportCountdown};
    std::mutex m_SenderLock;
    LoadReportSender m_Sender;
};

} // namespace rdasiolib
