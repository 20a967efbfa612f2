// The partner's commands to an incoming session, the service's commands for it, the questions it
// sends the partner and the meeting's presenter hooks. The partner's access control can only
// narrow what this computer grants, requests for the user's session pass only while remote control
// is allowed, and combined commands nest only so deep.
#include "gui/host/CServerThreadInfo.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerSessionRecorder.h"
#include "gui/host/PointerPositionCommand.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RDWidgetAudioConference.h"
#include "gui/widgets/RDWidgetType.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientSettingsKeys.h"
#include "session/ClientInfoParameters.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/HelperFuncs.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/TQualitySettingsStruct.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/widgets/IRDWidgetChat.h"

#include <boost/format.hpp>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// Partner commands that are taken without effect (only recorded).
bool IsAcceptedWithoutEffect(uint8_t type) { return type == 2 || type == 12 || type == 35 || type == 36 || type == 68; }

bool IsDataTransceiverType(uint8_t type)
{
    return type == DataTransceiverManagerGUI::kTypeCommand || type == DataTransceiverManagerGUI::kTypeInit ||
           type == DataTransceiverManagerGUI::kTypeInfos || type == DataTransceiverManagerGUI::kTypeChunks;
}

// This computer's sound goes with the view of its screen: only where the access control in force
// lets the partner view it outright. Where it asks first, the local user answers in the desktop
// process, and that answer does not reach this process.
bool PartnerViewsWithoutConfirmation(const std::shared_ptr<CConnectParam>& params)
{
    return params && params->AccessControl.getAllowPartnerViewDesktop() == RCAccessControl::Allowed;
}

