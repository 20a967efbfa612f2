#include "ui/widgets/SessionListWidget.h"

#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/meeting/MailUtil.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/widgets/AudioConferenceWidget.h"
#include "gui/widgets/RDWidgetType.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/EventType.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/meetings/ConferenceDialInData.h"
#include "ui/widgets/ISessionListPanel.h"
#include "ui/widgets/ISessionListParticipantEntry.h"
#include "ui/widgets/SessionListParticipantEntryBase.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <cstdint>

namespace rdgui {

namespace {

constexpr int32_t kSettingLocked = 5;

} // namespace

// A one-shot time-out that forgets the participant remembered under its setting. Arming again moves
// it; disarming leaves a wait that may still complete, without effect.
struct SessionListWidget::OneShot : std::enable_shared_from_this<OneShot> {
    explicit OneShot(const wchar_t* key) : key(key) {}

    const wchar_t* const key;
    std::mutex lock;
    std::unique_ptr<rdhelper::CDeadlineTimer> timer;
    uint64_t generation = 0;
    bool armed = false;

    // Its timer goes too: a wait left to its deadline would hold the I/O service from stopping,
    // and a timer kept with the list could outlive the service.
    void Disarm()
    {
        std::lock_guard guard(lock);
        armed = false;
        timer.reset();
    }
    // Ends a running time-out now: its timer goes, and what it was to forget is forgotten.
    void Expire()
    {
        bool forget = false;
        {
            std::lock_guard guard(lock);
            forget = armed;
            armed = false;
            timer.reset();
        }
        if (forget)
            CMainThreadCall::RunOrPost([key = key] {
                SessionListParticipantEntryBase::WriteParticipantSetting(key, rdhelper::ParticipantIdentifier());
            });
    }
    // Main thread: the time-out of that arming has come.
    void Fire(uint64_t of)
    {
        {
            std::lock_guard guard(lock);
            if (!armed || generation != of)
                return;
            armed = false;
        }
        SessionListParticipantEntryBase::WriteParticipantSetting(key, rdhelper::ParticipantIdentifier());
    }
};

SessionListWidget::SessionListWidget(const std::shared_ptr<IControl>& control, bool collapsed)
    : RDWidgetViewBridge(control, 3, collapsed),
      m_nomination(std::make_shared<OneShot>(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter)),
      m_directionChange(std::make_shared<OneShot>(rdshared::UserSettingsKeys::ParticipantStartedDirectionChange))
{
}

SessionListWidget::~SessionListWidget()
{
    {
        std::lock_guard lock(m_settingsLock);
        m_settingsConnection.disconnect();
    }
    for (const auto& timer : {m_nomination, m_directionChange}) {
        std::lock_guard lock(timer->lock);
        timer->armed = false;
        timer->timer.reset();
    }
}

std::shared_ptr<SessionListWidget> SessionListWidget::LockWidget() const
{
    const std::shared_ptr<RDWidgetModel> owner = GetWeakSelf().lock();
    return owner ? std::shared_ptr<SessionListWidget>(owner, const_cast<SessionListWidget*>(this)) : nullptr;
}

void SessionListWidget::InitializeView()
{
    RDWidgetViewBridge::InitializeView();
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    {
        std::lock_guard lock(m_settingsLock);
        m_settingsConnection = rdshared::CEventHub::GetInstance()->Connect(
            rdshared::EVENT_MEETING_SETTINGS_CHANGE,
            [weak](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                if (!properties || properties->GetInt(rdshared::EventParam::MeetingSetting) != kSettingLocked)
                    return;
                if (const auto self = std::dynamic_pointer_cast<SessionListWidget>(weak.lock()))
                    CMainThreadCall::Post([self] { self->UpdateMeetingLockState(); });
            });
    }
    UpdateMeetingLockState();
}

ISessionListPanel* SessionListWidget::Panel() const
{
    // Every row's coming and going asks: the mediator, once made, stays as long as the widget, so
    // its cast is taken once.
    if (!m_panel)
        m_panel = dynamic_cast<ISessionListPanel*>(PeekMediator());
    return m_panel;
}

void SessionListWidget::PostToPanel(std::function<void(ISessionListPanel&)> function)
{
    const auto self = LockWidget();
    if (!self)
        return;
    CMainThreadCall::RunOrPost([self, function = std::move(function)] {
        if (ISessionListPanel* panel = self->Panel())
            function(*panel);
    });
}

void SessionListWidget::UpdateView(int flag)
{
    const auto self = LockWidget();
    if (!self)
        return;
    if (flag == kUpdateAll) {
        CMainThreadCall::RunOrPost([self] {
            self->RefreshHeader();
            if (ISessionListPanel* panel = self->Panel())
                panel->ReloadEntries();
        });
    } else if (flag & kUpdateHeader) {
        CMainThreadCall::RunOrPost([self] { self->RefreshHeader(); });
    }
}

void SessionListWidget::RefreshHeader()
{
    ISessionListPanel* panel = Panel();
    if (!panel)
        return;
    if (const EntryPtr myself = GetMyselfEntry()) {
        panel->SetMeetingIdShown(myself->CanShowMeetingId());
        panel->SetMeetingPasswordShown(!GetMeetingPassword().empty());
        panel->SetInviteButtonShown(myself->CanInvite());
        panel->SetMeetingLockButtonShown(myself->CanShowMeetingId());
    }
    panel->TitleDidChange();
}

std::wstring SessionListWidget::GetTitle() const { return GetLocalizedWString(L"IDS_WIDGET_SESSIONLIST_TITLE"); }

std::vector<RDWidgetMenuItem> SessionListWidget::GetWidgetMenuItems()
{
    std::vector<RDWidgetMenuItem> items = RDWidgetViewBridge::GetWidgetMenuItems();
    const SessionPtr first = GetFirstSession();
    const auto& params = first ? first->GetConnectParam() : nullptr;
    const EntryPtr myself = GetMyselfEntry();
    const auto manager = GetParticipantManager();
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting && myself && manager &&
        myself->CanChangeVisibility())
        items.push_back({kMenuEverybodyVisible, GetLocalizedWString(L"IDS_EVERYBODYVISIBLE_OPTION"), true,
                         manager->IsMeetingSwitchSet(kSwitchEverybodyVisible)});
    return items;
}

