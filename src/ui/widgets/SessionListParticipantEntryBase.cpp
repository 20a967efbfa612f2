#include "ui/widgets/SessionListParticipantEntryBase.h"

#include "core/Logging.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidgetView.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/RDWidgetType.h"
#include "session/CParticipantManager.h"
#include "session/CRDMessageBoxHandler.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/widgets/CRDWidgetSessionList.h"

#include <boost/format.hpp>

namespace rdgui {

using rdhelper::ParticipantIdentifier;

namespace {

constexpr uint32_t kActivateExpandAndFlashIfExpanded = 24;
// The wait box: its category (a presenter change's), and its one button without a callback.
constexpr uint32_t kWaitBoxCategory = 2;
constexpr int kWaitBoxButtonFlags = 2;

std::shared_ptr<rdshared::UserSettings> EntrySettings() { return rdshared::UserSettingsInstance.Get(); }

std::shared_ptr<CRDWidgetSessionList> SessionListOf(const std::shared_ptr<CServerClientBaseGUI>& session)
{
    const auto widgets = CWidgetManager::GetInstance();
    return widgets ? std::dynamic_pointer_cast<CRDWidgetSessionList>(widgets->FindWidget(WidgetTypeSessionList, session))
                   : nullptr;
}

} // namespace

SessionListParticipantEntryBase::SessionListParticipantEntryBase(SessionWeak session)
    : m_session(std::move(session))
{
}

SessionListParticipantEntryBase::~SessionListParticipantEntryBase() = default;

SessionListParticipantEntryBase::Extras& SessionListParticipantEntryBase::HeldExtras() const
{
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

std::shared_ptr<CServerClientBaseGUI> SessionListParticipantEntryBase::LockSession() const
{
    std::lock_guard lock(m_lock);
    return m_session.lock();
}

void SessionListParticipantEntryBase::SetSession(const SessionWeak& session)
{
    std::lock_guard lock(m_lock);
    m_session = session;
}

ISessionListParticipantEntry::SessionWeak SessionListParticipantEntryBase::GetSession() const
{
    std::lock_guard lock(m_lock);
    return m_session;
}

std::shared_ptr<rdshared::CParticipantManager>
SessionListParticipantEntryBase::ManagerOf(const std::shared_ptr<CServerClientBaseGUI>& session)
{
    return session ? session->GetParticipantManager() : nullptr;
}

rdhelper::CParticipant SessionListParticipantEntryBase::GetParticipant() const
{
    const auto manager = ManagerOf(LockSession());
    const ParticipantIdentifier id = GetParticipantIdentifier();
    if (!manager || id == ParticipantIdentifier())
        return rdhelper::CParticipant(ParticipantIdentifier());
    return manager->GetParticipant(id);
}

uint32_t SessionListParticipantEntryBase::GetAccountId() const
{
    return GetParticipant().GetAccountId().value_or(0);
}

bool SessionListParticipantEntryBase::CanAddContact() const
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root || GetEntryKind() == kKindMyself)
        return false;
    const uint32_t accountId = GetAccountId();
    return accountId != 0 && IsAccountLoggedIn() && !root->FindContact(accountId) && root->GetGroupForNewContact();
}

void SessionListParticipantEntryBase::AddContact()
{
    if (!CanAddContact())
        return;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    const uint32_t accountId = GetAccountId();
    const auto group = root ? root->GetGroupForNewContact() : nullptr;
    if (!group || root->FindContact(accountId))
        return;
    // A contact of the participant's account: no password, note or connection properties.
    CBuddyClientSend::BuddyAddData data;
    CBuddyClientSend::RequestAddBuddy(0, L"-", accountId, L"", L"", group->GetID(), data, false);
}

void SessionListParticipantEntryBase::ShowConnectionInfo()
{
    ConnectionInfoWindowHolder holder;
    {
        std::lock_guard lock(m_lock);
        Extras& extras = HeldExtras();
        if (!extras.connectionInfo)
            extras.connectionInfo = MakeConnectionInfoWindowHolder();
        holder = extras.connectionInfo;
    }
    OpenConnectionInfoWindow(holder, GetSession(), {}, GetDisplayName());
    ShowConnectionInfoWindow(holder);
}

