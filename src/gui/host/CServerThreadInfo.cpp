#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/ads/CAdHandler.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerSessionRecorder.h"
#include "gui/host/DataTransceiverManagerGUI_Server.h"
#include "gui/host/ServerRemoteAudioSession.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/CWidgetManager.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "screen/CSessionRecorder.h"
#include "session/ClientSettingsKeys.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace cserverthreadinfo {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdshared::CConnectParam;

bool ReadUserBool(const wchar_t* key, bool fallback)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetBool(key) : fallback;
}

// The access control this computer grants a new session.
RCAccessControl ChooseOwnAccessControl(int32_t mode)
{
    if (mode == CServerThreadInfo::kModeMeeting) {
        RCAccessControl record(RCAccessControl::Presentation);
        if (!ReadUserBool(rdshared::UserSettingsKeys::AccessControl_AC_Pres_ChangeDir, true)) {
            record.setType(RCAccessControl::Custom);
            record.setSwitchSides(RCAccessControl::Denied);
        }
        return record;
    }
    const RCAccessControl chosen =
        ReadUserBool(rdclientbase::ClientSettingsKeys::kACFullAccessOnLoginScreen, false)
            ? RCAccessControl(RCAccessControl::FullAccess)
            : rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Server);
    return rdshared::CServerClientBase::AccessControlForSwitchSides(chosen);
}

} // namespace cserverthreadinfo

using namespace cserverthreadinfo;

CServerThreadInfo::CServerThreadInfo(std::shared_ptr<rdshared::CConnectParam> connectParam)
    : CServerClientBaseGUI(std::move(connectParam)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>(
          [this] { return (boost::wformat(L"CServerThreadInfo[%1%]") % GetSessionID()).str(); }))
{
}

CServerThreadInfo::~CServerThreadInfo()
{
    try {
        // The sender's thread may hold it beyond the session; nothing more is sent for this one.
        if (remoteAudioSender) {
            remoteAudioSession->DetachSender();
            remoteAudioSender->Stop();
        }
        SetRemoteControlBlocked(true);
        const auto& socket = GetSocket();
        const auto& params = GetConnectParam();
        if (params && socket && !socket->GetCloseFlag() && !stoppedOnDirectionChange.load() && params->PartnerID != 0)
            if (const auto history = CConnectionHistoryManager::GetInstance())
                history->RecordConnection(params->PartnerID, int32_t(params->PartnerServerID),
                                          params->PartnerMultiUserSupport, params->PartnerPlatform1,
                                          params->PartnerName, params->PartnerSecondName, params->PartnerSecondName);
        if (stoppedOnDirectionChange.load()) {
            RD_LOG(rdhelper::LogLevel::Info, L"DC: ServerThreadInfo stopped on direction change");
            if (const auto link = rdshared::InterProcessSharedInstance.Get()) {
                BCommand notice(kTypeSessionState, BCommand::ClassSessionControl);
                notice.SetParamU32(BCommand::ParamSessionId, socket ? socket->GetSessionID() : GetSessionID());
                notice.SetParamU32(2, kStoppedOnDirectionChange);
                link->SendCommand(notice, kDestinationService, {}, 0, false);
            }
        }
        ClearPresenterSettings();
        if (recorder)
            recorder->UnregisterFromEvents();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CServerThreadInfo::~CServerThreadInfo", e);
    } catch (...) {
        RD_LOG(rdhelper::LogLevel::Error, L"CServerThreadInfo::~CServerThreadInfo: unknown exception");
    }
}

std::shared_ptr<CServerThreadInfo>
CServerThreadInfo::CreateForSocketNumber(std::shared_ptr<rdshared::CConnectParam> connectParam, uint32_t socketNumber)
{
    std::shared_ptr<CServerThreadInfo> session(new CServerThreadInfo(connectParam));
    session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(socketNumber));
    session->CommonInit(std::move(connectParam));
    return Finish(std::move(session));
}

std::shared_ptr<CServerThreadInfo> CServerThreadInfo::Create(std::shared_ptr<rdshared::CConnectParam> connectParam,
                                                             std::shared_ptr<rdshared::CPseudoSocket> socket)
{
    std::shared_ptr<CServerThreadInfo> session(new CServerThreadInfo(connectParam));
    if (socket)
        socket->SetEnabled(true);
    session->SetSocket(std::move(socket));
    session->CommonInit(std::move(connectParam));
    return Finish(std::move(session));
}

std::shared_ptr<CServerThreadInfo> CServerThreadInfo::Finish(std::shared_ptr<CServerThreadInfo> session)
{
    session->Start(session);
    return session;
}

