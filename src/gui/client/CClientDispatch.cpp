// The dispatch of the partner's session commands on the client thread: each type to its handler,
// combined commands part by part (nested only so deep), and the few handlers that are the
// dispatcher's own (permissions, ping, auto-lock, chat, the partner's access control, the data
// transceiver's commands).
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RecordingConsent.h"
#if defined(RD_TEST_FEATURES)
#include "gui/testfeature/PrivateStreamTestFeature.h"
#endif
#include "login/CBlackWhitelistCheckRemote.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/IRDWidgetChat.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
namespace LogLevel = rdhelper::LogLevel;

namespace clientdispatch {

// Media and base commands the session base consumes before the table.
bool IsBaseCommand(uint8_t type)
{
    switch (type) {
    case 41: case 42: case 43: case 44: case 45: case 46: case 50: case 54: case 70:
    case 81: case 84: case 85: case 86: case 87: case 88:
        return true;
    default:
        return false;
    }
}

// The partner's voice, for the audio conference's receiver.
bool IsVoiceCommand(uint8_t type)
{
    return type == CServerClientBaseGUI::kTypeVoiceData || type == CServerClientBaseGUI::kTypeVoiceData54 ||
           (type >= CServerClientBaseGUI::kTypeVoiceData84 && type <= CServerClientBaseGUI::kTypeVoiceData87);
}

// The partner's camera video and its acknowledgements of this side's, for the session base's
// video channels and camera.
bool IsVideoCommand(uint8_t type)
{
    switch (type) {
    case CServerClientBaseGUI::kTypeVideoDecoderParameters:
    case CServerClientBaseGUI::kTypeChannelReset:
    case CServerClientBaseGUI::kTypeVideoPacket:
    case CServerClientBaseGUI::kTypeVideoAcknowledge:
        return true;
    default:
        return false;
    }
}

// Parameters of the commands handled here.
constexpr uint8_t kParamPingValue = 1;
constexpr uint8_t kParamPingInterval = 2;
constexpr uint8_t kParamAutoLock = 0;
constexpr uint8_t kParamLockSupported = 1;
constexpr uint8_t kParamPresentationState = 1;
constexpr int32_t kPresentationShown = 0;
constexpr int32_t kPresentationEnded = 2;

} // namespace clientdispatch

using namespace clientdispatch;

bool CClient::Received_RDCommand(const std::shared_ptr<BCommand>& command)
{
    if (command)
        DispatchCommand(command, 0);
    return true;
}

bool CClient::IsPlayedFromRecording(const BCommand& command)
{
    switch (command.GetType()) {
    // Video only: a codec announcement of another kind would start voice or conference parts.
    case kTypeVideoDecoderParameters:
        return command.GetParamU32(ParamCodecType).value == kCodecVideo;
    case kTypeChannelReset:
    case kTypeVideoPacket:
    case kTypeDisplayParams:
    case kTypeDisplayParamsAlternate:
    case kTypeScreenUpdate:
    case kTypeScreenUpdateAlternate:
    case kTypeCacheControl:
    case kTypeKeyState:
    case kTypeCursor:
    case kTypeCombined:
        return true;
    default:
        return false;
    }
}

bool CClient::PreDispatch(const std::shared_ptr<BCommand>& command)
{
    if (!IsBaseCommand(command->GetType()))
        return false;
    if (IsVideoCommand(command->GetType()) || IsVoiceCommand(command->GetType())) {
        DispatchMediaCommand(command);
        return true;
    }
    // The partner's report as a receiver of this side's camera: the voice receiver, which the
    // partner's voice starts, is not started for it.
    if (command->GetType() == kTypeMediaState) {
        ReceivedMediaStateOnly(*command);
        return true;
    }
    if (command->GetType() == RecordingConsent::kType) {
        std::shared_ptr<RecordingConsent> consent;
        {
            std::lock_guard lock(m_lock);
            consent = m_consent;
        }
        if (consent)
            consent->Received(*command);
    }
    return true;
}

