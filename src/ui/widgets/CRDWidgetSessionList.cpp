#include "ui/widgets/CRDWidgetSessionList.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/IRDWidgetView.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/RDWidgetType.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/EventType.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"
#include "ui/widgets/CSessionListMeetingParticipantEntry.h"
#include "ui/widgets/CSessionListPartnerEntry.h"

#include <boost/format.hpp>

namespace rdgui {

using rdshared::eEventType;
namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr eEventType kSessionListEvents[] = {rdshared::EVENT_MEETING_NEW_PARTICIPANT,   rdshared::EVENT_MEETING_REMOVED_PARTICIPANT,
                                  rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, rdshared::EVENT_MEETING_PROPERTY_CHANGE,
                                  rdshared::EVENT_MEETING_SETTINGS_CHANGE,     rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT,
                                  rdshared::EVENT_ACCOUNT_PICTURE_CHANGED};

// The stream types whose rights show in the rows, and the general rights by what they change.
constexpr int32_t kStreamAudio = 3;
constexpr int32_t kStreamChat = 5;
constexpr int32_t kGeneralRightRows = 1;
constexpr int32_t kGeneralRightForward = 3;
constexpr int32_t kGeneralRightHeader4 = 4;
constexpr int32_t kGeneralRightHeader5 = 5;

rdhelper::ParticipantIdentifier EventParticipantOf(const rdshared::CEventProperties& properties)
{
    const auto bits = uint64_t(properties.GetInt64(rdshared::EventParam::ParticipantID));
    return {uint32_t(bits), int32_t(uint32_t(bits >> 32))};
}

std::shared_ptr<SidePanelWidgetManager> SessionListWidgets()
{
    return std::dynamic_pointer_cast<SidePanelWidgetManager>(CWidgetManager::GetInstance());
}

} // namespace

CRDWidgetSessionList::CRDWidgetSessionList()
    : m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"SessionList"); }))
{
}

CRDWidgetSessionList::~CRDWidgetSessionList() = default;

uint32_t CRDWidgetSessionList::GetWidgetType() const { return WidgetTypeSessionList; }

std::shared_ptr<CRDWidgetSessionList> CRDWidgetSessionList::LockSelf() const
{
    // The weak self is this widget's own owner: sharing it needs no cast, which each event would pay.
    const std::shared_ptr<RDWidgetModel> owner = GetWeakSelf().lock();
    return owner ? std::shared_ptr<CRDWidgetSessionList>(owner, const_cast<CRDWidgetSessionList*>(this)) : nullptr;
}

void CRDWidgetSessionList::Init()
{
    const auto self = LockSelf();
    if (!self)
        return;
    for (const eEventType type : kSessionListEvents)
        Hub()->RegisterEvent(type, std::shared_ptr<rdshared::IEventHandler>(self, self.get()));
    for (const SessionPtr& session : GetSessions())
        OnSessionAdded(session);
    // The widget manager attaches the first session before the widget owns itself.
    if (const auto manager = GetParticipantManager())
        ConnectPendingSignals(manager);
}

void CRDWidgetSessionList::OnAllSessionsRemoved(bool flag)
{
    if (!flag)
        return;
    for (const eEventType type : kSessionListEvents)
        Hub()->TryUnregisterEvent(type, this);
}

void CRDWidgetSessionList::OnSessionNotification(const SessionWeak& session)
{
    if (const auto alive = session.lock())
        UpdateSessionWidgets(alive);
}

void CRDWidgetSessionList::OnSessionAdded(const SessionWeak& session)
{
    const SessionPtr alive = session.lock();
    if (!alive)
        return;
    {
        std::lock_guard lock(m_rowsLock);
        m_sessions[alive->GetSessionID()] = session;
    }
    AddRowsOf(alive);
    UpdateSessionWidgets(alive);
}

void CRDWidgetSessionList::OnSessionRemoved(const SessionWeak& session)
{
    const SessionPtr alive = session.lock();
    if (!alive)
        return;
    if (const auto manager = alive->GetParticipantManager())
        for (const ParticipantIdentifier& id : manager->GetParticipantIdentifiers())
            RemoveRow(id);
    UpdateSessionWidgets(alive);
}

void CRDWidgetSessionList::AddSession(const SessionWeak& session, const SessionWeak& replaced)
{
    RDWidgetModel::AddSession(session, replaced);
    const SessionPtr newSession = session.lock();
    const SessionPtr oldSession = replaced.lock();
    if (newSession && oldSession) {
        std::lock_guard lock(m_rowsLock);
        for (const auto& [id, entry] : m_entries)
            if (entry->GetSession().lock() == oldSession)
                entry->SetSession(session);
    }
    if (const auto manager = GetParticipantManager())
        ConnectPendingSignals(manager);
}