ParticipantIdentifier ParticipantFromSetting(int64_t value)
{
    const auto bits = static_cast<uint64_t>(value);
    return {static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

} // namespace

bool CServerThreadInfo::Received_RDCommand(const std::shared_ptr<BCommand>& command)
{
    if (command)
        DispatchPartnerCommand(command, 0);
    return true;
}

void CServerThreadInfo::DispatchPartnerCommand(const std::shared_ptr<BCommand>& command, int depth)
{
    if (!ProcessPartnerCommand(command)) {
        const auto& params = GetConnectParam();
        if (params && params->IgnorePartnerCommands)
            return;
        const uint8_t type = command->GetType();
        switch (type) {
        case kTypeDisplayParams:
            Received_DisplayParams(command);
            break;
        case kTypeInfo:
            Received_Info(command);
            break;
        case kTypeAccessControlSettings:
            Received_AccessControlSettings(command);
            break;
        case kTypeConfirmationQuestion:
            Received_AccessConfirmation(command);
            break;
        case kTypeSwitchSides:
            Received_SwitchSidesRequest(command);
            break;
        case kTypeDisableServerInput:
            Received_DisableServerInput(*command);
            break;
        case kTypeFeatureNotice:
            ReceivedFeatureNotice(*command);
            break;
        case kTypeSessionNotice:
            RaiseNewClientUpAndRunningEvent(command);
            break;
        case kTypeCombinedCommands:
            ReceivedCombinedCommands(command, depth + 1);
            break;
        case kTypeAudioConference:
            PassToAudioConferenceWidget(*command);
            break;
        case kTypePointerPosition:
            ShowPointerPosition(*this, *command, *m_log);
            break;
        case kTypeWhiteboard:
            PassToWhiteboardWidget(command);
            break;
        case kTypeChat:
            PassToChatWidget(command);
            break;
        default:
            if (type >= kTypeUserSessionRequestFirst && type <= kTypeUserSessionRequestLast)
                ReceivedUserSessionRequest(type);
            else if (IsDataTransceiverType(type))
                RD_LOG_LIMITED(*m_log, L"CServerThreadInfo::Received_RDCommand transceiver", LogLevel::Error,
                               L"CServerThreadInfo::Received_RDCommand: GetDataTransceiverManagerPtr returned null");
            else if (!IsAcceptedWithoutEffect(type))
                RD_LOG_LIMITED(*m_log, L"CServerThreadInfo unknown commandtype", LogLevel::Info,
                               boost::wformat(L"CServerThreadInfo unknown commandtype=%1%") % uint32_t(type));
            break;
        }
    }
    RecordPartnerCommand(*command);
}

void CServerThreadInfo::PassToWhiteboardWidget(const std::shared_ptr<BCommand>& command)
{
    // Only a meeting's presenter switch writes the session state; the incoming side of a
    // remote-control session, whose screen is shown, counts as presenting.
    if (GetConnectionMode() == kModeMeeting) {
        const auto settings = rdshared::UserSettingsInstance.Get();
        if (!settings || settings->GetInt(rdshared::UserSettingsKeys::Current_Session_State) != 1)
            return;
    }
    const auto self = LockSelf();
    const auto manager = CWidgetManager::GetInstance();
    if (!self || !manager)
        return;
    auto widget = manager->FindWidget(WidgetTypeWhiteboard, self);
    // The remote-control partner's switch opens the whiteboard here; nobody else's command makes
    // one appear, and the widget checks every sender again.
    const ParticipantIdentifier partner = GetPartnerParticipant();
    if (!widget && GetConnectionMode() == kModeRemoteControl && partner != ParticipantIdentifier() &&
        command->GetParticipantId() == partner)
        widget = manager->QueryServerWidget(WidgetTypeWhiteboard, GetControl().lock(), self, false, true, true, false,
                                            -1, false);
    if (widget)
        widget->ReceiveCommand(command);
}

void CServerThreadInfo::PassToChatWidget(const std::shared_ptr<BCommand>& command)
{
    const auto self = LockSelf();
    const auto manager = CWidgetManager::GetInstance();
    // A command the widget would drop makes no widget appear.
    if (!self || !manager || !IRDWidgetChat::AcceptsChatCommand(*command, self, *m_log))
        return;
    auto widget = manager->FindWidget(IRDWidgetChat::kWidgetType, self);
    if (!widget) {
        const int32_t mask = GetConnectionMode() == kModeMeeting ? 1 : -1;
        std::shared_ptr<IControl> control = GetControl().lock();
        if (!control) {
            control = CServerControl::GetInstance();
            SetControl(control);
        }
        widget = manager->QueryServerWidget(IRDWidgetChat::kWidgetType, control, self, false, false, true, false, mask,
                                            false);
    }
    const auto chat = std::dynamic_pointer_cast<IRDWidgetChat>(widget);
    if (!chat)
        return;
    manager->ActivateWidget(widget, kChatActivation);
    widget->ShowView();
    chat->ReceivedChatMessage(command);
}

void CServerThreadInfo::PassToAudioConferenceWidget(const BCommand& command)
{
    const auto self = LockSelf();
    const auto manager = CWidgetManager::GetInstance();
    if (!self || !manager)
        return;
    if (const auto widget = std::dynamic_pointer_cast<RDWidgetAudioConference>(
            manager->FindWidget(WidgetTypeAudioConference, self)))
        widget->ReceivedPartnerConferenceCommand(command, self);
}

void CServerThreadInfo::ReceivedCombinedCommands(const std::shared_ptr<BCommand>& command, int depth)
{
    if (depth > kMaxCombinedDepth) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo combined commands nested too deep", LogLevel::Error,
                       boost::wformat(L"CServerThreadInfo::Received_RDCommand RDCmdCombinedCommands nested deeper than "
                                      L"%1% levels dropped") %
                           kMaxCombinedDepth);
        return;
    }
    const uint32_t streamId = command->GetParamU32(BCommand::ParamStreamId).value;
    // The network side names the sender of the outer command only: a part speaks for it too,
    // never for the participant its own bytes name.
    const ParticipantIdentifier sender = command->GetParticipantId();
    try {
        const auto parts = command->GetParamVector(kParamCombinedCommands, [](const rdhelper::ByteArrayTuple& bytes) {
            std::shared_ptr<BCommand> part;
            if (bytes.length == 0)
                return part;
            part = std::make_shared<BCommand>();
            part->Deserialize(bytes);
            return part;
        });
        for (const auto& part : parts.value) {
            if (!part)
                continue;
            if (streamId != 0)
                part->SetParamU32(BCommand::ParamStreamId, streamId);
            part->SetParticipantId(sender);
            DispatchPartnerCommand(part, depth);
        }
    } catch (const rdhelper::CException& e) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo RDCmdCombinedCommands exception", LogLevel::Error,
                       L"CServerThreadInfo::Received_RDCommand RDCmdCombinedCommands, exception when reading vector: " +
                           rdhelper::Utf82WString(e.what()));
    }
}

