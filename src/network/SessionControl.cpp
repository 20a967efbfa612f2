#include "network/SessionControl.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "network/AcceptRequestConnect.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/CarrierControl.h"
#include "network/CCommandReceiver.h"
#include "network/ConnectionGuard.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/IncomingSessionReport.h"
#include "network/InstantSupportInfo.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <vector>

namespace rdnetwork {

namespace {

namespace LogLevel = rdhelper::LogLevel;
namespace Keys = rdclientbase::ClientSettingsKeys;
using rdhelper::BCommand;

constexpr uint32_t kDesktop = IPCHandler::kDesktopProcess;
constexpr uint32_t kBoth = IPCHandler::kBothProcesses;
constexpr uint32_t kIncoming = 4;
constexpr uint32_t kOutgoing = 2;
constexpr uint32_t kModeMeeting = 9;
// The carrier whose peer is the partner in a LAN session, and whose end reason the report names.
constexpr int32_t kRouterCarrier = 1;
constexpr uint32_t kTerminalEntryAnnounced = 1;
constexpr uint32_t kKindOwnParticipant = 2;
constexpr uint32_t kOwnParticipantVersion = 25;
// The first feature entry's flag word, and the bits that need the second tile size.
constexpr uint64_t kDefaultFeatureFlags = 15;
constexpr uint64_t kTileFeatureBits = (1u << 1) | (1u << 3);

// The preset password is kept after the end only for these restart requests.
bool ClearsPresetPassword(int32_t rebootAutostart)
{
    return rebootAutostart == 0 || rebootAutostart == 4 || rebootAutostart == 5;
}

// An incoming session of that OS session that has not reported its end.
bool HasOpenSession(int32_t osSession)
{
    const auto registry = RDSessionInformationManager::GetInstance();
    if (!registry)
        return false;
    for (const auto& session : registry->GetSessions(osSession))
        if (session->Direction == kIncoming && session->SessionControlMember &&
            !session->SessionControlMember->IsEndReported())
            return true;
    return false;
}

bool SendToProcesses(RDSessionInformation& session, BCommand& command, uint32_t mask)
{
    return session.IPCHandlerMember && session.IPCHandlerMember->SendCommand(command, mask, false);
}

// What the IPC handler stamps first, so that the command reads in its documented order.
BCommand SessionCommand(uint8_t type, const RDSessionInformation& session)
{
    BCommand command(type, BCommand::ClassSessionControl);
    command.SetParamU32(252, session.RDSessionID);
    return command;
}

} // namespace

SessionControl::SessionControl(RDSessionInformation& session)
    : m_Session(session),
      m_LogLimiter([&session] { return L"SessionControl[" + std::to_wstring(session.RemoteSessionID) + L"]"; })
{
}

SessionControl::~SessionControl() = default;

void SessionControl::Shutdown()
{
    std::lock_guard held(m_TimeLimitLock);
    m_TimeLimitStopped = true;
    if (m_TimeLimit)
        m_TimeLimit->Cancel();
    m_TimeLimit.reset();
}

void SessionControl::SetTimeLimit(uint32_t seconds)
{
    m_Session.SessionTimeLimit = seconds;
    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
    boost::asio::io_context* const service = rdhelper::CIOService::GetIOService();
    // The lock spans the arming, so that a shutdown meanwhile cannot miss the new timer.
    std::lock_guard held(m_TimeLimitLock);
    if (m_TimeLimitStopped)
        return;
    if (seconds != 0 && service) {
        timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
        timer->ExpiresAfter(std::chrono::seconds(seconds));
        timer->AsyncWait([weak = m_Session.WeakThis, seconds](const boost::system::error_code& error) {
            const auto session = weak.lock();
            if (error || !session || !session->SessionControlMember)
                return;
            RD_LOG(LogLevel::Info, boost::wformat(L"SessionControl[%1%]::SetTimeLimit(): the session's %2% s are over") %
                                       session->RemoteSessionID % seconds);
            session->SessionControlMember->EndSession(kReasonTimeLimit);
        });
    }
    if (m_TimeLimit)
        m_TimeLimit->Cancel();
    m_TimeLimit = std::move(timer);
}

void SessionControl::DetermineOSSession()
{
    m_Session.Direction = kIncoming;
    // The desktop process of the OS session serves the session; started here when it is not there.
    m_Session.OSSessionID = CTerminalServer::GetInstance()->StartDesktopProcess(m_Session.TargetID);
}

void SessionControl::StartIncomingSession(AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                                          std::optional<uint32_t>& presetValue)
{
    m_Session.HasConnectData = connectData.length != 0;
    m_Session.IsOutgoing = false;
    DetermineOSSession();
    m_PartnerText = std::to_string(m_Session.PartnerID);
    if (m_Session.PartnerID == 0 && m_Session.IsLanSession && m_Session.CarrierControlMember)
        if (const auto carrier = m_Session.CarrierControlMember->GetCarrier(kRouterCarrier))
            m_PartnerText = rdhelper::WStringToUtf8(rdhelper::IPv4ToString(carrier->GetPeerAddress()));
    ReportPartnerConnects(m_PartnerText);
    if (m_Session.OSSessionID == -1) {
        RD_LOG(LogLevel::Error, boost::wformat(L"SessionControl[%1%]::StartIncomingSession(): no OS session serves "
                                               L"target %2%") %
                                    m_Session.RemoteSessionID % m_Session.TargetID);
        ReportPartnerRefused(m_PartnerText, "no user session here serves this ID");
        EndSession(kReasonNoOSSession);
        return;
    }

    const uint32_t ownNumber = m_Session.IsLanSession ? rdhelper::GetLocalIPv4() : m_Session.TargetID;
    if (m_Session.ParticipantManagerMember)
        m_Session.ParticipantManagerMember->SetMyParticipantIdentifier(
            rdhelper::ParticipantIdentifier::FromClientAndSession(static_cast<int32_t>(ownNumber), m_Session.RDSessionID));
    CTerminalServer::GetInstance()->SetSessionEntryValue(m_Session.OSSessionID, kTerminalEntryAnnounced);

    BCommand command = SessionCommand(kTypeIncomingSession, m_Session);
    command.SetParamU32(1, m_Session.PartnerID);
    command.SetParamU32(2, access.Access);
    command.SetParamU32(3, access.AccountID);
    command.SetParamU32(4, access.TargetBuddyID);
    command.SetParamString(5, rdhelper::Utf8ToWString(access.PasswordHash));
    command.SetParamU32(6, access.SessionID);
    command.SetParamString(7, access.Text);
    command.SetParamU32(24, m_Session.SessionMode.ActionID);
    if (m_Session.IsLanSession && m_Session.CarrierControlMember) {
        if (const auto carrier = m_Session.CarrierControlMember->GetCarrier(kRouterCarrier)) {
            const uint32_t partnerAddress = carrier->GetPeerAddress();
            RD_LOG(LogLevel::Info, boost::wformat(L"SessionControl::StartIncomingSession: PartnerIP = %1%") % partnerAddress);
            command.SetParamU32(23, partnerAddress);
        }
    }
    if (m_Session.HasConnectData)
        command.SetParamBuffer(8, connectData);
    if (m_Session.LocalConnectionGuardMember &&
        !m_Session.LocalConnectionGuardMember->TryIncomingRemoteControl())
        command.SetParamU32(13, 1);
    if (presetValue)
        command.SetParamU32(22, *presetValue);
    else if (m_Session.PresetValue)
        command.SetParamU32(22, *m_Session.PresetValue);
    InstantSupportInfo(m_Session).AddToAnnouncement(command);

    m_Session.LoginPending = true;
    m_Announced = true;
    SendToProcesses(m_Session, command, kBoth);
    // The interface gets its first snapshot at once, not a second later.
    if (m_Session.SessionStatisticsMember)
        m_Session.SessionStatisticsMember->SendSnapshot(m_Session.WeakThis.lock());
}

void SessionControl::EndSession(uint32_t reason)
{
    m_EndedLocally = true;
    if (m_Session.SessionRole == MeetingAuthentication::kRoleAdmission) {
        if (const auto organizer = m_Session.AdmittingSession.lock(); organizer && organizer->MeetingAuthenticationMember)
            organizer->MeetingAuthenticationMember->RemoveParticipantSession(m_Session.RemoteSessionID);
        return;
    }
    if (const auto transport = m_Session.RemoteSession.lock()) {
        // A closed transport reports its end through the routing handler.
        if (!transport->IsEnded())
            transport->Disconnect(reason);
        return;
    }
    ReportSessionEnd();
}

void SessionControl::ReportSessionEnd()
{
    if (m_EndReported.exchange(true))
        return;
    if (m_Session.Direction == kIncoming && !m_PartnerText.empty())
        ReportPartnerLeft(m_PartnerText, m_EndedLocally);

    BCommand report = SessionCommand(kTypeEndReport, m_Session);
    report.SetParamU8(3, m_EndedLocally ? 1 : 0);
    if (m_Session.MeetingBlock.DirectedSessionID == 0 && m_Session.ConsoleHandlerMember)
        report.SetParamString(4, m_Session.ConsoleHandlerMember->GetClientGUID());
    report.SetParamU8(5, m_Session.IsLanSession ? 1 : 0);
    report.SetParamU32(243, 1);
    if (const auto transport = m_Session.RemoteSession.lock())
        report.SetParamU32(7, transport->GetSavedEndReason(kRouterCarrier));
    // A session that no OS session took was never announced; -1 would reach every OS session.
    if (m_Session.OSSessionID != -1)
        SendToProcesses(m_Session, report, kBoth);

    {
        RDSessionInfoInitializerLinux initializer;
        initializer.ShutdownMembers(m_Session);
    }
    ClearPresetPasswordIfUnused();
    RDSessionInformationManager::CreateInstance();
    if (const auto registry = RDSessionInformationManager::GetInstance())
        registry->SessionEnded(m_Session.OSSessionID);
}

void SessionControl::ClearPresetPasswordIfUnused()
{
    const int console = CTerminalServer::GetInstance()->GetConsoleSession();
    if (console == -1)
        return;
    const auto settings = MachineSettingsInstance.Get();
    if (!settings)
        return;
    const int32_t rebootAutostart = settings->GetInt(Keys::kReboot_Autostart_Set);
    if (HasOpenSession(console) || !ClearsPresetPassword(rebootAutostart))
        return;
    settings->SetProperty(Keys::kPredefined_Session_Password_Data, rdhelper::ByteArrayTuple(), false,
                          rdhelper::ChangedByLogic);
    settings->SetProperty(Keys::kPredefined_Session_Password_Text, std::wstring(), false, rdhelper::ChangedByLogic);
}

void SessionControl::MoveToOSSession(int32_t osSession)
{
    RemoveProcesses(kBoth);
    BCommand movedAway = SessionCommand(kTypeEndReport, m_Session);
    movedAway.SetParamU8(1, 1);
    SendToProcesses(m_Session, movedAway, kBoth);
    if (const auto network = InterProcessNetworkInstance.Get())
        network->DropQueuedCommands(m_Session.OSSessionID, m_Session.RDSessionID);
    m_Session.OSSessionID = osSession;

    const auto mode = m_Session.SessionMode.ToBytes();
    BCommand handOver = SessionCommand(kTypeHandOver, m_Session);
    handOver.SetParamU32(1, m_Session.DialledPartnerID);
    handOver.SetParamU32(2, m_Session.ConnectionMode);
    handOver.SetParamU32(18, mode[17]);
    handOver.SetParamU8(8, m_Session.IsLanSession ? 1 : 0);
    handOver.SetParamU32(19, m_Session.RouteWord1);
    handOver.SetParamU32(9, m_Session.SessionMode.Word0);
    handOver.SetParamString(11, m_Session.SessionGuid);
    handOver.SetParamString(12, m_Session.PartnerTexts[0]);
    handOver.SetParamU8(13, m_Session.DirectionFlag ? 1 : 0);
    handOver.SetParamU8(14, m_Session.IsMeeting ? 1 : 0);
    handOver.SetParamString(16, m_Session.MeetingBlock.Identifier.ToString());
    handOver.SetParamString(17, m_Session.MeetingBlock.Text);
    SendToProcesses(m_Session, handOver, kDesktop);
}

void SessionControl::RemoveProcesses(uint32_t processMask)
{
    if (m_Session.ParticipantManagerMember)
        m_Session.ParticipantManagerMember->RemoveSubscriberProcess(processMask);
    if (m_Session.StreamManagerMember)
        m_Session.StreamManagerMember->UnregisterStreamsOfProcesses(processMask);
}

SessionControl::JoinRoles SessionControl::RolesForJoin(const RDSessionInformation& session)
{
    JoinRoles join{kRoleSpectator, false};
    if (session.Direction == kIncoming) {
        join.roles |= kRolePresenter;
        if (session.ConnectionMode == kModeMeeting)
            join.roles |= kRoleOrganizer;
        join.elevated = true;
    } else if (session.Direction == kOutgoing) {
        const uint32_t mode = session.ConnectionMode;
        const bool controlMode = mode == 1 || mode == 5 || mode == 6 || mode == 10;
        if (controlMode || (session.ParticipantManagerMember && session.ParticipantManagerMember->CheckSessionOptions())) {
            join.roles |= session.IsOutgoing ? kRoleOrganizer : kRolePresenter;
            join.elevated = true;
        }
    }
    return join;
}

void SessionControl::JoinMeeting(bool adminJoin)
{
    std::vector<uint8_t> key;
    uint32_t keyLength = 0;
    if (const auto sessionKey = m_Session.SessionKey) {
        key.resize(sessionKey->GetKeySize() + rdhelper::CAESEncryption::IvSize);
        keyLength = static_cast<uint32_t>(key.size());
        const bool exported = m_Session.IsOutgoing ? sessionKey->GetKey(key.data(), keyLength)
                                                   : sessionKey->GetKey2(key.data(), keyLength);
        if (!exported)
            keyLength = 0;
    } else {
        // Joining without a key beats taking the process down; the stream layer sees length 0.
        RD_LOG(LogLevel::Error, boost::wformat(L"SessionControl[%1%]::JoinMeeting(): no session key, joining without") %
                                    m_Session.RemoteSessionID);
    }

    const JoinRoles join = RolesForJoin(m_Session);
    m_Session.ExchangeCurrentDataCmdSender(m_Session.StreamedDataCmdSenderMember.get());

    uint64_t features = kDefaultFeatureFlags;
    if (const auto settings = MachineSettingsInstance.Get(); settings && settings->GetInt(Keys::kTile_Size2) == 0)
        features &= ~kTileFeatureBits;
    const rdhelper::ParticipantIdentifier own = m_Session.ParticipantManagerMember
                                                    ? m_Session.ParticipantManagerMember->GetMyParticipantIdentifier()
                                                    : rdhelper::ParticipantIdentifier();
    const rdhelper::CParticipant participant(own, join.roles, m_Session.ParticipantName, std::nullopt, join.elevated,
                                             kKindOwnParticipant, {features}, kOwnParticipantVersion, std::string());
    if (m_Session.StreamManagerMember)
        m_Session.StreamManagerMember->JoinMeeting(participant, m_Session.MeetingBlock.AccessControl.get(),
                                                   keyLength ? key.data() : nullptr, keyLength, adminJoin);
    m_Session.StreamsStarted = true;
}

void SessionControl::AnnounceOwnParticipant(bool adminJoin)
{
    const DataCmdSender* const streamed = m_Session.StreamedDataCmdSenderMember.get();
    if ((streamed && m_Session.GetCurrentDataCmdSender() == streamed) || m_OwnParticipantAnnounced.exchange(true))
        return;
    JoinMeeting(adminJoin);
}

void SessionControl::PartnerReconnect(const rdhelper::ParticipantIdentifier& participant, uint32_t state)
{
    IPCHandler* const ipc = m_Session.IPCHandlerMember.get();
    switch (state) {
    case kReconnectInterrupted:
        if (ipc)
            ipc->ReportConnectionInterrupted(participant);
        return;
    case kReconnectRestoredOutOfWindow:
        if (m_Session.LegacyDataCmdReceiverMember)
            m_Session.LegacyDataCmdReceiverMember->AcceptNextPacketOutOfWindow();
        [[fallthrough]];
    case kReconnectRestored:
        if (ipc)
            ipc->ReportConnectionRestored(participant);
        return;
    default:
        RD_LOG_LIMITED(m_LogLimiter, L"PartnerReconnect(): Invalid state", LogLevel::Critical,
                       boost::wformat(L"CProcessCommandHandlerRouting[%1%]::PartnerReconnect(): Invalid state %2%") %
                           m_Session.RemoteSessionID % state);
    }
}

} // namespace rdnetwork