void SessionListWidget::OnWidgetMenuItem(uint32_t identifier)
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    if (identifier == kMenuEverybodyVisible) {
        manager->SetMeetingSwitch(kSwitchEverybodyVisible, !manager->IsMeetingSwitchSet(kSwitchEverybodyVisible));
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CRDWidgetSessionListWin::OnWidgetPopupCommand(): Unknown cmdID %1%") % identifier);
}

void SessionListWidget::Arm(const std::shared_ptr<OneShot>& timer)
{
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    std::lock_guard lock(timer->lock);
    if (!timer->timer)
        timer->timer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    const uint64_t generation = ++timer->generation;
    timer->armed = true;
    timer->timer->ExpiresAfter(
        std::chrono::seconds(SessionListParticipantEntryBase::MsgBoxDefaultTimeout() + kTimeoutExtraSeconds));
    const std::weak_ptr<OneShot> weak = timer;
    timer->timer->AsyncWait([weak, generation](const boost::system::error_code& error) {
        if (error)
            return;
        CMainThreadCall::Post([weak, generation] {
            if (const auto alive = weak.lock())
                alive->Fire(generation);
        });
    });
}

void SessionListWidget::StartPresenterNominationTimeout() { Arm(m_nomination); }

void SessionListWidget::StartDirectionChangeTimeout() { Arm(m_directionChange); }

void SessionListWidget::CancelPresenterNominationTimeout() { m_nomination->Disarm(); }

void SessionListWidget::OnAllSessionsRemoved(bool flag)
{
    CRDWidgetSessionList::OnAllSessionsRemoved(flag);
    if (!flag)
        return;
    m_nomination->Expire();
    m_directionChange->Expire();
}

std::wstring SessionListWidget::GetMeetingPassword()
{
    const EntryPtr myself = GetMyselfEntry();
    const SessionPtr first = GetFirstSession();
    const auto& params = first ? first->GetConnectParam() : nullptr;
    if (!myself || !params || !myself->CanShowMeetingPassword() ||
        params->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting)
        return {};
    return params->Outgoing.MeetingPassword;
}