void CServerThreadInfo::RecordPartnerCommand(const BCommand& command)
{
    if (recorder)
        recorder->ProcessPartnerCommand(command);
}

void CServerThreadInfo::ReceivedDesktopScreen(const std::shared_ptr<BCommand>& command)
{
    if (!command || !recorder)
        return;
    // This computer's display parameters come from its own stream.
    if (command->GetType() == kTypeDisplayParams) {
        const auto width = command->GetParamU32(kParamDisplayWidth);
        const auto height = command->GetParamU32(kParamDisplayHeight);
        const auto bitsPerPixel = command->GetParamU32(kParamDisplayBitsPerPixel);
        const bool complete = width.length && height.length && bitsPerPixel.length;
        {
            std::lock_guard lock(desktopScreenLock);
            desktopScreenWidth = complete ? int32_t(width.value) : 0;
            desktopScreenHeight = complete ? int32_t(height.value) : 0;
            desktopScreenBitsPerPixel = complete ? int32_t(bitsPerPixel.value) : 0;
        }
        Received_DisplayParams(command);
    }
    recorder->ProcessDesktopCommand(*command);
}

void CServerThreadInfo::ReceivedRecordingControl(const std::shared_ptr<BCommand>& command)
{
    // The desktop process's image of the screen; while recording, the updates build the copy.
    if (!recorder || recorder->IsRecording() || recorder->IsStarting())
        return;
    CMainThreadCall::RunOrPost([weak = std::weak_ptr<CServerSessionRecorder>(recorder), command] {
        if (const auto held = weak.lock())
            held->ReceivedLocalScreenImage(*command);
    });
}

bool CServerThreadInfo::Received_DisplayParams(const std::shared_ptr<BCommand>& command)
{
    const auto bitsPerPixel = command->GetParamU32(kParamDisplayBitsPerPixel);
    const auto width = command->GetParamU32(kParamDisplayWidth);
    const auto height = command->GetParamU32(kParamDisplayHeight);
    const bool complete = bitsPerPixel.length && width.length && height.length;
    if (complete) {
        SetDisplayParameters(int32_t(width.value), int32_t(height.value), int32_t(bitsPerPixel.value));
        RD_LOG_LIMITED(*m_log, L"Display buffers allocated", LogLevel::Info,
                       boost::wformat(L"Display buffers allocated: width = %1%, height = %2%, bpp = %3%") % width.value %
                           height.value % bitsPerPixel.value);
    } else {
        SetDisplayParameters(0, 0, 0);
        RD_LOG_LIMITED(*m_log, L"Received_DisplayParams missing", LogLevel::Critical,
                       L"Received_DisplayParams: Parameter(s) missing or widget not available.");
    }
    if (GetConnectionMode() == kModeRemoteControl && PartnerViewsWithoutConfirmation(GetConnectParam()))
        ActivateRemoteAudio();
    rdshared::TQualitySettingsStruct quality = GetQualitySettings();
    quality.ReadFromDisplayParams(*command);
    SetQualitySettings(quality);
    return complete;
}