void CRDWidgetSessionList::ConnectPendingSignals(const std::shared_ptr<rdshared::CParticipantManager>& manager)
{
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    // Not owned yet: the slots could never reach the widget; Init connects them.
    if (weak.expired())
        return;
    std::lock_guard lock(m_connectionsLock);
    // Managers that have gone take their connections with them.
    std::erase_if(m_pendingConnections, [](const auto& held) { return held->manager.expired(); });
    for (const auto& held : m_pendingConnections)
        if (held->manager.lock() == manager)
            return;
    auto held = std::make_unique<PendingConnections>();
    held->manager = manager;
    held->added = manager->ConnectPendingParticipantAdded(
        [weak](const ParticipantIdentifier& id, const rdclientbase::PendingParticipant& person) {
            if (const auto self = std::dynamic_pointer_cast<CRDWidgetSessionList>(weak.lock()))
                self->OnPendingParticipantChanged(id, person);
        });
    held->removed = manager->ConnectPendingParticipantRemoved([weak](const ParticipantIdentifier& id) {
        if (const auto self = std::dynamic_pointer_cast<CRDWidgetSessionList>(weak.lock()))
            self->OnPendingParticipantRemoved(id);
    });
    m_pendingConnections.push_back(std::move(held));
}

std::size_t CRDWidgetSessionList::GetPendingConnectionCount() const
{
    std::lock_guard lock(m_connectionsLock);
    return m_pendingConnections.size();
}

std::shared_ptr<rdshared::CParticipantManager> CRDWidgetSessionList::GetParticipantManager() const
{
    const SessionPtr first = GetFirstSession();
    return first ? first->GetParticipantManager() : nullptr;
}

void CRDWidgetSessionList::AddRowsOf(const SessionPtr& session)
{
    if (const auto manager = session ? session->GetParticipantManager() : nullptr)
        for (const ParticipantIdentifier& id : manager->GetParticipantIdentifiers())
            CreateRow(session, id);
}

CRDWidgetSessionList::EntryPtr CRDWidgetSessionList::MakeOtherRow(const SessionPtr& session,
                                                                  const ParticipantIdentifier& id, bool& own)
{
    own = false;
    if (!session)
        return nullptr;
    const auto& params = session->GetConnectParam();
    // Asked of the manager the parameters hold, without a share of it taken for each row.
    const auto* manager = params ? params->ParticipantManager.get() : nullptr;
    const ParticipantIdentifier myself =
        manager ? manager->GetMyParticipantIdentifier() : session->GetMyParticipantIdentifier();
    if (id == myself) {
        own = true;
        return nullptr;
    }
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting)
        return std::make_shared<CSessionListPartnerParticipantEntry>(session, id, myself);
    return std::make_shared<CSessionListPartnerEntry>(session, id);
}

CRDWidgetSessionList::EntryPtr CRDWidgetSessionList::MakeOwnRow(const SessionPtr& session, const ParticipantIdentifier& id)
{
    if (!GetSessionWidgetSettings(*session).meeting)
        return nullptr;
    auto myself = std::make_shared<CSessionListMyselfParticipantEntry>(session, id);
    SetMyselfEntry(myself);
    return myself;
}

void CRDWidgetSessionList::CreateRow(const SessionPtr& session, const ParticipantIdentifier& id)
{
    bool own = false;
    EntryPtr entry = MakeOtherRow(session, id, own);
    if (own)
        entry = MakeOwnRow(session, id);
    if (entry)
        AddRow(session, entry);
}

void CRDWidgetSessionList::AddRow(const SessionPtr& session, const EntryPtr& entry)
{
    {
        std::lock_guard lock(m_rowsLock);
        if (!ListRow(session, entry->GetParticipantIdentifier(), entry))
            return;
    }
    AddEntryToView(entry);
}

bool CRDWidgetSessionList::ListRow(const SessionPtr& session, const ParticipantIdentifier& id, const EntryPtr& entry)
{
    // Who joins mostly has a higher number than everyone listed: that row goes last without a search.
    const auto found =
        m_entries.empty() || m_entries.rbegin()->first < id ? m_entries.end() : m_entries.lower_bound(id);
    if (found != m_entries.end() && found->first == id) {
        found->second->SetSession(session);
        found->second = entry;
        return true;
    }
    if (m_entries.size() >= kMaxEntries) {
        RD_LOG_LIMITED(*m_logLimiter, L"session list full", LogLevel::Warning,
                       boost::wformat(L"CRDWidgetSessionList: no row for %1%, the list holds %2% already") % id %
                           kMaxEntries);
        return false;
    }
    if (m_spareEntryNodes.empty()) {
        m_entries.emplace_hint(found, id, entry);
        return true;
    }
    Entries::node_type node = std::move(m_spareEntryNodes.back());
    m_spareEntryNodes.pop_back();
    node.key() = id;
    node.mapped() = entry;
    m_entries.insert(found, std::move(node));
    return true;
}