void SessionListWidget::InviteParticipants()
{
    const SessionPtr first = GetFirstSession();
    const auto& params = first ? first->GetConnectParam() : nullptr;
    if (!params)
        return;
    rdhelper::MeetingIdentifier meeting = params->MeetingID;
    if (meeting.GetNumber() == 0)
        meeting = rdhelper::MeetingIdentifier(rdhelper::MeetingIdentifier::NewMeetingText);
    MailUtil::Shared()->ComposeMeetingInvitation(meeting, GetMeetingPassword(), L"", boost::posix_time::not_a_date_time,
                                                 boost::posix_time::not_a_date_time, GetDialInText());
}

std::wstring SessionListWidget::GetDialInText()
{
    namespace K = rdshared::UserSettingsKeys;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings || settings->GetInt(K::AudioConference_MainMode) != 1)
        return {};
    if (settings->GetInt(K::ConferenceSelection) == 2)
        return settings->GetString(K::CustomConferenceText);
    const auto widgets = CWidgetManager::GetInstance();
    const auto first = GetFirstSession();
    const auto audio = widgets && first
                           ? std::dynamic_pointer_cast<AudioConferenceWidget>(widgets->FindWidget(WidgetTypeAudioConference, first))
                           : nullptr;
    if (audio && audio->GetModel())
        if (std::wstring text = audio->GetModel()->GetConferenceText(); !text.empty())
            return text;
    // The widget has no text of the service's dial-in (a hosted meeting's widget holds only the
    // session number): the process's dial-in data give one for this meeting's number.
    const auto& params = first ? first->GetConnectParam() : nullptr;
    const auto dialIn = GetConferenceDialInData();
    if (!params || !dialIn)
        return {};
    return dialIn->GetDialText(static_cast<uint32_t>(params->MeetingID.GetNumber()));
}

void SessionListWidget::RemoveEntryFromView(const ParticipantIdentifier& id)
{
    OnPanel([id](ISessionListPanel& panel) { panel.RemoveEntry(id); });
}

void SessionListWidget::AddEntryToView(EntryPtr entry)
{
    // Rows come by the hundred: the list's share of the row is handed on, not another.
    if (GetWeakSelf().expired())
        return;
    if (CMainThreadCall::RunsHere()) {
        if (ISessionListPanel* panel = Panel())
            panel->AddEntry(std::move(entry));
        return;
    }
    PostToPanel([entry = std::move(entry)](ISessionListPanel& panel) { panel.AddEntry(entry); });
}

void SessionListWidget::UpdateMeetingLockState()
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    const bool locked = manager->IsMeetingSwitchSet(kSwitchLocked);
    m_meetingLocked.store(locked);
    OnPanel([locked](ISessionListPanel& panel) { panel.SetMeetingLocked(locked); });
}

void SessionListWidget::OnPendingParticipantChanged(const ParticipantIdentifier& id,
                                                    const rdclientbase::PendingParticipant& person)
{
    CRDWidgetSessionList::OnPendingParticipantChanged(id, person);
    if (!GetPendingParticipants().contains(id))
        return;
    OnPanel([id, person](ISessionListPanel& panel) { panel.AddPendingParticipant(id, person); });
}

bool SessionListWidget::DecidePendingParticipant(const ParticipantIdentifier& id, bool admit)
{
    const auto manager = GetParticipantManager();
    if (!manager || !GetPendingParticipants().contains(id))
        return false;
    if (admit)
        manager->AcceptPendingParticipant(id);
    else
        manager->DenyPendingParticipant(id);
    return true;
}

void SessionListWidget::ChangeMeetingLockedSetting(bool lock)
{
    if (lock)
        LockMeeting();
    else
        OnUnlockMeeting();
}

std::wstring SessionListWidget::GetMeetingIdText()
{
    const SessionPtr first = GetFirstSession();
    const auto& params = first ? first->GetConnectParam() : nullptr;
    if (!params || params->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting ||
        params->MeetingID.GetNumber() == 0)
        return {};
    return params->MeetingID.ToString();
}

void SessionListWidget::OnPendingParticipantRemoved(const ParticipantIdentifier& id)
{
    CRDWidgetSessionList::OnPendingParticipantRemoved(id);
    OnPanel([id](ISessionListPanel& panel) { panel.RemovePendingParticipant(id); });
}

} // namespace rdgui