bool CServerThreadInfo::Received_Info(const std::shared_ptr<BCommand>& command)
{
    if (const auto& information = GetPartnerInformation())
        information->ProcessInfoCommand(*command);
    CServerClientBaseGUI::Received_Info(command);
    const auto& params = GetConnectParam();
    if (params && !params->DirectLAN)
        if (const auto history = CConnectionHistoryManager::GetInstance()) {
            history->RecordConnection(params->PartnerID, int32_t(params->PartnerServerID),
                                      params->PartnerMultiUserSupport,
                                      command->GetParamU32(kParamInfoHistoryValue).value, params->PartnerName,
                                      GetPartnerAccountText(), GetPartnerNameText());
            history->SetPartnerIsLinuxOrMobile(params->PartnerID, params->IsPartnerLinuxOrMobile());
        }
    RD_LOG_LIMITED(*m_log, L"ServerThreadInfo connected", LogLevel::Info,
                   boost::wformat(L"ServerThreadInfo connected to %1%, client version is %2%, OS=%3%") %
                       (params ? params->PartnerID : 0) %
                       rdclientbase::HelperFuncs::LogField(GetPartnerVersionText(),
                                                           rdshared::CConnectParam::kMaxLogFieldLength) %
                       GetPartnerPlatform());
    if (command->GetParamBool(kParamInfoSocketOption).value)
        if (const auto& socket = GetSocket())
            socket->SetSessionOption(1);
    SendSessionStateNotice();
    if (GetConnectionMode() == kModeMeeting && answersInfo.load())
        AnswerFirstInfoOf(command->GetParticipantId());
    if (GetConnectionMode() == kModeRemoteControl) {
        rdshared::TQualitySettingsStruct quality;
        quality.ReadFromInfo(*command);
        SetQualitySettings(quality);
        // The desktop process takes the display parameters here, so the partner's first Info
        // stands for them: the sender waits for the controlling partner to listen.
        if (!partnerInfoReceived.load() && PartnerViewsWithoutConfirmation(params))
            ActivateRemoteAudio();
    }
    const bool firstInfo = !partnerInfoReceived.exchange(true);
    // The partner learns this side's record once it is known who the partner is.
    RememberPartner(*command);
    if (GetPartnerParticipant() != ParticipantIdentifier() && !accessSettingsSent.exchange(true))
        SendConnectionAccessSettings();
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(PropertySession, static_cast<int32_t>(GetSessionID()));
    properties->SetInt64(PropertyParticipant, static_cast<int64_t>(command->GetParticipantId().ToUInt64()));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_CLIENT_INFO_RECEIVED, properties);
    if (firstInfo)
        NotifyWidgetsSessionReady();
    return partnerInfoReceived.load();
}

