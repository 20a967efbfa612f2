// The partner's commands that keep the session's side-panel widgets and state current: the
// telephone-conference data, its user session's state, a reboot notice, whiteboard drawing and the
// start of the data transceiver; the widget support the widget factory asks for; and the session's
// idle-time tracker and activity observer, made with the session and dropped at its end.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/client/CActivityObserver.h"
#include "gui/client/CRestoreSession.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/client/RcIdleTimeTracker.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/RDWidgetAudioConference.h"
#include "gui/widgets/AudioConferenceExchange.h"
#include "gui/widgets/ConferenceCommands.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CConnectParam;
namespace LogLevel = rdhelper::LogLevel;

namespace clientpartnercommands {

// The flags the audio-conference widget is made with, by the step that asks for it.
struct WidgetFlags {
    uint8_t a, b, c, d;
};
constexpr WidgetFlags kConferenceWidgetFlags{0, 1, 1, 0};
constexpr WidgetFlags kConferenceTextWidgetFlags{0, 0, 1, 0};
// The meeting option that lets the text and call-state steps make the widget.
constexpr uint32_t kMeetingOptionConferenceWidget = 4;
// Partner session events that change its user's log-in or lock state.
constexpr uint32_t kFirstSessionStateEvent = 5;
constexpr uint32_t kLastSessionStateEvent = 8;

// The participant manager keeps no meeting options yet: none is set.
bool MeetingOptionSet(uint32_t /*option*/) { return false; }

} // namespace clientpartnercommands

using namespace clientpartnercommands;

int32_t CClient::ConferenceCallState(uint32_t index, uint32_t flag)
{
    if (flag == 0)
        return 0;
    if (flag == 2)
        return 1;
    if (index > 3)
        return RDWidgetAudioConference::kCallStateUnknown;
    constexpr int32_t kStates[] = {0, 2, 3, 1};
    return kStates[index];
}

void CClient::ReceivedTelephoneConferenceCommand(const BCommand& command)
{
    const uint32_t mode = GetConnectionMode();
    if (mode == CConnectParam::ModeFileTransfer || mode == CConnectParam::ModeVPN)
        return;
    const auto manager = CWidgetManager::GetInstance();
    const auto self = LockSelf();
    // The session's audio-conference widget, made (on the main thread) when asked and missing.
    const auto widget = [&](const WidgetFlags* flags) -> std::shared_ptr<RDWidgetAudioConference> {
        if (!manager || !self)
            return nullptr;
        auto found = manager->FindWidget(kWidgetAudioConference, self);
        if (!found && flags)
            found = manager->RequestClientWidget(kWidgetAudioConference, self, flags->a, flags->b, flags->c, flags->d);
        return std::dynamic_pointer_cast<RDWidgetAudioConference>(found);
    };
    const auto logError = [&](const wchar_t* line) { RD_LOG_LIMITED(*m_logLimiter, line, LogLevel::Error, line); };

    const auto error = command.GetParamU32(kParamConferenceError);
    if (error.length != 0 && error.value == kConferenceSessionNumberError) {
        logError(L"Session number error.");
        if (const auto conference = widget(&kConferenceWidgetFlags)) {
            conference->ReportSessionNumberError();
            return;
        }
        logError(L"Telephone conference widget couldn't be retrieved when getting session number error.");
    }
    if (error.length != 0 && error.value == kConferencePhoneTableError) {
        logError(L"Phone table error.");
        if (const auto conference = widget(nullptr))
            conference->ReportPhoneTableError();
        else
            logError(L"Telephone conference widget couldn't be retrieved when getting phone table error.");
    }
    if (command.HasParam(kParamConferenceSessionNumber)) {
        const auto conference = widget(&kConferenceWidgetFlags);
        if (!conference) {
            logError(L"Telephone conference widget couldn't be retrieved when getting session number.");
            return;
        }
        conference->SetSessionNumber(command.GetParamString(kParamConferenceSessionNumber).value);
    }
    if (command.HasParam(kParamConferencePhoneTable)) {
        // Every record's length is checked against the parameter, and a table beyond the bounds
        // of a country table is refused whole.
        const auto table = rdgui::conference::ReadCountryTable(command, kParamConferencePhoneTable);
        if (table.status == rdgui::conference::TableStatus::Read) {
            if (const auto conference = widget(nullptr))
                conference->SetPhoneTable(table.records);
        } else {
            RD_LOG_LIMITED(*m_logLimiter, L"ReceivedTelephoneConferenceCommand, could not parse", LogLevel::Error,
                           table.status == rdgui::conference::TableStatus::TooLarge
                               ? L"ReceivedTelephoneConferenceCommand, refused RDCmdTelephoneConference_PhoneListTable: "
                                 L"more than 300 countries or more than 16 numbers for a country"
                               : L"ReceivedTelephoneConferenceCommand, could not parse "
                                 L"RDCmdTelephoneConference_PhoneListTable: a record's length runs past the list");
        }
    }
    // The text and the call state are the conference's configuration, the organizer's to set: in
    // remote control this side organizes, and a meeting takes it from the meeting's information.
    const bool configures = command.HasParam(kParamConferenceText) || command.HasParam(kParamConferenceDialState);
    if (configures && !AudioConferenceExchange::IsFromOrganizer(command, *this)) {
        logError(L"ReceivedTelephoneConferenceCommand: the conference text and call state of a partner that is no "
                 L"organizer are refused.");
        return;
    }
    const bool mayMakeWidget = MeetingOptionSet(kMeetingOptionConferenceWidget);
    if (command.HasParam(kParamConferenceText))
        if (const auto conference = widget(mayMakeWidget ? &kConferenceTextWidgetFlags : nullptr))
            conference->SetConferenceText(command.GetParamString(kParamConferenceText).value);
    if (const auto index = command.GetParamU32(kParamConferenceDialState); index.length != 0) {
        const auto flag = command.GetParamU32(kParamConferenceDialFlag);
        const int32_t state = ConferenceCallState(index.value, flag.length != 0 ? flag.value : 1);
        if (const auto conference = widget(mayMakeWidget ? &kConferenceWidgetFlags : nullptr))
            conference->SetCallState(state);
    }
}