bool CClient::DispatchCommand(const std::shared_ptr<BCommand>& command, int depth)
{
    const uint8_t type = command->GetType();
    const uint32_t mode = GetConnectionMode();
    // A recording is a file anyone may hand over: only what shows the recorded screen is played,
    // never a command that would act on this computer or a session (a switch of sides, rights,
    // answers to a partner).
    if (mode == CConnectParam::ModeSessionPlayer && !IsPlayedFromRecording(*command)) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: recording command not played", LogLevel::Info,
                       boost::wformat(L"CClient: the recording's command of type %1% is not played") %
                           uint32_t(type));
        return true;
    }
    if (PreDispatch(command))
        return true;
    uint32_t streamId = command->GetParamU32(kParamStreamId).value;
    switch (type) {
    case kTypeDisplayParams:
    case kTypeDisplayParamsAlternate:
        if (mode == CConnectParam::ModeSessionPlayer && streamId == 0)
            streamId = StampSessionPlayerStream(*command);
        ReceivedDisplayParams(command);
        DispatchToRemoteDesktop(command, streamId);
        UpdateClientTabs();
        break;
    case kTypeScreenUpdate:
    case kTypeScreenUpdateAlternate:
    case kTypeCacheControl:
        if (mode == CConnectParam::ModeSessionPlayer && streamId == 0)
            streamId = StampSessionPlayerStream(*command);
        DispatchToRemoteDesktop(command, streamId);
        break;
    case kTypeChat:
        Received_ChatMessage(command);
        break;
    case kTypeInfo:
        Received_Info(command);
        SendInfo();
        // A partner with access control opens the window with its access-control settings.
        if (mode == CConnectParam::ModeFileTransfer && !m_remoteState->remoteAccessControlSupported.Get())
            RunOpenFileTransferOnMainThread();
        break;
    case kTypeKeyState:
    case kTypeCursor:
        DispatchToAllRemoteDesktops(command);
        break;
    case kTypeDirectionChange:
        // A change under way stays under way: a later refusal must not take it back.
        if (Received_DirectionChange(command))
            m_directionChanged = true;
        break;
    case kTypeDataTransceiver:
    case kTypeDataTransceiverInit:
    case kTypeDataTransceiverInfos:
    case kTypeDataTransceiverChunks:
        ReceivedDataTransceiverCommand(command);
        break;
    case kTypeRemoteControlState:
        if (const auto off = command->GetParamBool(kParamRemoteControlOff); off.length != 0)
            Received_RemoteControlState(off.value);
        else
            RD_LOG_LIMITED(*m_logLimiter, L"CClient: remote-control state unreadable", LogLevel::Error,
                           L"CClient: remote-control state without a readable parameter 0 dropped");
        break;
    case kTypeAccessConfirmation:
        Received_AccessConfirmation(command);
        break;
    case kTypeTelephoneConference:
        ReceivedTelephoneConferenceCommand(*command);
        break;
    case kTypeRestoreSession:
        ReceivedRestoreSession(*command);
        break;
    case kTypeWhiteboard:
        ForwardWhiteboardCommand(command);
        break;
    case kTypeRemoteAudio:
    case kTypeRemoteAudioOther:
        ReceivedRemoteAudioCommand(*command);
        break;
    case kTypeSecureDesktop:
        ReceivedSecureDesktopState(command);
        break;
    case kTypePing:
        Received_Ping(command);
        break;
    case kTypeAccessControlSettings:
        ReceivedAccessControlSettings(command);
        break;
    case kTypeIgnored27:
    case kTypeIgnored68:
        break;
    case kTypeRebootNoUser:
    case kTypeRebootNoPrivilege:
    case kTypePartnerNotice:
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: partner notice", LogLevel::Info,
                       boost::wformat(L"CClient: partner notice of type %1%") % uint32_t(type));
        break;
    case kTypeSessionPermissions:
        ReceivedSessionPermissions(*command);
        break;
    case kTypePartnerCapability:
        ReceivedPartnerCapability(*command);
        break;
    case kTypeRemoteSessionEvent:
        ReceivedRemoteSessionEvent(command);
        break;
    case kTypePresentationState:
        ReceivedPresentationState(*command);
        break;
    case kTypeUpAndRunning:
        RaiseNewClientUpAndRunningEvent(command);
        break;
    case kTypeCombined:
        DispatchCombined(command, depth + 1);
        break;
    case kTypeBlackWhiteListAnswer:
        rdshared::CBlackWhitelistCheckRemote::Internal::ReceivedResponse(*command, m_logLimiter.get());
        break;
    case kTypeAutoLock:
        ReceivedAutoLockState(*command);
        break;
    default:
        if (DataTransceiverManagerGUI::IsClassicFileTransferCommand(*command)) {
            // The partner's side of the classic file transfer: for this side's client thread.
            if (const auto manager = GetDataTransceiverManager()) {
                manager->ReceivedLegacyCommand(command, 1);
                break;
            }
        }
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: Unknown commandtype", LogLevel::Info,
                       boost::wformat(L"CClient: Unknown commandtype %1%") % uint32_t(type));
        break;
    }
    return true;
}

void CClient::DispatchCombined(const std::shared_ptr<BCommand>& command, int depth)
{
    // The partner chooses how deep combined commands nest; the stack does not.
    if (depth > kMaxCombinedDepth) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: combined commands nested too deep", LogLevel::Error,
                       boost::wformat(L"CClient: combined commands nested deeper than %1% levels dropped") %
                           kMaxCombinedDepth);
        return;
    }
    const bool hasStream = command->HasParam(kParamStreamId);
    const uint32_t streamId = command->GetParamU32(kParamStreamId).value;
    const rdhelper::ParticipantIdentifier participant = command->GetParticipantId();
    // Each part is read and dispatched before the next is read, so that only one part of each
    // level is held at a time (the list's parts all at once would be several times its bytes). A
    // list that turns unreadable midway is logged where it does: the parts before it have been
    // dispatched, none after it is. The visitor's value is not used.
    try {
        command->GetParamVector(kParamCombinedParts, [&](const rdhelper::ByteArrayTuple& bytes) {
            auto part = std::make_shared<BCommand>();
            part->Deserialize(bytes);
            if (hasStream)
                part->SetParamU32(kParamStreamId, streamId);
            if (participant != rdhelper::ParticipantIdentifier())
                part->SetParticipantId(participant);
            DispatchCommand(part, depth);
            return false;
        });
    } catch (const std::exception& e) {
        RD_LOG_LIMITED(*m_logLimiter, L"Client.Received_RDCommand RDCmdCombinedCommands", LogLevel::Error,
                       (boost::wformat(L"Client.Received_RDCommand RDCmdCombinedCommands: %1%") %
                        rdhelper::Utf82WString(e.what()))
                           .str());
    }
}