void CServerThreadInfo::CommonInit(std::shared_ptr<rdshared::CConnectParam> connectParam)
{
    // Every incoming session is served by the one host control; the session holds it weakly.
    const std::shared_ptr<CServerControl> control = CServerControl::GetInstance();
    SetControl(control);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"ServerThreadInfo %1% is served by the host control") % GetSessionID());
    stoppedOnDirectionChange.store(false);
    if (const auto& socket = GetSocket())
        socket->SetStartTime(static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds()));
    SetDisplayParameters(0, 0, 0);
    const int32_t mode = connectParam ? int32_t(connectParam->GetConnectionMode()) : 0;
    SetRemoteControlBlocked(mode == kModeMeeting && connectParam && !connectParam->RemoteControlAtStart);
    const RCAccessControl own = ChooseOwnAccessControl(mode);
    {
        std::lock_guard lock(accessControlLock);
        ownAccessControl = own;
        partnerAccessControl = RCAccessControl(RCAccessControl::Undefined);
    }
    if (connectParam) {
        connectParam->AccessControl = own;
        CMainThreadCall::RunOrPost([weakControl = std::weak_ptr<CServerControl>(control),
                                    mode = int(connectParam->GetConnectionMode())] {
            if (const auto held = weakControl.lock())
                held->SetConnectionMode(mode);
        });
        auto info = std::make_shared<rdshared::InfoCommandHandlerBase>(connectParam);
        info->SetSocket(GetSocket());
        SetPartnerInformation(std::move(info));
    }
    SetDataTransceiverManager(std::make_shared<DataTransceiverManagerGUI_Server>());
}

void CServerThreadInfo::Start(const std::shared_ptr<CServerThreadInfo>& self)
{
    InitSession(std::static_pointer_cast<CServerClientBaseGUI>(self));
    recorder = CServerSessionRecorder::Create();
    recorder->SetSession(self);
    recorder->RegisterForEvents();
    // A meeting's recording starts once its presenter is up and running (event 1020).
    if (GetConnectionMode() != kModeMeeting)
        recorder->AutoStart();
    if (const auto& socket = GetSocket()) {
        // Bound weakly: the socket outlives the session in the process's table.
        const std::weak_ptr<CServerThreadInfo> weak = self;
        m_socketConnection = socket->ConnectNotifyHandler(
            [weak] {
                if (const auto session = weak.lock())
                    session->NewSocketData();
            },
            weak);
        m_socketCommandConnection = socket->ConnectReceiveHandler(
            [weak](const std::shared_ptr<BCommand>& command) {
                const auto session = weak.lock();
                return session && session->ProcessSocketCommand(command);
            },
            weak);
    }
    // The desktop process injects the partner's input only once this side has said it may.
    RequestRemoteControlChange(remoteControlBlocked.load(), static_cast<int>(GetSessionID()));
}

void CServerThreadInfo::SetQualitySettings(const rdshared::TQualitySettingsStruct& settings)
{
    CServerClientBaseGUI::SetQualitySettings(settings);
    ApplyRemoteAudioQuality();
}

bool CServerThreadInfo::ProcessIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    return ProcessSessionControlCommand(command) || CServerClientBaseGUI::ProcessIpcCommand(command);
}

void CServerThreadInfo::ForwardRecorderNotification(int32_t) {}
void CServerThreadInfo::OnCameraActiveChanged(bool) {}

RCAccessControl CServerThreadInfo::GetAccessControl()
{
    const auto& params = GetConnectParam();
    return params ? params->AccessControl : RCAccessControl(RCAccessControl::Undefined);
}

void CServerThreadInfo::StopRemoteAudio()
{
    if (const auto sender = RemoteAudioSender())
        sender->Stop();
}

void CServerThreadInfo::ActivateRemoteAudio()
{
    EnsureRemoteAudioSender()->Start();
}

bool CServerThreadInfo::IsRemoteAudioActive()
{
    const auto sender = RemoteAudioSender();
    return sender && sender->IsStarted();
}

void CServerThreadInfo::AutoStartRemoteAudio()
{
    if (GetConnectionMode() == kModeMeeting && ReadUserBool(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioSendEnabled, false))
        ActivateRemoteAudio();
}

std::shared_ptr<rdmultimedia::CRemoteAudioSender> CServerThreadInfo::RemoteAudioSender() const
{
    const std::lock_guard<std::mutex> lock(audioLock);
    return remoteAudioSender;
}

