#include "network/SessionStatistics.h"

#include "core/BCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/MID.h"
#include "core/RecurringTimer.h"
#include "core/UsageStatisticsKeys.h"
#include "core/UserHelpers.h"
#include "network/BandwidthTest.h"
#include "network/CSendCommandToMaster.h"
#include "network/CStatisticManager.h"
#include "network/CStatistics.h"
#include "network/CarrierControl.h"
#include "network/IPCHandler.h"
#include "network/IncomingConnectionLog.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/CarrierContainer.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/RemoteSession.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <chrono>

namespace rdnetwork {

namespace {

using rdhelper::BCommand;
using rdhelper::CarrierType;
using Key = rdhelper::UsageStatisticsKey;

constexpr uint32_t kActiveCarrier = 1000;
constexpr uint32_t kOtherCarrier = 1001;
constexpr uint32_t kRouterIndex = 1;
constexpr uint32_t kUdpToPartnerIndex = 2;

uint32_t Index(CarrierType type) { return static_cast<uint32_t>(type); }

void Set(CStatisticManager& values, Key key, int64_t value) { values.SetValue(static_cast<uint32_t>(key), value); }

} // namespace

SessionStatistics::SessionStatistics(RDSessionInformation& session)
    : m_Session(session),
      m_Start(static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds())),
      m_UsageValues(std::make_unique<CStatisticManager>())
{
}

SessionStatistics::~SessionStatistics()
{
    if (m_Timer)
        m_Timer->Stop();
}

uint32_t SessionStatistics::NowMilliseconds() const
{
    return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds());
}

uint8_t SessionStatistics::TransportKindCode(uint32_t transportKind)
{
    switch (transportKind) {
    case 0: return 1; // Tcp
    case 1: return 3; // Http
    case 3: return 7; // UDP
    case 4: return 8; // Port443
    default: return 0;
    }
}

int32_t SessionStatistics::ReportedBandWidth(int32_t capacity) { return capacity > 0 ? capacity : -1; }

int32_t SessionStatistics::ReportedLatency(uint32_t latencyMicroseconds)
{
    return latencyMicroseconds < 1000 ? -1 : static_cast<int32_t>(latencyMicroseconds / 1000);
}

void SessionStatistics::Initialize()
{
    const std::weak_ptr<RDSessionInformation> weak = m_Session.WeakThis;
    if (!weak.expired()) {
        // Each run holds the record while it works. The timer itself holds it only weakly: a
        // record dropped without its shut-down must not live on, sending snapshots for ever.
        auto timer = rdhelper::RecurringTimer::Create(
            [this, weak] {
                if (const auto record = weak.lock())
                    SendSnapshot(record);
            },
            std::chrono::seconds(1), true);
        std::lock_guard lock(m_TimerLock);
        if (m_Timer)
            m_Timer->Stop();
        m_Timer = std::move(timer);
    } else {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"SessionStatistics[%1%]::Initialize(): the record is not shared, no snapshots") %
                   m_Session.RemoteSessionID);
    }
    if (const auto counters = StatisticsInstance.Get())
        counters->IncrementActiveSessions();
}

void SessionStatistics::SetUsageValue(const BCommand& command)
{
    if (command.HasParam(4)) {
        m_Session.RouteAnswerFlag = command.GetParamBool(4).value ? 1 : 0;
        return;
    }
    m_UsageValues->SetFromCommand(command);
}

void SessionStatistics::SendSnapshot(const std::shared_ptr<RDSessionInformation>&)
{
    const std::shared_ptr<rdasiolib::RemoteSession> transport = m_Session.RemoteSession.lock();
    if (!transport || !m_Session.IPCHandlerMember)
        return;
    RDSessionInformation& s = m_Session;
    BCommand snapshot(kTypeSnapshot, BCommand::ClassSessionControl);
    snapshot.SetParamU32(252, s.RDSessionID);
    snapshot.SetParamU32(4, s.RouteWord2);
    snapshot.SetParamU32(5, s.RouteWord1);
    snapshot.SetParamU32(10, s.SessionMode.Byte17);
    snapshot.SetParamU8(6, s.IsLanSession ? 1 : 0);
    snapshot.SetParamString(3, s.CarrierControlMember ? s.CarrierControlMember->GetCarrierDescription() : std::wstring());
    snapshot.SetParamU32(7, s.SessionMode.Word0);
    snapshot.SetParamString(8, s.SessionGuid);
    snapshot.SetParamString(9, s.PartnerTexts[0]);
    snapshot.SetParamUInt64(2, transport->GetBytesReceived());
    snapshot.SetParamUInt64(1, transport->GetBytesSent());
    const int32_t carrierType = s.CarrierControlMember ? s.CarrierControlMember->GetActiveCarrierType() : 0;
    if (s.IsLanSession || carrierType == static_cast<int32_t>(CarrierType::UdpToPartner))
        snapshot.SetParamU8(11, rdhelper::IsPrivateAddress(transport->GetRemoteAddress(kRouterIndex)) ? 1 : 0);
    s.IPCHandlerMember->SendCommand(snapshot, IPCHandler::kBothProcesses, true);
}