bool CClient::ReceivedPartnerCapability(const BCommand& command)
{
    const bool result = CServerClientBaseGUI::ReceivedPartnerCapability(command);
    if (const auto disabled = command.GetParamU32(kParamCapabilityAltDeleteDisabled); disabled.length != 0)
        m_remoteState->remoteControlAltDeleteDisabled.Set(disabled.value == 1);
    if (const auto event = command.GetParamU32(kParamCapabilityEvent);
        event.length != 0 && event.value >= kFirstSessionStateEvent && event.value <= kLastSessionStateEvent)
        UpdateClientTabs();
    return result;
}

void CClient::ReceivedRestoreSession(const BCommand& command)
{
    const auto& params = GetConnectParam();
    if (!params)
        return;
    // The restore reconnects for remote control: a notice in a file transfer, VPN or meeting would
    // open a session this side never had.
    const uint32_t mode = GetConnectionMode();
    if (mode != CConnectParam::ModeRemoteControl && mode != CConnectParam::ModeRemoteSupport) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: reboot notice in another mode", LogLevel::Warning,
                       boost::wformat(L"CClient: session %1% reboot notice ignored in connection mode %2%") %
                           GetSessionID() % mode);
        return;
    }
    // The partner announces its own reboot: the session waits for this partner and no other, so a
    // partner cannot have this side connect by itself to a computer the user never chose.
    uint32_t partnerId = params->PartnerID;
    if (const auto named = command.GetParamU32(kParamRestorePartner); named.length != 0 && named.value != partnerId)
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: reboot notice names another partner", LogLevel::Warning,
                       boost::wformat(L"CClient: session %1% reboot notice names partner %2%, not its own; "
                                      L"the session's partner is kept") %
                           GetSessionID() % named.value);
    if (partnerId == 0) {
        RD_LOG_LIMITED(*m_logLimiter, L"CClient: reboot notice without a partner ID", LogLevel::Warning,
                       boost::wformat(L"CClient: session %1% reboot notice ignored, the session has no partner ID") %
                           GetSessionID());
        return;
    }
    const auto ask = command.GetParamU32(kParamRestoreAsk);
    m_restoreWaitAnnounced = true;
    CRestoreSession::GetInstance().WaitForRestore(partnerId, command.GetParamU32(kParamRestoreToken).value,
                                                  ask.length != 0 ? ask.value : 1, params->SupportSessionID,
                                                  params->Outgoing.IdentifierFlags, m_logLimiter.get());
}

void CClient::DropRestoreWait()
{
    const auto& params = GetConnectParam();
    if (params && m_restoreWaitAnnounced.exchange(false))
        CRestoreSession::GetInstance().DropWait(params->PartnerID);
}

void CClient::ForwardWhiteboardCommand(const std::shared_ptr<BCommand>& command)
{
    const auto manager = CWidgetManager::GetInstance();
    if (!manager || !command)
        return;
    // Only this session's whiteboards: a partner draws on no other session's board.
    const auto self = LockSelf();
    if (!self)
        return;
    for (const auto& widget : manager->GetSessionWidgets(self, kWidgetWhiteboard))
        if (widget && widget->GetType() == kWidgetWhiteboard)
            widget->ReceiveCommand(command);
}