void CServerThreadInfo::SendSessionStateNotice()
{
    const auto& socket = GetSocket();
    if (!socket)
        return;
    BCommand notice(kTypeSessionStateNotice, BCommand::ClassSession);
    notice.SetParamU32(BCommand::ParamStreamSelector, kStreamAllPartners);
    notice.SetParamU32(kParamStateNoticeKind, 1);
    using rdshared::WindowsSessionStateManager;
    if (WindowsSessionStateManager::getInstance()->getWindowsSessionLocked() == WindowsSessionStateManager::Locked)
        notice.SetParamU32(kParamStateNoticeLocked, kStateNoticeLocked);
    socket->Send(notice, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void CServerThreadInfo::AnswerFirstInfoOf(const rdhelper::ParticipantIdentifier& participant)
{
    // Only the first: a joiner answers every Info with its own, and a second answer would never end.
    if (participant == rdhelper::ParticipantIdentifier())
        return;
    {
        std::lock_guard lock(answeredInfoLock);
        if (answeredInfo.size() >= rdclientbase::CParticipantManagerBase::kMaxParticipants ||
            !answeredInfo.insert(participant.ToUInt64()).second)
            return;
    }
    const auto& socket = GetSocket();
    if (!socket)
        return;
    // To the participant alone: the others have theirs.
    BCommand info(kTypeInfo, participant);
    rdshared::FillClientInfoCapabilities(info);
    rdshared::FillClientInfoValues(info, rdshared::ClientInfoCaller{});
    socket->Send(info, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void CServerThreadInfo::Received_AccessControlSettings(const std::shared_ptr<BCommand>& command)
{
    // A field that does not read as a number leaves the record in force as it was.
    for (uint8_t id = 0; id <= 11; ++id)
        if (command->HasParam(id) && command->GetParam(id).length != sizeof(uint32_t)) {
            RD_LOG_LIMITED(*m_log, L"CServerThreadInfo: access-control settings unreadable", LogLevel::Error,
                           boost::wformat(L"CServerThreadInfo: partner's access-control settings dropped, parameter "
                                          L"%1% has the wrong length") %
                               uint32_t(id));
            return;
        }
    RCAccessControl partner(RCAccessControl::FullAccess);
    const RCAccessControl::AccessControlType type =
        rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(partner, *command);
    const auto& params = GetConnectParam();
    if (!params)
        return;
    // The partner may narrow what this side grants, never widen it: each subject takes the more
    // restrictive of the two. The local user's grant of remote control stands in for the
    // confirmation that either record asks for.
    if (type != RCAccessControl::Undefined) {
        RCAccessControl narrowed = RCAccessControl::MostRestrictive(GetOwnAccessControl(), partner);
        if (narrowed.getRemoteControl() == RCAccessControl::AfterConfirmation && IsRemoteControlGranted()) {
            narrowed.setType(RCAccessControl::Custom);
            narrowed.setRemoteControl(RCAccessControl::Allowed);
        }
        params->AccessControl = narrowed;
    }
    const RCAccessControl inForce = params->AccessControl;
    if (type != RCAccessControl::Undefined || GetPartnerAccessControl().getType() == RCAccessControl::Undefined)
        SetPartnerAccessControl(inForce);
    // The partner's record can block remote control but never lift a block: only this side's
    // toggle and the service unblock.
    if (inForce.getRemoteControl() != RCAccessControl::Allowed)
        SetRemoteControlBlocked(true);
    SetTransceiverParticipantInfo(command->GetParticipantId(), static_cast<uint32_t>(inForce.getType()));
    RD_LOG_LIMITED(*m_log, L"CServerThreadInfo::Received_AccessControlSettings", LogLevel::Info,
                   L"CServerThreadInfo::Received_AccessControlSettings: " + RCAccessControl::ToString(inForce));
}

bool CServerThreadInfo::IsRemoteControlAllowed() const
{
    const auto& params = GetConnectParam();
    return params && !IsRemoteControlBlocked() && params->AccessControl.getRemoteControl() == RCAccessControl::Allowed;
}

void CServerThreadInfo::ReceivedUserSessionRequest(uint8_t type)
{
    // Logging the user off, locking or switching the session is remote control of this computer.
    if (!IsRemoteControlAllowed()) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo user-session request refused", LogLevel::Warning,
                       boost::wformat(L"CServerThreadInfo: user-session request %1% refused without remote control") %
                           uint32_t(type));
        return;
    }
    const auto self = std::static_pointer_cast<CServerThreadInfo>(LockSelf());
    if (!self)
        return;
    const uint32_t kind = uint32_t(type - kTypeUserSessionRequestFirst + 1);
    CMainThreadCall::Post([self, kind] {
        const auto link = rdshared::InterProcessSharedInstance.Get();
        if (!link || !self->IsRemoteControlAllowed())
            return;
        BCommand request(kTypeUserSessionRequest, BCommand::ClassIpcControl);
        request.SetParamU32(kParamUserSessionKind, kind);
        const auto settings = Settings();
        request.SetParamString(kParamUserSessionName,
                               settings ? settings->GetString(rdclientbase::ClientSettingsKeys::kUsernameOfSession) : L"");
        link->SendCommand(request, kDestinationDesktop, {}, 0, false);
    });
}

void CServerThreadInfo::ReceivedFeatureNotice(const BCommand& command)
{
    const bool notSupported = command.GetParamU32(kParamFeatureKind).value == kFeatureNotSupported;
    std::wstring text;
    if (notSupported) {
        text = GetLocalizedWString(L"IDS_FEATURE_NOT_SUPPORTED_BY_PARTNER");
    } else {
        // The partner chose these words: they are shown as its message, never as this program's.
        std::wstring said = command.GetParamString(kParamFeatureText).value.substr(0, kMaxFeatureNoticeLength);
        text = (boost::wformat(L"%1%: \"%2%\"") % GetLocalizedWString(L"IDS_MESSAGE_FROM_PARTNER") % said).str();
    }
    if (openFeatureNotices.load() >= kMaxOpenFeatureNotices) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo feature notices open", LogLevel::Warning,
                       L"CServerThreadInfo: partner feature notice dropped, too many open");
        return;
    }
    // The partner's own words stand under the partner's name, never under this program's title.
    std::wstring title = GetLocalizedWString(L"IDS_RONDELMARK_TITLE");
    if (!notSupported) {
        std::wstring name = GetPartnerNameText();
        if (name.empty())
            if (const auto& params = GetConnectParam())
                name = params->PartnerName;
        name = rdgui::PartnerText(name, kMaxFeatureNoticeTitleLength);
        title = name.empty() ? GetLocalizedWString(L"IDS_MESSAGE_FROM_PARTNER") : name;
    }
    CMessageBoxImpl box(title, text, L"");
    if (!box.HasBox())
        return;
    box.SetButton(rdshared::IMessageBox::DefaultButton, GetLocalizedWString(L"IDS_OK"), {}, 0);
    ShowCountedNotice(box);
}

