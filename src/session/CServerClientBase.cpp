#include "session/CServerClientBase.h"

#include "core/BCommand.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/IMessageBox.h"
#include "session/InfoCommandHandlerBase.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <ostream>
#include <sstream>

namespace rdhelper {

std::wostream& operator<<(std::wostream& out, const ParticipantIdentifier& participant)
{
    // Both words unsigned: an own ID taken from an IPv4 address fills the high bit.
    return out << L'[' << static_cast<uint32_t>(participant.GetHigh()) << L',' << participant.GetLow() << L']';
}

} // namespace rdhelper

namespace rdshared {

namespace {

using rdhelper::BCommand;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;
using rdhelper::ParticipantIdentifier;

void LogMissing(const char* operation, const wchar_t* what)
{
    if (rdhelper::GetLogLevel() <= Warning)
        rdhelper::Log(boost::wformat(L"CServerClientBase::%1%: no %2%") % operation % what, Warning);
}

void SendToService(CPseudoSocket& socket, BCommand& command)
{
    socket.Send(command, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
}

} // namespace

// ---- CConnectionHandler --------------------------------------------------------------------

CConnectionHandler::CConnectionHandler(std::shared_ptr<CConnectParam> connectParam)
    : m_connectParam(std::move(connectParam))
{
}

CConnectionHandler::~CConnectionHandler() = default;

uint32_t CConnectionHandler::GetSessionID() const { return m_connectParam ? m_connectParam->SessionID.load() : 0; }

uint32_t CConnectionHandler::OwnIdOfSession(const CConnectParam& connectParam)
{
    if (connectParam.DirectLAN)
        return rdhelper::GetLocalIPv4();
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    return settings ? static_cast<uint32_t>(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession))
                    : 0;
}

void CConnectionHandler::InitParticipantManager()
{
    const std::shared_ptr<CConnectParam> params = m_connectParam;
    if (!params) {
        LogMissing("InitParticipantManager", L"connection parameters");
        return;
    }
    const std::shared_ptr<CParticipantManager> manager = params->ParticipantManager;
    if (!manager) {
        LogMissing("InitParticipantManager", L"participant manager");
        return;
    }
    const uint32_t sessionId = params->SessionID;
    const ParticipantIdentifier own(sessionId, static_cast<int32_t>(OwnIdOfSession(*params)));
    manager->SetMyParticipantIdentifier(own);
    manager->StartFullSynchronisation(sessionId);
    if (params->GetConnectionMode() == CConnectParam::ModeMeeting)
        manager->SetDefaultSessionOptions((params->MeetingFlagsWord & CConnectParam::MeetingOptionDefaultSession) != 0);
}

void CConnectionHandler::SetSocket(std::shared_ptr<CPseudoSocket> socket) { m_socket = std::move(socket); }

void CConnectionHandler::SetSessionManager(std::weak_ptr<ISessionManager> sessionManager)
{
    m_sessionManager = std::move(sessionManager);
}

// ---- CServerClientBase ---------------------------------------------------------------------

CServerClientBase::CServerClientBase(std::shared_ptr<CConnectParam> connectParam)
    : CConnectionHandler(std::move(connectParam))
{
}

CServerClientBase::~CServerClientBase() = default;

bool CServerClientBase::StartDirectionChange(bool, uint64_t) { return false; }

BCommand CServerClientBase::BuildParticipantAnswer(WhatAccess what, bool granted,
                                                   const ParticipantIdentifier& participant)
{
    BCommand command(AnswerCommandType, BCommand::ClassSession);
    command.SetParamU32(BCommand::ParamStreamSelector, AnswerFormParticipant);
    command.SetParamU32(ParamAnswerSubject, static_cast<uint32_t>(what));
    command.SetParamBool(ParamAnswerGranted, granted);
    command.SetParamBuffer(BCommand::ParamTargetParticipant, participant.ToBuffer());
    if (!granted)
        command.SetParamU32(ParamAnswerError, 0);
    return command;
}

void CServerClientBase::SendAnswer(WhatAccess what, bool granted)
{
    const std::shared_ptr<CPseudoSocket> socket = GetSocket();
    if (!socket) {
        LogMissing("SendAnswer", L"socket");
        return;
    }
    BCommand command(AnswerCommandType, BCommand::ClassSession);
    command.SetParamU32(BCommand::ParamStreamSelector, AnswerFormPlain);
    command.SetParamU32(ParamAnswerSubject, static_cast<uint32_t>(what));
    command.SetParamBool(ParamAnswerGranted, granted);
    if (!granted)
        command.SetParamU32(ParamAnswerError, 0);
    SendToService(*socket, command);
}

void CServerClientBase::SendAnswer(WhatAccess what, bool granted, const ParticipantIdentifier& participant)
{
    const std::shared_ptr<CPseudoSocket> socket = GetSocket();
    if (!socket) {
        LogMissing("SendAnswer", L"socket");
        return;
    }
    BCommand command = BuildParticipantAnswer(what, granted, participant);
    if (what == rdclientbase::RCAccessControl::AllowPresenterHandover)
        m_presenterHandoverGranted = granted;
    SendToService(*socket, command);
}

void CServerClientBase::SendAnswer(WhatAccess what, bool granted, const ParticipantIdentifier& requester,
                                   const ParticipantIdentifier& target)
{
    const std::shared_ptr<CPseudoSocket> socket = GetSocket();
    if (!socket) {
        LogMissing("SendAnswer", L"socket");
        return;
    }
    BCommand command = BuildParticipantAnswer(what, granted, requester);
    command.SetParamBuffer(ParamAnswerTarget, target.ToBuffer());
    if (what == rdclientbase::RCAccessControl::AllowPresenterHandover)
        m_presenterHandoverGranted = granted;
    SendToService(*socket, command);
}

void CServerClientBase::SendAnswer(WhatAccess what, bool granted, const ParticipantIdentifier& requester,
                                   const ParticipantIdentifier& target, const std::shared_ptr<IMessageBox>& box)
{
    BCommand command = BuildParticipantAnswer(what, granted, requester);
    command.SetParamBuffer(ParamAnswerTarget, target.ToBuffer());
    if (what == rdclientbase::RCAccessControl::AllowPresenterHandover) {
        m_presenterHandoverGranted = granted;
        if (box) {
            m_presenterHandoverCheckState = box->GetAdditionalCheckButtonState();
            if (const std::shared_ptr<CParticipantManager> manager = GetParticipantManager())
                manager->SetParticipantStatus(manager->GetMyParticipantIdentifier(),
                                              m_presenterHandoverCheckState ? 1 : 0);
        }
    }
    const std::shared_ptr<CPseudoSocket> socket = GetSocket();
    if (!socket) {
        LogMissing("SendAnswer", L"socket");
        return;
    }
    SendToService(*socket, command);
    if (requester != target) {
        command.SetParamBuffer(BCommand::ParamTargetParticipant, target.ToBuffer());
        SendToService(*socket, command);
    }
    if (granted) {
        const std::shared_ptr<CParticipantManager> manager = GetParticipantManager();
        if (manager && manager->GetFirstPresenter() == ParticipantIdentifier()) {
            BCommand noPresenter(NoPresenterCommandType, BCommand::ClassSessionControl);
            noPresenter.SetParamU32(CPseudoSocket::ParamControlValue, NoPresenterValue);
            SendToService(*socket, noPresenter);
        }
    }
    if (!socket->IsEnabled())
        RD_LOG(Warning, L"ServerClientBase send answer with disabled socket");
}

void CServerClientBase::SendRemoveParticipant(bool forceEndMeeting, const ParticipantIdentifier& victim)
{
    BCommand command(RemoveParticipantCommandType, BCommand::ClassMeeting);
    command.SetParamU32(ParamAnswerError, 0);
    if (forceEndMeeting)
        command.SetParamU8(ParamForceEndMeeting, 1);
    const std::shared_ptr<CPseudoSocket> socket = GetSocket();
    if (!socket)
        return;
    if (victim != ParticipantIdentifier())
        command.SetParamBuffer(ParamVictim, victim.ToBuffer());
    if (rdhelper::GetLogLevel() <= Verbose) {
        std::wostringstream text;
        text << victim;
        rdhelper::Log(boost::wformat(L"SCB::SendRemoveParticipant: victim=%1%, forceEndMeeting=%2%") % text.str() %
                          (forceEndMeeting ? 1 : 0),
                      Verbose);
    }
    SendToService(*socket, command);
}

void CServerClientBase::AddPendingVpnParticipant(const ParticipantIdentifier& participant)
{
    std::lock_guard lock(m_pendingVpnLock);
    m_pendingVpn.insert(participant);
}

std::set<ParticipantIdentifier> CServerClientBase::GetPendingVpnParticipants() const
{
    std::lock_guard lock(m_pendingVpnLock);
    return m_pendingVpn;
}

void CServerClientBase::SendStartVpnIfAvailable()
{
    const std::shared_ptr<CParticipantManager> manager = GetParticipantManager();
    if (!manager)
        return;
    const uint32_t vpnCategory = BCommand::StreamType_VPN;
    const auto subscribersOf = [&](const ParticipantIdentifier& source) {
        std::set<ParticipantIdentifier> subscribers;
        if (const uint32_t stream = manager->FindStreamOfParticipant(source, vpnCategory))
            manager->GetStreamSubscribers(stream, subscribers);
        return subscribers;
    };
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    const std::set<ParticipantIdentifier> ownSubscribers = subscribersOf(own);
    const std::set<ParticipantIdentifier> pending = GetPendingVpnParticipants();

    for (const ParticipantIdentifier& partner : pending) {
        std::wostringstream text;
        text << partner;
        const bool ready = ownSubscribers.count(partner) != 0 && subscribersOf(partner).count(own) != 0;
        const std::shared_ptr<CPseudoSocket> socket = GetSocket();
        const std::shared_ptr<rdinterprocessbase::InterProcessBase> ipc = InterProcessSharedInstance.Get();
        if (!ready || !socket || !ipc) {
            if (ready)
                LogMissing("SendStartVpnIfAvailable", socket ? L"IPC link" : L"socket");
            if (rdhelper::GetLogLevel() <= Info)
                rdhelper::Log(boost::wformat(L"CServerClientBase::SendStartVpnIfAvailable command not send for %1%, "
                                             L"connection not ready") %
                                  text.str(),
                              Info);
            continue;
        }
        if (rdhelper::GetLogLevel() <= Info)
            rdhelper::Log(boost::wformat(L"CServerClientBase::SendStartVpnIfAvailable command send for partner %1%") %
                              text.str(),
                          Info);
        BCommand command(StartVpnCommandType, BCommand::ClassSessionControl);
        command.SetParamU32(CPseudoSocket::ParamControlCode, 1);
        command.SetParamU32(BCommand::ParamSessionId, socket->GetSessionID());
        ipc->SendCommand(command, CPseudoSocket::DestinationService, {}, 0, false);
        std::lock_guard lock(m_pendingVpnLock);
        m_pendingVpn.erase(partner);
    }
}

bool CServerClientBase::ProcessIpcCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return false;
    const uint8_t commandClass = command->GetParamU8(BCommand::ParamCommandClass).value;
    if (commandClass == BCommand::ClassMeeting) {
        ApplyMeetingCommand(command);
        return true;
    }
    if (commandClass == BCommand::ClassSessionControl && command->GetType() == TerminateCommandType) {
        HandleSessionTerminate(command);
        return true;
    }
    return false;
}