void CClient::OnDataTransceiverInit(const BCommand& command)
{
    const auto start = command.GetParam(kParamTransceiverStart);
    if (start.length != 0 && start.data && start.data[0] == 1)
        StartDataTransceiver();
}

int CClient::IsWidgetSupported(uint32_t widgetType) const
{
    if (!m_firstInfoReceived.load())
        return kWidgetSupportUnknown;
    if (widgetType != kWidgetAudioConference)
        return kWidgetSupported;
    // The session's conference options, a meeting itself or the partner's word.
    const auto manager = GetParticipantManager();
    if ((manager && manager->CheckSessionOptions()) || GetConnectionMode() == CConnectParam::ModeMeeting)
        return kWidgetSupported;
    return GetPartnerInformation() && IsPartnerAudioSupported() ? kWidgetSupported : kWidgetNotSupported;
}

int32_t CClient::GetEffectiveMouseMoveInterval() const
{
    const int32_t interval = m_mouseMoveInterval.load();
    return interval < 0 ? kDefaultMouseMoveIntervalMs : std::clamp(interval, int32_t(0), kMaxMouseMoveIntervalMs);
}

bool CClient::IsAutoLockOnSessionEnd() const
{
    std::lock_guard lock(m_lock);
    return m_autoLockOnSessionEnd;
}

bool CClient::IsLockWorkstationSupported() const
{
    std::lock_guard lock(m_lock);
    return m_lockWorkstationSupported;
}

std::shared_ptr<RcIdleTimeTracker> CClient::GetIdleTimeTracker() const
{
    std::lock_guard lock(m_idleTrackerLock);
    return m_idleTimeTracker;
}

std::shared_ptr<CActivityObserver> CClient::GetActivityObserver() const
{
    std::lock_guard lock(m_lock);
    return m_activityObserver;
}

void CClient::StartActivity(const wchar_t* name, const wchar_t* textKey, uint32_t delayMilliseconds)
{
    const auto observer = GetActivityObserver();
    if (!observer)
        return;
    observer->StartActivity(name, textKey ? std::make_shared<const std::wstring>(textKey) : nullptr,
                            std::chrono::milliseconds(delayMilliseconds));
}

void CClient::FinishActivity(const wchar_t* name)
{
    if (const auto observer = GetActivityObserver())
        observer->FinishActivity(name);
}

void CClient::NoteSentCommand(uint8_t type)
{
    if (type != kTypeMouse && type != kTypeKeyState && type != kTypeInput71)
        return;
    std::shared_ptr<RcIdleTimeTracker> tracker;
    {
        std::lock_guard lock(m_idleTrackerLock);
        tracker = m_idleTimeTracker;
    }
    if (tracker)
        tracker->OnInput();
}

void CClient::MakeSessionWatchers(uint32_t mode)
{
    // The progress texts of the session's start; nothing shows them yet, the observer logs them.
    auto observer = std::make_shared<CActivityObserver>(nullptr, nullptr);
    std::shared_ptr<CActivityObserver> earlier;
    {
        std::lock_guard lock(m_lock);
        earlier = std::exchange(m_activityObserver, observer);
    }
    earlier.reset();
    if (mode == CConnectParam::ModeSessionPlayer)
        StartActivity(L"Remote Display Parameters", nullptr, 4000);
    else
        StartActivity(L"Initializing Session", L"IDS_ACTIVITY_INITSESSION", 4000);

    std::shared_ptr<RcIdleTimeTracker> tracker;
    if (mode == CConnectParam::ModeRemoteControl)
        tracker = std::make_shared<RcIdleTimeTracker>(weak_from_this());
    {
        std::lock_guard lock(m_idleTrackerLock);
        std::swap(m_idleTimeTracker, tracker);
    }
    // An earlier run's tracker goes outside the lock: its destructor cancels its timer.
    tracker.reset();
    if (const auto current = GetIdleTimeTracker())
        current->Start();
}

void CClient::DropSessionWatchers()
{
    std::shared_ptr<RcIdleTimeTracker> tracker;
    {
        std::lock_guard lock(m_idleTrackerLock);
        tracker.swap(m_idleTimeTracker);
    }
    std::shared_ptr<CActivityObserver> observer;
    {
        std::lock_guard lock(m_lock);
        observer.swap(m_activityObserver);
    }
    // Both go outside the locks: the observer joins its thread, the tracker cancels its timer.
}

} // namespace rdgui