std::shared_ptr<rdmultimedia::CRemoteAudioSender> CServerThreadInfo::EnsureRemoteAudioSender()
{
    std::shared_ptr<rdmultimedia::CRemoteAudioSender> sender;
    {
        const std::lock_guard<std::mutex> lock(audioLock);
        if (remoteAudioSender)
            return remoteAudioSender;
        remoteAudioSession = std::make_shared<ServerRemoteAudioSession>(
            std::static_pointer_cast<rdshared::CServerClientBase>(GetWeakSelf().lock()));
        sender = rdmultimedia::CRemoteAudioSender::Create(remoteAudioSession, remoteAudioProcessorFactory);
        remoteAudioSession->AttachSender(sender);
        remoteAudioSender = sender;
    }
    ApplyRemoteAudioQuality();
    return sender;
}

void CServerThreadInfo::SetRemoteAudioProcessorFactory(rdmultimedia::CRemoteAudioSender::ProcessorFactory factory)
{
    const std::lock_guard<std::mutex> lock(audioLock);
    remoteAudioProcessorFactory = std::move(factory);
}

boost::signals2::connection CServerThreadInfo::AddRemoteAudioListener(
    const rdmultimedia::CRemoteAudioSender::LocalSlot& listener)
{
    return EnsureRemoteAudioSender()->AddLocalSubscriber(listener);
}

void CServerThreadInfo::RemoveRemoteAudioListener(boost::signals2::connection handle)
{
    if (const auto sender = RemoteAudioSender())
        sender->RemoveLocalSubscriber(std::move(handle));
}

uint32_t CServerThreadInfo::RemoteAudioRateForQualityMode(int32_t qualityMode)
{
    switch (qualityMode) {
    case 1: return 125000;
    case 2: return 32000;
    default: return 0;
    }
}

void CServerThreadInfo::ApplyRemoteAudioQuality()
{
    if (const auto sender = RemoteAudioSender())
        sender->SetQuality(int(RemoteAudioRateForQualityMode(GetQualitySettings().QualityMode)));
}

std::shared_ptr<CSessionRecorder> CServerThreadInfo::GetSessionRecorder() { return recorder; }
std::shared_ptr<ILocalDesktop> CServerThreadInfo::GetLocalDesktop() { return recorder; }
std::shared_ptr<CSessionRecorder> CServerThreadInfo::GetRecorderForRecording(const std::wstring&)
{
    return GetSessionRecorder();
}

std::shared_ptr<IRDWidget> CServerThreadInfo::GetAudioConferenceWidget()
{
    SetAudioWidgetCreated(true);
    return {};
}

void CServerThreadInfo::NewSocketData()
{
    const std::shared_ptr<rdshared::CPseudoSocket> socket = GetSocket();
    if (!socket)
        return;
    // A due keyframe goes before the batch, while the copy of the screen is a whole frame.
    if (recorder)
        recorder->GenerateDueKeyframe();
    for (;;) {
        std::shared_ptr<BCommand> command;
        const int result = socket->Receive(command, false);
        if (result == kReadCommand) {
            if (!command)
                continue;
            switch (command->GetParamU8(BCommand::ParamCommandClass).value) {
            case BCommand::ClassMeeting:
                CServerClientBaseGUI::ProcessIpcCommand(command);
                break;
            case BCommand::ClassSession:
                Received_RDCommand(command);
                break;
            default:
                break;
            }
            continue;
        }
        if (result == kReadClosed) {
            SocketClosed(*socket);
            return;
        }
        if (result != kReadNothing)
            RD_LOG_LIMITED(*m_log, L"NewSocketData status", rdhelper::LogLevel::Error,
                           boost::wformat(L"CServerThreadInfo::NewSocketData() status=%1%") % result);
        return;
    }
}

void CServerThreadInfo::SocketClosed(const rdshared::CPseudoSocket& socket)
{
    // The session-end triggers of the advertisement handler compare its length, origin and mode.
    if (const auto ads = CAdHandler::GetInstance()) {
        const auto& params = GetConnectParam();
        const uint32_t elapsed = uint32_t(rdplatform::MonotonicClock::NowMilliseconds()) - socket.GetStartTime();
        ads->OnSessionEnded(int(elapsed / 1000), params ? int(params->OriginMarker) : 0,
                            params ? int(params->GetConnectionMode()) : 0);
    }
    const uint32_t sessionId = socket.GetSessionID();
    StopRemoteAudio();
    // At exit the manager may be gone already; none is made for a session's last words.
    if (const auto manager = SessionManagerServer::FindInstance())
        manager->EndSession(sessionId, true, false);
}

void CServerThreadInfo::SetRemoteControlBlocked(bool blocked)
{
    remoteControlBlocked.store(blocked);
    SetAllParticipantsTransferRight(!blocked);
    RefreshSessionListWidgets();
}