void CServerClientBase::ApplyMeetingCommand(std::shared_ptr<BCommand> command)
{
    const std::shared_ptr<CParticipantManager> manager = GetParticipantManager();
    if (!manager) {
        LogMissing("ProcessIpcCommand", L"participant manager");
        return;
    }
    if (manager->Received_MeetingCommand(command) != 2)
        return;
    switch (command->GetType()) {
    case MeetingRemoveParticipant:
        Received_MeetingRemoveParticipant(command);
        break;
    case MeetingPresenterChange:
        HandlePresenterChange(command);
        break;
    case MeetingRequestPresenterHandover:
        Received_MeetingRequestPresenterHandover(command);
        break;
    default:
        break;
    }
}

bool CServerClientBase::ReceivedPartnerSessionEvent(const BCommand& command)
{
    const auto event = command.GetParamU32(1);
    if (event.length != 0)
        SetPartnerSessionEvent(event.value);
    return false;
}

void CServerClientBase::Received_MeetingRemoveParticipant(const std::shared_ptr<BCommand>&) {}
void CServerClientBase::HandlePresenterChange(const std::shared_ptr<BCommand>&) {}
void CServerClientBase::Received_MeetingRequestPresenterHandover(const std::shared_ptr<BCommand>&) {}
void CServerClientBase::HandleSessionTerminate(const std::shared_ptr<BCommand>&) {}