void SessionStatistics::Shutdown()
{
    {
        std::lock_guard lock(m_TimerLock);
        if (m_Timer)
            m_Timer->Stop();
        m_Timer.reset();
    }
    RDSessionInformation& s = m_Session;
    // Only a session that an OS session's user was told of was a connection to this computer: a
    // caller's Info before that names a partner of its own choosing for a session that never was.
    const bool announced = s.SessionControlMember && s.SessionControlMember->IsAnnounced();
    if (!s.IsOutgoing && s.PartnerInfoReceived && announced)
        WriteIncomingConnectionEntry(GetLogDirectory(), std::to_wstring(s.DialledPartnerID), s.PartnerTexts[2],
                                     boost::posix_time::from_time_t(static_cast<std::time_t>(s.CreationTime)),
                                     boost::posix_time::second_clock::universal_time(), GetLocalUserName(),
                                     s.ConnectionMode != 0 ? s.ConnectionMode : s.PartnerConnectionMode,
                                     s.PartnerTexts[0], s.PartnerTexts[1]);

    const uint32_t duration = NowMilliseconds() - m_Start;
    const uint32_t tag = s.SessionMode.ActionID;
    const std::shared_ptr<rdasiolib::RemoteSession> transport = s.RemoteSession.lock();
    if (tag != 0 && transport) {
        const auto udpState = transport->GetCarrierContainer().GetDeactivationState(kUdpToPartnerIndex);
        if (udpState && udpState->GetDeactivationFlag() != 0)
            ReportCarrierUsage(tag, duration);
    }
    if (const auto counters = StatisticsInstance.Get())
        counters->DecrementActiveSessions();

    if (s.RouteAnswerFlag == 0)
        return;
    CStatisticManager& values = *m_UsageValues;
    bool udpOverLan = false;
    if (transport) {
        if (const auto kind = transport->GetTransportKindByUsage(kActiveCarrier))
            Set(values, Key::ConnectionType, TransportKindCode(*kind));
        if (const auto kind = transport->GetTransportKindByUsage(kOtherCarrier))
            Set(values, Key::PassiveConnectionType, TransportKindCode(*kind));
        Set(values, Key::ReconnectsPerformed, transport->GetRouterReconnectCount());
        Set(values, Key::SessionGracefullyClosed, transport->IsRouterEndGraceful() ? 1 : 0);
        // No UDP carrier to the partner in this build: its heartbeat is never lost.
        Set(values, Key::UDPHeartbeatLost, 0);
        Set(values, Key::EndSessionReason, transport->GetSavedEndReason(kRouterIndex));
        Set(values, Key::UdpReestablishmentAttempts, transport->GetReestablishCount());
        Set(values, Key::UdpToRouterStatus, transport->GetUdpToRouterState());
        Set(values, Key::RouterActiveDuration, transport->GetActiveSeconds(CarrierType::Router));
        Set(values, Key::UdpActiveDuration, transport->GetActiveSeconds(CarrierType::UdpToPartner));
        Set(values, Key::UdpToRouterActiveDuration, transport->GetActiveSeconds(CarrierType::UdpToRouter));
        udpOverLan = rdhelper::IsPrivateAddressText(
            rdhelper::IPv4ToString(transport->GetRemoteAddress(Index(CarrierType::UdpToPartner))));
    }
    const auto settings = MachineSettingsInstance.Get();
    const auto setting = [&](const wchar_t* key) -> int64_t {
        return settings && settings->HasProperty(key) ? settings->GetInt64(key) : 0;
    };
    const int32_t capacity = s.BandwidthTestMember ? s.BandwidthTestMember->GetEstimatedCapacity() : 0;
    const uint32_t latency = s.BandwidthTestMember ? s.BandwidthTestMember->GetLatency() : 0;
    Set(values, Key::ConnectionDuration, duration);
    Set(values, Key::ActionID, static_cast<int32_t>(tag));
    Set(values, Key::UseUDP, settings && settings->HasProperty(rdclientbase::ClientSettingsKeys::kUseUDP) &&
                                     settings->GetBool(rdclientbase::ClientSettingsKeys::kUseUDP)
                                 ? 1
                                 : 0);
    Set(values, Key::UDPoverLAN, udpOverLan ? 1 : 0);
    Set(values, Key::MaxUDPPunches, setting(MachineSettings::kUDPMaxPunches));
    Set(values, Key::RDPSession, int64_t(s.OSSessionID) != rdhelper::GetConsoleUserID() ? 1 : 0);
    Set(values, Key::BandWidth, ReportedBandWidth(capacity));
    Set(values, Key::Latency, ReportedLatency(latency));
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CGatewaySession[%1%]::EndSession(): Session to %2% ended. Estimated capacity=%3%kBit/s, "
                          L"Latency=%4%ms") %
               s.RemoteSessionID % s.DialledPartnerID % capacity % (latency / 1000));
    if (const auto mid = rdhelper::MID::GetInstance())
        values.SetText(static_cast<uint32_t>(Key::MachineIdentifier), mid->GetMID());

    BCommand report(kTypeUsageReport, CStatisticManager::kReportCommandClass);
    if (values.SendStatistics(s.TargetID, report))
        SendToMaster(report, s.TargetID);
}

void SessionStatistics::SendToMaster(BCommand& command, uint32_t clientId)
{
    CSendCommandToMaster::SendBCommandToMaster(command, clientId);
}

void SessionStatistics::ReportCarrierUsage(uint32_t tag, uint32_t durationMs)
{
    if (const auto counters = StatisticsInstance.Get())
        counters->SendSessionReport(tag, std::wstring(), std::wstring(), durationMs, L"UDP", L"UDP");
}

std::wstring SessionStatisticsLinux::GetLocalUserName() const
{
    return rdhelper::GetUserNameForUid(static_cast<uint32_t>(m_Session.OSSessionID));
}

std::wstring SessionStatisticsLinux::GetLogDirectory() const { return rdhelper::CLogging::Instance().GetLogDirectory(); }

} // namespace rdnetwork