void CRDWidgetSessionList::RemoveRow(const ParticipantIdentifier& id)
{
    {
        std::lock_guard lock(m_rowsLock);
        UnlistRow(id);
    }
    RemoveEntryFromView(id);
}

void CRDWidgetSessionList::UnlistRow(const ParticipantIdentifier& id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    Entries::node_type node = m_entries.extract(found);
    node.mapped().reset();
    if (m_spareEntryNodes.size() < kMaxEntries)
        m_spareEntryNodes.push_back(std::move(node));
}

std::vector<CRDWidgetSessionList::EntryPtr> CRDWidgetSessionList::GetEntries() const
{
    std::lock_guard lock(m_rowsLock);
    std::vector<EntryPtr> entries;
    entries.reserve(m_entries.size());
    for (const auto& [id, entry] : m_entries)
        entries.push_back(entry);
    return entries;
}

CRDWidgetSessionList::EntryPtr CRDWidgetSessionList::GetEntry(const ParticipantIdentifier& id) const
{
    std::lock_guard lock(m_rowsLock);
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : found->second;
}

void CRDWidgetSessionList::SetMyselfEntry(const std::weak_ptr<ISessionListParticipantEntry>& entry)
{
    // The own row may come on an event's thread; it is kept on the main thread, where it is read.
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    CMainThreadCall::RunOrPost([weak, entry] {
        if (const auto self = std::dynamic_pointer_cast<CRDWidgetSessionList>(weak.lock()))
            self->m_myselfEntry = entry;
    });
}

CRDWidgetSessionList::EntryPtr CRDWidgetSessionList::GetMyselfEntry() const { return m_myselfEntry.lock(); }

void CRDWidgetSessionList::HandleEvent(eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    // The hub holds its handler while it calls: a widget not (or no longer) owned takes nothing.
    if (GetWeakSelf().expired())
        return;
    if (type == rdshared::EVENT_ACCOUNT_PICTURE_CHANGED) {
        UpdateWidgets(kUpdatePictures);
        return;
    }
    if (!properties)
        return;
    // Only a new row needs its session alive; the other events only ask whether the list holds it.
    // Another participant's row comes and goes under the same lock hold as the session's look-up;
    // the own row asks the participant manager, which is not asked under the list's lock.
    const bool added = type == rdshared::EVENT_MEETING_NEW_PARTICIPANT;
    const bool removed = type == rdshared::EVENT_MEETING_REMOVED_PARTICIPANT;
    // Both are let go after the lock: the last share of either may reach the list.
    SessionPtr session;
    EntryPtr entry;
    bool own = false;
    bool listed = false;
    ParticipantIdentifier id;
    {
        std::lock_guard lock(m_rowsLock);
        const auto found = m_sessions.find(rdshared::EventSessionId(*properties));
        if (found == m_sessions.end())
            return;
        if (added) {
            session = found->second.lock();
            id = EventParticipantOf(*properties);
            entry = MakeOtherRow(session, id, own);
            listed = entry && ListRow(session, id, entry);
        } else if (removed) {
            id = EventParticipantOf(*properties);
            UnlistRow(id);
        }
    }
    int flag = 0;
    switch (type) {
    case rdshared::EVENT_MEETING_NEW_PARTICIPANT:
        if (own)
            CreateRow(session, id);
        else if (listed)
            AddEntryToView(std::move(entry));
        UpdateWidgets(kUpdateAll);
        ActivateSelf();
        return;
    case rdshared::EVENT_MEETING_REMOVED_PARTICIPANT:
        RemoveEntryFromView(id);
        flag = kUpdateAll;
        break;
    case rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT: {
        const int32_t stream = properties->GetInt(rdshared::EventParam::StreamType);
        if (stream == kStreamAudio || stream == kStreamChat)
            flag = kUpdateAll;
        break;
    }
    case rdshared::EVENT_MEETING_SETTINGS_CHANGE:
    case rdshared::EVENT_MEETING_PROPERTY_CHANGE:
        flag = kUpdateAll;
        break;
    case rdshared::EVENT_MEETING_MODIFY_GENERAL_RIGHT:
        switch (properties->GetInt(rdshared::EventParam::GeneralRight)) {
        case kGeneralRightRows: flag = kUpdateAll; break;
        case kGeneralRightHeader4:
        case kGeneralRightHeader5: flag = kUpdateHeader; break;
        case kGeneralRightForward: BringDockedWindowForward(); break;
        default: break;
        }
        break;
    default:
        break;
    }
    if (flag != 0)
        UpdateWidgets(flag);
}