bool CServerClientBase::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    return ProcessIpcCommand(command);
}

void CServerClientBase::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable&) {}

void CServerClientBase::SetQualitySettings(const TQualitySettingsStruct& settings)
{
    const std::shared_ptr<CConnectParam> params = GetConnectParam();
    if (!params)
        return;
    const TQualitySettingsStruct before = params->QualitySettings;
    params->QualitySettings = settings;
    params->QualitySettingsChanged(before, settings);
}

std::shared_ptr<CParticipantManager> CServerClientBase::GetParticipantManager() const
{
    const std::shared_ptr<CConnectParam>& params = GetConnectParam();
    return params ? params->ParticipantManager : nullptr;
}

ParticipantIdentifier CServerClientBase::GetMyParticipantIdentifier() const
{
    const std::shared_ptr<CParticipantManager> manager = GetParticipantManager();
    if (!manager) {
        LogMissing("GetMyParticipantIdentifier", L"participant manager");
        return {};
    }
    return manager->GetMyParticipantIdentifier();
}

TQualitySettingsStruct CServerClientBase::GetQualitySettings() const
{
    const std::shared_ptr<CConnectParam>& params = GetConnectParam();
    return params ? params->QualitySettings : TQualitySettingsStruct{};
}

boost::signals2::connection CServerClientBase::ConnectQualitySettingsChanged(const QualitySlot& slot)
{
    const std::shared_ptr<CConnectParam>& params = GetConnectParam();
    if (!params)
        return {};
    return params->QualitySettingsChanged.connect(slot, boost::signals2::at_back);
}