std::shared_ptr<IRDWidget> SessionListParticipantEntryBase::FindOrCreateWidget(uint32_t widgetType) const
{
    const auto session = LockSession();
    const auto widgets = CWidgetManager::GetInstance();
    if (!session || !widgets)
        return nullptr;
    std::shared_ptr<IRDWidget> widget = widgets->FindWidget(widgetType, session);
    if (!widget) {
        if (session->GetSessionSide() == int(CServerClientBaseGUI::kSideControlling))
            widget = widgets->RequestClientWidget(widgetType, session, false, true, true, false);
        else if (const auto control = session->GetControl().lock())
            widget = widgets->QueryServerWidget(widgetType, control, session, true, false, true, false, -1, false);
    }
    if (!widget)
        return nullptr;
    widgets->ActivateWidget(widget, kActivateExpandAndFlashIfExpanded);
    if (const auto view = widget->GetView())
        view->FocusView();
    return widget;
}

ParticipantIdentifier SessionListParticipantEntryBase::ReadParticipantSetting(const wchar_t* key)
{
    const auto settings = EntrySettings();
    if (!settings)
        return {};
    const auto bits = uint64_t(settings->GetInt64(key));
    return {uint32_t(bits), int32_t(uint32_t(bits >> 32))};
}

void SessionListParticipantEntryBase::WriteParticipantSetting(const wchar_t* key, const ParticipantIdentifier& participant)
{
    if (const auto settings = EntrySettings())
        settings->SetValue(key, int64_t(participant.ToUInt64()), false, rdhelper::ChangedByLogic);
}

uint32_t SessionListParticipantEntryBase::MsgBoxDefaultTimeout()
{
    const auto settings = EntrySettings();
    const int64_t value = settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout) : 0;
    return value > 0 ? uint32_t(value) : 0;
}

bool SessionListParticipantEntryBase::CheckAndSetAsPresenterNominatedId(const ParticipantIdentifier& participant) const
{
    const auto session = LockSession();
    const ParticipantIdentifier stored = ReadParticipantSetting(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter);
    if (!session || stored != ParticipantIdentifier()) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CSessionListMeetingParticipantEntry::CheckAndSetAsPresenterNominatedId nominated pid "
                              L"%1% not unknown ") %
                   stored.ToUInt64());
        return false;
    }
    WriteParticipantSetting(rdshared::UserSettingsKeys::ParticipantNominatedAsPresenter, participant);
    const bool incoming = session->GetSessionSide() == int(CServerClientBaseGUI::kSideIncoming);
    if (const auto list = SessionListOf(incoming ? nullptr : session))
        list->StartPresenterNominationTimeout();
    return true;
}

void SessionListParticipantEntryBase::StartDirectionChangeTimeout() const
{
    if (const auto list = SessionListOf(LockSession()))
        list->StartDirectionChangeTimeout();
}

void SessionListParticipantEntryBase::ShowOldVersionBox(const wchar_t* messageKey)
{
    CMessageBoxImpl box(rdshared::TextKey{L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION"}, rdshared::TextKey{messageKey},
                        {1, 0, 0, 0}, 0, rdshared::IMessageBox::DefaultButton);
    if (box.HasBox())
        box.GetBox()->SetIcon(3);
    box.ShowModal();
}

void SessionListParticipantEntryBase::ShowWaitBox(rdshared::CRDMessageBoxHandler& handler, const wchar_t* titleKey,
                                                  uint32_t sessionId)
{
    CMessageBoxImpl box(rdshared::TextKey{titleKey}, rdshared::TextKey{L"IDS_ACCESS_WAITFORCONFIRMATION"}, {0, 0, 0, 0});
    if (!box.HasBox())
        return;
    const std::shared_ptr<rdshared::IMessageBox> shown = box.GetBox();
    shown->SetDefaultButton(GetLocalizedWString(L"IDS_OK"), {}, kWaitBoxButtonFlags);
    shown->SetCategory(kWaitBoxCategory);
    shown->SetId(sessionId);
    shown->Show();
    handler.AddMessageBox(shown);
    std::lock_guard lock(m_lock);
    std::vector<std::weak_ptr<rdshared::IMessageBox>>& boxes = HeldExtras().waitBoxes;
    std::erase_if(boxes, [](const auto& weak) { return weak.expired(); });
    boxes.push_back(shown);
}

bool SessionListParticipantEntryBase::HasOpenWaitBox(uint32_t sessionId) const
{
    // The boxes are asked outside the lock, which guards the session too.
    std::vector<std::shared_ptr<rdshared::IMessageBox>> boxes;
    {
        std::lock_guard lock(m_lock);
        if (!m_extras)
            return false;
        for (const auto& weak : m_extras->waitBoxes)
            if (auto box = weak.lock())
                boxes.push_back(std::move(box));
    }
    for (const auto& box : boxes)
        if (box->IsShown() && box->GetId() == sessionId)
            return true;
    return false;
}

} // namespace rdgui