void CServerThreadInfo::ShowCountedNotice(CMessageBoxImpl& box)
{
    const std::shared_ptr<rdshared::IMessageBox> shown = box.GetBox();
    const auto self = std::static_pointer_cast<CServerThreadInfo>(LockSelf());
    if (!shown || !self)
        return;
    ++openFeatureNotices;
    // The partner's notice waits beside the window the person types into and takes none of its keys.
    shown->SetFocusButton(rdshared::IMessageBox::NoButton);
    AddMessageBox(shown);
    // The box is in the session's list: it holds the session only weakly, or neither would go.
    const std::weak_ptr<rdshared::IMessageBox> weakBox = shown;
    const std::weak_ptr<CServerThreadInfo> weakSelf = self;
    if (!box.Show([weakSelf, weakBox](rdshared::IMessageBox::MessageBoxButton, bool) {
            const auto session = weakSelf.lock();
            if (!session)
                return;
            --session->openFeatureNotices;
            if (const auto closed = weakBox.lock())
                session->RemoveMessageBox(closed);
        })) {
        --openFeatureNotices;
        RemoveMessageBox(shown);
    }
}

bool CServerThreadInfo::ProcessSessionControlCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl)
        return false;
    switch (command->GetType()) {
    case kTypeCapabilityUpdate:
        if (command->GetParamU32(kParamControlValue).length)
            ReceivedPartnerCapability(*command);
        return true;
    case kTypeRemoteControlAllowed:
        if (const auto allowed = command->GetParamBool(kParamControlValue); allowed.length)
            SetRemoteControlBlocked(!allowed.value);
        return true;
    case kTypeRecordingControl:
        ReceivedRecordingControl(command);
        return true;
    case kTypeTransceiverControl:
        if (command->GetParamBool(kParamControlValue).length)
            if (const auto manager = GetDataTransceiverManager())
                manager->ReceiveControlCommand(command, 0);
        return true;
    default:
        return false;
    }
}

void CServerThreadInfo::StopRecordingForQuestion()
{
    const auto sessionRecorder = GetSessionRecorder();
    if (sessionRecorder && sessionRecorder->GetState() == rdgui::Recording)
        sessionRecorder->RequestStop();
}

bool CServerThreadInfo::AskPartnerForConfirmation(uint32_t kind, const ParticipantIdentifier& participantA,
                                                  const ParticipantIdentifier& participantB)
{
    StopRecordingForQuestion();
    const auto settings = Settings();
    if (settings)
        settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                           static_cast<int64_t>(participantA.ToUInt64()), false, rdhelper::ChangedByLogic);
    const auto& socket = GetSocket();
    if (!socket)
        return false;
    BCommand question(kTypeConfirmationQuestion, participantA);
    question.SetParamU32(kParamQuestionKind, kind);
    question.SetParamU32(kParamQuestionTimeout,
                         settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout)) : 0);
    if (participantB != ParticipantIdentifier())
        question.SetParamBuffer(kParamQuestionAbout, participantB.ToBuffer());
    if (!socket->IsEnabled())
        RD_LOG(LogLevel::Warning, L"ServerThreadInfo: Ask for confirmation with disabled socket");
    return socket->Send(question, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService,
                        {}, 0);
}

void CServerThreadInfo::Received_MeetingRequestPresenterHandover(const std::shared_ptr<BCommand>& command)
{
    StopRecordingForQuestion();
    const ParticipantIdentifier requester = ParticipantIdentifier::FromBuffer(command->GetParam(kParamPresenterRequester));
    const ParticipantIdentifier nominee = ParticipantIdentifier::FromBuffer(command->GetParam(kParamPresenterNominee));
    const auto settings = Settings();
    if (!settings)
        return;
    // A nominee outside the session is never asked and never leaves the setting, which would then
    // refuse every later hand-over of this program.
    const auto manager = GetParticipantManager();
    if (!manager || !manager->HasParticipant(nominee)) {
        RD_LOG_LIMITED(*m_log, L"DC: Received_MeetingRequestPresenterHandover for a stranger", LogLevel::Warning,
                       L"DC: Received_MeetingRequestPresenterHandover for a participant not in the session ignored");
        return;
    }
    const ParticipantIdentifier stored =
        ParticipantFromSetting(settings->GetInt64(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter));
    if (stored != ParticipantIdentifier()) {
        RD_LOG_LIMITED(*m_log, L"DC: Received_MeetingRequestPresenterHandover while nominated", LogLevel::Warning,
                       boost::wformat(L"DC: Received_MeetingRequestPresenterHandover from \"%1%\" while already a "
                                      L"participant \"%2%\" is nominated") %
                           requester % stored);
        return;
    }
    settings->SetValue(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter,
                       static_cast<int64_t>(nominee.ToUInt64()), false, rdhelper::ChangedByLogic);
    RD_LOG_LIMITED(*m_log, L"DC: requested Presenter handover", LogLevel::Info,
                   boost::wformat(L"DC: \"%1%\" requested Presenter handover to \"%2%\"") % requester % nominee);
    AskPartnerForConfirmation(kQuestionPresenterHandover, nominee, requester);
    RefreshSessionListWidgets();
}