uint32_t CServerThreadInfo::RemoteControlStateFor(bool blocked, RCAccessControl::AccessValue inForce)
{
    if (blocked || inForce == RCAccessControl::Denied)
        return kRemoteControlBlocked;
    return inForce == RCAccessControl::AfterConfirmation ? kRemoteControlAsking : kRemoteControlAllowed;
}

void CServerThreadInfo::RequestRemoteControlChange(bool blocked, int sessionId)
{
    RCAccessControl::AccessValue inForce;
    bool questionOpen = false;
    {
        std::lock_guard lock(accessControlLock);
        inForce = RemoteControlInForceLocked();
        questionOpen = openAccessQuestions != 0;
    }
    // Denied keeps the session blocked; only an allowed subject unblocks at once.
    const uint32_t state = RemoteControlStateFor(blocked, inForce);
    const bool wasBlocked = remoteControlBlocked.load();
    if (state != kRemoteControlAsking)
        SetRemoteControlBlocked(state == kRemoteControlBlocked);
    // While the local user's box for one of the partner's questions is open, the partner's input is
    // held at the desktop process, or it could answer its own question in the box.
    const uint32_t sent = questionOpen && state == kRemoteControlAllowed ? kRemoteControlAsking : state;
    if (const auto link = rdshared::InterProcessSharedInstance.Get()) {
        BCommand change(kTypeRemoteControlState, BCommand::ClassSessionControl);
        change.SetParamU32(BCommand::ParamSessionId, static_cast<uint32_t>(sessionId));
        change.SetParamU32(kParamRemoteControlState, sent);
        link->SendCommand(change, kDestinationDesktop, {}, 0, false);
    }
    // The partner hears of this side's change (once it is known), after the desktop process.
    if (wasBlocked != remoteControlBlocked.load())
        ReportRemoteControlState(remoteControlBlocked.load());
}

RCAccessControl CServerThreadInfo::GetOwnAccessControl() const
{
    std::lock_guard lock(accessControlLock);
    return ownAccessControl;
}

RCAccessControl CServerThreadInfo::GetPartnerAccessControl() const
{
    std::lock_guard lock(accessControlLock);
    return partnerAccessControl;
}

void CServerThreadInfo::SetPartnerAccessControl(const RCAccessControl& record)
{
    std::lock_guard lock(accessControlLock);
    partnerAccessControl = record;
}

void CServerThreadInfo::SetDisplayParameters(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    displayWidth.store(width);
    displayHeight.store(height);
    displayBitsPerPixel.store(bitsPerPixel);
}

void CServerThreadInfo::GetDesktopScreen(int32_t& width, int32_t& height, int32_t& bitsPerPixel) const
{
    std::lock_guard lock(desktopScreenLock);
    width = desktopScreenWidth;
    height = desktopScreenHeight;
    bitsPerPixel = desktopScreenBitsPerPixel;
}

uint32_t CServerThreadInfo::SessionKindBitForMode(int32_t connectionMode)
{
    switch (connectionMode) {
    case kModeMeeting: return 1;
    case kModeRemoteControl: return 2;
    case kModeFileTransfer: return 4;
    case kModeVpn: return 8;
    default: return 0;
    }
}

uint32_t CServerThreadInfo::GetSessionKindBit() const { return SessionKindBitForMode(GetConnectionMode()); }

int32_t CServerThreadInfo::GetConnectionMode() const
{
    const auto& params = GetConnectParam();
    return params ? int32_t(params->GetConnectionMode()) : 0;
}

// The widgets of the host side are not built in this program yet; there is nothing to make or move.
void CServerThreadInfo::CreateDefaultWidgets()
{
    const auto manager = CWidgetManager::GetInstance();
    const auto self = LockSelf();
    if (!manager || !self)
        return;
    const auto control = GetControl().lock();
    const SessionWidgetSettings settings = GetSessionWidgetSettings(*self);
    const int32_t mask = GetConnectionMode() == kModeMeeting ? 1 : -1;
    for (const uint32_t type : kDefaultWidgetOrder) {
        const uint32_t flags = GetWidgetFlagWord(settings, type);
        // Bytes 0 and 1 open the widget at the start, byte 2 starts it collapsed, byte 3 hidden.
        if ((flags & 0xff) == 0 || (flags & 0xff00) == 0)
            continue;
        manager->QueryServerWidget(type, control, self, false, (flags & 0xff0000) != 0, true, false, mask,
                                   (flags & 0xff000000) != 0);
    }
}
void CServerThreadInfo::RestoreClientWidgets(const std::vector<std::shared_ptr<IRDWidget>>&) {}
void CServerThreadInfo::StopRecorder()
{
    if (recorder)
        recorder->RequestStop();
}

} // namespace rdgui