void CRDWidgetSessionList::OnPendingParticipantChanged(const ParticipantIdentifier& id,
                                                       const rdclientbase::PendingParticipant& person)
{
    {
        std::lock_guard lock(m_pendingLock);
        if (!m_pending.contains(id) && m_pending.size() >= kMaxPendingParticipants) {
            RD_LOG_LIMITED(*m_logLimiter, L"waiting people full", LogLevel::Warning,
                           boost::wformat(L"CRDWidgetSessionList: %1% not listed, %2% people wait already") % id %
                               kMaxPendingParticipants);
            return;
        }
        m_pending[id] = person;
    }
    ActivateSelf();
}

void CRDWidgetSessionList::OnPendingParticipantRemoved(const ParticipantIdentifier& id)
{
    std::lock_guard lock(m_pendingLock);
    m_pending.erase(id);
}

std::map<rdhelper::ParticipantIdentifier, rdclientbase::PendingParticipant>
CRDWidgetSessionList::GetPendingParticipants() const
{
    std::lock_guard lock(m_pendingLock);
    return m_pending;
}

void CRDWidgetSessionList::LockMeeting() { SetLock(true); }

void CRDWidgetSessionList::SetLock(bool locked)
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    if (manager->SetMeetingSwitch(kSwitchLocked, locked) == rdclientbase::CParticipantManagerBase::StatusDone)
        UpdateMeetingLockState();
}

void CRDWidgetSessionList::OnUnlockMeeting()
{
    std::size_t waiting = 0;
    rdclientbase::PendingParticipant first;
    {
        std::lock_guard lock(m_pendingLock);
        waiting = m_pending.size();
        if (waiting > 0)
            first = m_pending.begin()->second;
    }
    if (waiting == 0) {
        SetLock(false);
        return;
    }
    boost::wformat text(Localized(waiting == 1 ? L"IDS_LOCKED_MEETING_CONFIRM_P1" : L"IDS_MEETING_CONFIRM_UNLOCK_ALL_P2"));
    text.exceptions(boost::io::no_error_bits);
    text % first.name;
    if (waiting >= 2)
        text % (waiting - 1);
    const std::weak_ptr<RDWidgetModel> weak = GetWeakSelf();
    ShowUnlockQuestion(text.str(), first.accountId, first.pictureUrl, [weak](bool allowed) {
        const auto self = std::dynamic_pointer_cast<CRDWidgetSessionList>(weak.lock());
        if (self && allowed)
            self->SetLock(false);
    });
}

void CRDWidgetSessionList::ShowUnlockQuestion(const std::wstring& text, uint32_t accountId, const std::string& pictureUrl,
                                              std::function<void(bool)> answered)
{
    CMessageBoxImpl box(rdshared::TextKey{L"IDS_RONDELMARK_TITLE"}, rdshared::TextKey{L"IDS_RONDELMARK_TITLE"},
                        {3, 2, 0, 0});
    if (!box.HasBox())
        return;
    const std::shared_ptr<rdshared::IMessageBox> shown = box.GetBox();
    shown->SetMessage(text);
    shown->SetAccountId(accountId);
    shown->SetImageURL(pictureUrl);
    shown->SetIcon(4);
    shown->SetCancelButton(rdshared::IMessageBox::NoButton);
    shown->ShowModalAsync([shown, answered = std::move(answered)](rdshared::IMessageBox::MessageBoxButton button, bool) {
        answered(button == rdshared::IMessageBox::DefaultButton);
    });
}

void CRDWidgetSessionList::CloseDirectionChangeBoxes(uint32_t id)
{
    for (const EntryPtr& entry : GetEntries())
        if (const auto handler = std::dynamic_pointer_cast<rdshared::CRDMessageBoxHandler>(entry))
            handler->CloseMessageBox(kDirectionChangeBoxCategory, id);
    CancelPresenterNominationTimeout();
}

void CRDWidgetSessionList::PresenterChangeAnswered(uint32_t id)
{
    CloseDirectionChangeBoxes(id);
    UpdateWidgets(kUpdateAll);
}

void CRDWidgetSessionList::UpdateWidgets(int flag)
{
    if (const auto widgets = SessionListWidgets())
        widgets->RefreshWidgets(WidgetTypeSessionList, flag);
}

void CRDWidgetSessionList::UpdateSessionWidgets(const SessionPtr& session)
{
    if (const auto widgets = SessionListWidgets())
        widgets->RefreshSessionWidgets(WidgetTypeSessionList, session);
}

void CRDWidgetSessionList::ActivateSelf()
{
    if (const auto widgets = CWidgetManager::GetInstance())
        widgets->ActivateWidget(LockSelf(), kActivateFlash);
}

void CRDWidgetSessionList::BringDockedWindowForward()
{
    if (const auto view = GetView())
        view->UpdateDockedState();
}

std::wstring CRDWidgetSessionList::Localized(const std::wstring& key) const { return GetLocalizedWString(key); }

} // namespace rdgui