std::wstring CServerClientBase::GetParticipantDisplayNameOf(const std::shared_ptr<CServerClientBase>& session,
                                                            const ParticipantIdentifier& participant, int flags)
{
    if (session)
        if (const std::shared_ptr<CParticipantManager> manager = session->GetParticipantManager())
            return manager->GetParticipantDisplayName(participant, static_cast<uint32_t>(flags));
    return GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
}

std::wstring CServerClientBase::GetParticipantNameOf(const std::shared_ptr<CServerClientBase>& session, int flags)
{
    if (session)
        if (const std::shared_ptr<CParticipantManager> manager = session->GetParticipantManager())
            return manager->GetPartnerDisplayName(static_cast<uint32_t>(flags));
    return GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
}

void CServerClientBase::SetSessionStatistics(uint64_t first, uint64_t second, const std::wstring& connectionType)
{
    std::lock_guard lock(m_statisticsLock);
    m_firstTrafficCounter = first;
    m_secondTrafficCounter = second;
    m_connectionTypeText = connectionType;
}

void CServerClientBase::SetStatisticsFlag(bool flag)
{
    std::lock_guard lock(m_statisticsLock);
    m_statisticsFlag = flag;
}

uint64_t CServerClientBase::GetFirstTrafficCounter() const
{
    std::lock_guard lock(m_statisticsLock);
    return m_firstTrafficCounter;
}

uint64_t CServerClientBase::GetSecondTrafficCounter() const
{
    std::lock_guard lock(m_statisticsLock);
    return m_secondTrafficCounter;
}

std::wstring CServerClientBase::GetConnectionTypeText() const
{
    std::lock_guard lock(m_statisticsLock);
    return m_connectionTypeText;
}

bool CServerClientBase::GetStatisticsFlag() const
{
    std::lock_guard lock(m_statisticsLock);
    return m_statisticsFlag;
}

void CServerClientBase::RaiseNewClientUpAndRunningEvent(const std::shared_ptr<BCommand>& command)
{
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(PropertySession, static_cast<int32_t>(GetSessionID()));
    const ParticipantIdentifier participant = command ? command->GetParticipantId() : ParticipantIdentifier();
    properties->SetInt64(PropertyParticipant, static_cast<int64_t>(participant.ToUInt64()));
    CEventHub::GetInstance()->RaiseEvent(EVENT_NEW_CLIENT_UP_AND_RUNNING, properties);
}

void CServerClientBase::AnnounceMediaSource(const ParticipantIdentifier& participant)
{
    {
        std::lock_guard lock(m_mediaSourcesLock);
        // Channel entries come and go with resets; the sources they announced stay, so they are
        // bounded here too.
        if (m_mediaSources.size() >= kMaxMediaSources && !m_mediaSources.count(participant))
            return;
        if (!m_mediaSources.insert(participant).second)
            return;
    }
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(PropertySession, static_cast<int32_t>(GetSessionID()));
    properties->SetInt64(PropertyParticipant, static_cast<int64_t>(participant.ToUInt64()));
    CEventHub::GetInstance()->RaiseEvent(EVENT_AUDIO_VIDEO_SOURCE_ADDED, properties);
}