void CServerThreadInfo::HandlePresenterChange(const std::shared_ptr<BCommand>& command)
{
    CServerClientBaseGUI::HandlePresenterChange(command);
    const auto granted = command->GetParamBool(kParamPresenterGranted);
    if (!granted.length || granted.value)
        return;
    // The partner decides how often it is denied: its denials share the cap of its notices.
    if (openFeatureNotices.load() >= kMaxOpenFeatureNotices) {
        RD_LOG_LIMITED(*m_log, L"CServerThreadInfo presenter denials open", LogLevel::Warning,
                       L"CServerThreadInfo: presenter change denial not shown, too many notices open");
        return;
    }
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_PRESENTER_CHANGE_DENIED_CAPTION"),
                        rdshared::TextKey(L"IDS_PRESENTER_CHANGE_DENIED_TEXT"), {1, 0, 0, 0});
    if (box.HasBox())
        ShowCountedNotice(box);
}

void CServerThreadInfo::HandleNewRemoteFileInFileShareWidget()
{
    const auto& params = GetConnectParam();
    if (!params) {
        RD_LOG_LIMITED(*m_log, L"HandleNewRemoteFileInFileShareWidget", LogLevel::Error,
                       L"CServerThreadInfo::HandleNewRemoteFileInFileShareWidget: invalid ConnectParamPtr pointer!");
        return;
    }
    bool allowed = false;
    if (GetConnectionMode() == kModeMeeting) {
        const auto manager = GetParticipantManager();
        if (!manager) {
            RD_LOG_LIMITED(*m_log, L"HandleNewRemoteFileInFileShareWidget", LogLevel::Error,
                       L"CServerThreadInfo::HandleNewRemoteFileInFileShareWidget: invalid ParticipantManagerPtr pointer!");
            return;
        }
        allowed = manager->HasShareFilesWithMeRight(GetMyParticipantIdentifier());
    } else {
        allowed = params->AccessControl.getShareFilesWithMe() == RCAccessControl::Allowed;
    }
    if (!allowed) {
        RD_LOG_LIMITED(*m_log, L"HandleNewRemoteFileInFileShareWidget rights", LogLevel::Warning,
                       L"CServerThreadInfo::HandleNewRemoteFileInFileShareWidget: insufficient rights!");
        return;
    }
    if (!LockSelf()) {
        RD_LOG_LIMITED(*m_log, L"HandleNewRemoteFileInFileShareWidget", LogLevel::Error,
                       L"CServerThreadInfo::HandleNewRemoteFileInFileShareWidget: invalid CServerClientBaseGUI pointer!");
        return;
    }
    const auto control = GetControl().lock();
    if (!control) {
        RD_LOG_LIMITED(*m_log, L"HandleNewRemoteFileInFileShareWidget", LogLevel::Error,
                       L"CServerThreadInfo::HandleNewRemoteFileInFileShareWidget: invalid ControlPtr pointer!");
        return;
    }
    const auto manager = CWidgetManager::GetInstance();
    const int32_t mask = GetConnectionMode() == kModeMeeting ? 1 : -1;
    const auto widget = manager ? manager->QueryServerWidget(WidgetTypeFileBox, control, LockSelf(), false, false,
                                                             true, false, mask, false)
                                : nullptr;
    if (!widget) {
        RD_LOG_LIMITED(*m_log, L"HandleNewRemoteFileInFileShareWidget", LogLevel::Error,
                       L"CServerThreadInfo::HandleNewRemoteFileInFileShareWidget: invalid RDWidgetPtr pointer!");
        return;
    }
    manager->ActivateWidget(widget, kFileBoxActivation);
}

} // namespace rdgui