bool CClient::Received_ChatMessage(const std::shared_ptr<BCommand>& command)
{
    const uint32_t mode = GetConnectionMode();
    if (mode == CConnectParam::ModeFileTransfer || mode == CConnectParam::ModeVPN)
        return false;
    const auto self = LockSelf();
    const auto manager = CWidgetManager::GetInstance();
    // A command the widget would drop makes no widget appear.
    if (!self || !manager || !IRDWidgetChat::AcceptsChatCommand(*command, self, *m_logLimiter))
        return false;
    auto widget = manager->FindWidget(IRDWidgetChat::kWidgetType, self);
    if (!widget)
        widget = manager->RequestClientWidget(IRDWidgetChat::kWidgetType, self, 0, 1, 1, 0);
    const auto chat = std::dynamic_pointer_cast<IRDWidgetChat>(widget);
    if (!chat)
        return false;
    chat->ReceivedChatMessage(command);
    // The supporter's panel stays hidden until a widget asks for it: a message from a partner who
    // wrote first would sit in a chat nobody sees.
    if (widget->GetView())
        widget->ShowView();
    return true;
}

void CClient::ReceivedSessionPermissions(const BCommand& command)
{
    std::lock_guard lock(m_lock);
    for (uint8_t id = 1; id <= m_featureGrants.size(); ++id)
        if (const auto grant = command.GetParamBool(id); grant.length != 0)
            m_featureGrants[id - 1] = grant.value;
}

void CClient::Received_Ping(const std::shared_ptr<BCommand>& command)
{
    if (const auto interval = command->GetParamInt32(kParamPingInterval); interval.length != 0) {
        m_mouseMoveInterval = interval.value;
        return;
    }
    BCommand echo(kTypePing, command->GetParticipantId());
    echo.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
    if (const auto value = command->GetParamU32(kParamPingValue); value.length != 0)
        echo.SetParamU32(kParamPingValue, value.value);
    SendCommand(echo);
}

void CClient::ReceivedAutoLockState(const BCommand& command)
{
    const auto autoLock = command.GetParamBool(kParamAutoLock);
    if (autoLock.length == 0)
        return;
    {
        std::lock_guard lock(m_lock);
        m_autoLockOnSessionEnd = autoLock.value;
        if (const auto supported = command.GetParamBool(kParamLockSupported); supported.length != 0)
            m_lockWorkstationSupported = supported.value;
    }
    UpdateClientTabs();
}

void CClient::ReceivedPresentationState(const BCommand& command)
{
    if (GetConnectionMode() != CConnectParam::ModeMeeting)
        return;
    const int32_t state = command.GetParamInt32(kParamPresentationState).value;
    CMainThreadCall::RunOrPost([weak = weak_from_this(), state] {
        const auto self = weak.lock();
        if (!self)
            return;
        // State 1 counts only with the meeting's pending mark, which no path sets yet.
        if (state == kPresentationShown)
            self->SetContentMode(1);
        else if (state == kPresentationEnded)
            self->SetContentMode(0);
    });
}

void CClient::ReceivedDataTransceiverCommand(const std::shared_ptr<BCommand>& command)
{
#if defined(RD_TEST_FEATURES)
    if (testfeature::PrivateStreamTestFeature::Receive(GetSessionID(), command))
        return;
#endif
    if (const auto manager = GetDataTransceiverManager())
        manager->ReceiveCommand(command, DataTransceiverManagerGUI::kRoleControlling);
    else
        RD_LOG_LIMITED(*m_logLimiter, L"CClient::Received_RDCommand GetDataTransceiverManagerPtr", LogLevel::Error,
                       boost::wformat(L"CClient::Received_RDCommand %1%: GetDataTransceiverManagerPtr returned null") %
                           uint32_t(command->GetType()));
    if (command->GetType() == kTypeDataTransceiverInit)
        OnDataTransceiverInit(*command);
}

void CClient::ReceivedLaterCommand(const BCommand& command)
{
    RD_LOG_LIMITED(*m_logLimiter, L"CClient: command not handled yet", LogLevel::Verbose,
                   boost::wformat(L"CClient: session %1% command %2% not handled yet") % GetSessionID() %
                       uint32_t(command.GetType()));
}

} // namespace rdgui