bool CServerClientBase::IsMediaSourceKnown(const ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_mediaSourcesLock);
    return m_mediaSources.count(participant) != 0;
}

rdclientbase::RCAccessControl CServerClientBase::AccessControlForSwitchSides(const rdclientbase::RCAccessControl& record)
{
    using rdclientbase::RCAccessControl;
    RCAccessControl result = record;
    result.setType(RCAccessControl::Custom);
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    const bool outgoingAllowed = settings && settings->GetBool(UserSettingsKeys::AccessControl_AC_AllowOutgoingConnections);
    result.setSwitchSides(outgoingAllowed
                              ? RCAccessControlSettings::Load(RCAccessControlSettings::Client).getAllowPartnerViewDesktop()
                              : RCAccessControl::Denied);
    return result;
}

void CServerClientBase::SetPartnerInformation(std::shared_ptr<InfoCommandHandlerBase> info)
{
    m_partnerInformation = std::move(info);
}

const InfoCommandHandlerBase* CServerClientBase::PartnerInformation(const char* operation) const
{
    if (!m_partnerInformation)
        LogMissing(operation, L"partner information");
    return m_partnerInformation.get();
}

int32_t CServerClientBase::GetPartnerPlatform() const
{
    const auto* info = PartnerInformation("GetPartnerPlatform");
    return info ? info->GetPartnerPlatform() : InfoCommandHandlerBase::PlatformUnknown;
}

std::wstring CServerClientBase::GetPartnerVersionText() const
{
    const auto* info = PartnerInformation("GetPartnerVersionText");
    return info ? info->GetPartnerVersionText() : std::wstring();
}

std::wstring CServerClientBase::GetPartnerUpdateVersionText() const
{
    const auto* info = PartnerInformation("GetPartnerUpdateVersionText");
    return info ? info->GetPartnerUpdateVersionText() : std::wstring();
}

windowssessionevent::WindowsSessionEventValues CServerClientBase::GetPartnerLogonState() const
{
    const auto* info = PartnerInformation("GetPartnerLogonState");
    return info ? info->GetPartnerLogonState() : windowssessionevent::Unknown;
}

windowssessionevent::WindowsSessionEventValues CServerClientBase::GetPartnerLockState() const
{
    const auto* info = PartnerInformation("GetPartnerLockState");
    return info ? info->GetPartnerLockState() : windowssessionevent::Unknown;
}

bool CServerClientBase::IsPartnerPhoneConferenceSupported() const
{
    const auto* info = PartnerInformation("IsPartnerPhoneConferenceSupported");
    return info && info->IsPhoneConferenceSupported();
}

bool CServerClientBase::IsPartnerAudioSupported() const
{
    const std::shared_ptr<CConnectParam>& params = GetConnectParam();
    if (params && params->GetConnectionMode() == CConnectParam::ModeMeeting)
        return true;
    const auto* info = PartnerInformation("IsPartnerAudioSupported");
    return info && info->IsAudioSupported();
}

bool CServerClientBase::IsPartnerVideoSupported() const
{
    const auto* info = PartnerInformation("IsPartnerVideoSupported");
    return info && info->IsVideoSupported();
}

bool CServerClientBase::IsPartnerFileBoxSupported() const
{
    const auto* info = PartnerInformation("IsPartnerFileBoxSupported");
    return info && info->IsFileBoxSupported();
}

std::wstring CServerClientBase::GetPartnerAccountText() const
{
    const auto* info = PartnerInformation("GetPartnerAccountText");
    return info ? info->GetPartnerAccountText() : std::wstring();
}

std::wstring CServerClientBase::GetPartnerNameText() const
{
    const auto* info = PartnerInformation("GetPartnerNameText");
    return info ? info->GetPartnerNameText() : std::wstring();
}

void CServerClientBase::SetPartnerSessionEvent(uint32_t event)
{
    if (!m_partnerInformation) {
        LogMissing("SetPartnerSessionEvent", L"partner information");
        return;
    }
    m_partnerInformation->ApplyWindowsSessionEvent(event);
}

bool CConnectionHandler::IsMeetingConnection() const
{
    return m_connectParam && m_connectParam->GetConnectionMode() == CConnectParam::ModeMeeting;
}

} // namespace rdshared
