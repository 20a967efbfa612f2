#include "ui/widgets/CRDWidgetChat.h"

#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TimeTexts.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/ParticipantLess.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdgui {

using rdhelper::CParticipant;

CRDWidgetChat::CRDWidgetChat(const std::shared_ptr<IControl>& control, bool collapsed)
    : RDWidgetViewBridge(control, 3, collapsed),
      m_printLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CRDWidgetChat"); }))
{
}

CRDWidgetChat::~CRDWidgetChat() = default;

std::shared_ptr<CRDWidgetChat> CRDWidgetChat::LockSelf() const
{
    return std::dynamic_pointer_cast<CRDWidgetChat>(LockViewSelf());
}

std::wstring CRDWidgetChat::GetTitle() const { return GetLocalizedWString(L"IDS_WIDGET_CHAT_TITLE"); }

std::vector<RDWidgetMenuItem> CRDWidgetChat::GetWidgetMenuItems()
{
    std::vector<RDWidgetMenuItem> items = RDWidgetViewBridge::GetWidgetMenuItems();
    const auto session = GetFirstSession();
    const auto manager = GetParticipantManager();
    const auto& param = session ? session->GetConnectParam() : nullptr;
    if (manager && param && param->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting &&
        manager->AmIOrganizer()) {
        const bool selected = manager->IsMeetingSwitchSet(kOptionEverybodyVisible) &&
                              manager->IsMeetingSwitchSet(kOptionChatWithEveryone);
        items.push_back({kMenuAllowMultiChat, GetLocalizedWString(L"IDS_CHAT_ALLOW_MULTICHAT"), false, selected});
    }
    return items;
}

void CRDWidgetChat::OnWidgetMenuItem(uint32_t identifier)
{
    if (identifier == kMenuAllowMultiChat)
        return SwitchMultiChat();
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CRDWidgetChatWin::OnWidgetPopupCommand(): Unknown menuId %1%") % identifier);
}

void CRDWidgetChat::SwitchMultiChat()
{
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    const bool chatWithEveryone = manager->IsMeetingSwitchSet(kOptionChatWithEveryone);
    if (chatWithEveryone || manager->IsMeetingSwitchSet(kOptionEverybodyVisible)) {
        manager->SetMeetingSwitch(kOptionChatWithEveryone, !chatWithEveryone);
        return;
    }
    if (!ConfirmEverybodyVisible())
        return;
    manager->SetMeetingSwitch(kOptionEverybodyVisible, true);
    manager->SetMeetingSwitch(kOptionChatWithEveryone, true);
}

bool CRDWidgetChat::ConfirmEverybodyVisible()
{
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_DLG_MULTICHAT_SEE_ALL_TITLE"),
                        rdshared::TextKey(L"IDS_DLG_MULTICHAT_SEE_ALL_CONTENT"), {33, 2, 0, 0});
    return box.ShowModal() == 0;
}

void CRDWidgetChat::FocusWidget()
{
    if (const auto self = LockSelf())
        CMainThreadCall::Post([self] {
            if (self->m_view)
                self->m_view->FocusTextField();
        });
}

void CRDWidgetChat::SetChatView(IRDWidgetChatView* view)
{
    m_view = view;
    if (m_view)
        m_view->ShowState(m_state);
}

void CRDWidgetChat::RefreshParticipantList()
{
    const auto self = LockSelf();
    if (!self)
        return;
    if (CMainThreadCall::IsMainThread())
        return Refresh();
    // Events of many participants at once make one refresh, not one each.
    if (m_refreshPosted.exchange(true))
        return;
    if (!CMainThreadCall::Post([self] {
            self->m_refreshPosted.store(false);
            self->Refresh();
        }))
        m_refreshPosted.store(false);
}

void CRDWidgetChat::Refresh()
{
    if (!CMainThreadCall::IsMainThread())
        return;
    const Recipients remembered = GetSelectedRecipients();
    m_rows.clear();

    struct Entry {
        ParticipantIdentifier id;
        uint32_t roles;
        std::wstring name;
        std::wstring key;
    };
    const StringCompare& nameLess = MakeNameLessComparer();
    std::vector<Entry> entries;
    for (const auto& [manager, participant] : GetChatParticipantsWithManagers()) {
        const ParticipantIdentifier id = participant.GetId();
        std::wstring name = manager->GetParticipantDisplayName(id, kNameOfRecipient);
        std::wstring key = nameLess.SortKey(name);
        entries.push_back({id, participant.GetRoles(), std::move(name), std::move(key)});
    }
    // The participant list's display order (a presenter first, then the larger roles word, then
    // the name's collation), with each name's collation key taken once.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (b.roles & CParticipant::RolePresenter)
            return false;
        if (a.roles & CParticipant::RolePresenter)
            return true;
        if (a.roles == b.roles)
            return a.key < b.key;
        return int32_t(a.roles) > int32_t(b.roles);
    });

    Recipients all(KindAll);
    Recipients organizers(KindOrganizers);
    for (const Entry& entry : entries) {
        all.Add(entry.id);
        if (entry.roles & CParticipant::RoleOrganizer)
            organizers.Add(entry.id);
    }

    std::vector<std::wstring> titles;
    int selected = 0;
    const auto add = [&](std::wstring title, Recipients row, bool select) {
        if (select)
            selected = int(m_rows.size());
        titles.push_back(std::move(title));
        m_rows.push_back(std::move(row));
    };
    if (entries.size() == 1) {
        if (IsRestrictedToOrganizers())
            add(GetLocalizedWString(L"IDS_CHATMSG_ALL_ORGANIZERS"), organizers, false);
        else
            add(GetLocalizedWString(L"IDS_CHATMSG_ALL_PARTICIPANTS"), all, false);
    } else {
        if (all.GetCount() > 1 && organizers.GetCount() < all.GetCount())
            add(GetLocalizedWString(L"IDS_CHATMSG_ALL_PARTICIPANTS"), all, remembered.GetTag() == KindAll);
        if (organizers.GetCount() > 1 && IsMeeting())
            add(GetLocalizedWString(L"IDS_CHATMSG_ALL_ORGANIZERS"), organizers, remembered.GetTag() == KindOrganizers);
        for (const Entry& entry : entries) {
            Recipients one(KindListed);
            one.Add(entry.id);
            add(entry.name, std::move(one), remembered.GetTag() == KindListed && remembered.Contains(entry.id));
        }
    }
    m_state.recipients = std::move(titles);
    m_state.recipientsHidden = m_state.recipients.size() < 2;
    m_state.sendHidden = m_state.recipients.empty();
    m_state.selected = selected;
    m_state.chatAllowed = IsChatAllowed();
    ShowState();
}

void CRDWidgetChat::ShowState()
{
    if (m_view)
        m_view->ShowState(m_state);
}

bool CRDWidgetChat::SelectParticipant(const ParticipantIdentifier& id)
{
    const auto self = LockSelf();
    if (!self)
        return false;
    const auto select = [self, id] {
        for (std::size_t index = 0; index < self->m_rows.size(); ++index) {
            const Recipients& row = self->m_rows[index];
            if (row.GetTag() == KindListed && row.Contains(id)) {
                self->SetSelectedIndex(int(index));
                self->ShowState();
                return true;
            }
        }
        return false;
    };
    if (CMainThreadCall::IsMainThread())
        return select();
    CMainThreadCall::Post([select] { select(); });
    return false;
}

void CRDWidgetChat::SetSelectedIndex(int index)
{
    if (index >= 0 && std::size_t(index) < m_rows.size())
        m_state.selected = index;
}

CRDWidgetChat::Recipients CRDWidgetChat::GetSelectedRecipients() const
{
    if (m_rows.empty() || m_state.selected < 0 || std::size_t(m_state.selected) >= m_rows.size())
        return Recipients(KindNone);
    return m_rows[std::size_t(m_state.selected)];
}

bool CRDWidgetChat::SendChatMessage(const std::wstring& text)
{
    const Recipients recipients = GetSelectedRecipients();
    if (recipients.IsEmpty() || text.empty())
        return false;
    // A message that would be refused is not shown as sent either.
    if (!MaySend(recipients, text)) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CRDWidgetChat::SendChatMessage(): the message may not be sent");
        return false;
    }
    const auto session = GetFirstSession();
    const auto manager = GetParticipantManager();
    const ParticipantIdentifier own = manager ? manager->GetMyParticipantIdentifier() : ParticipantIdentifier();
    const std::wstring ownName = rdshared::CServerClientBase::GetParticipantDisplayNameOf(session, own, kNameOfSender);
    PrintMessage(text, BuildMessageHeader(ownName, recipients), kColourSent);
    SendMessageToRecipients(recipients, text);
    return true;
}

void CRDWidgetChat::PrintMessage(const std::wstring& text, const std::wstring& header, uint32_t colour)
{
    // The header state is the main thread's: messages from several session threads meet there, in
    // the order they came.
    const auto self = LockSelf();
    if (!self)
        return;
    bool post = false;
    {
        std::lock_guard lock(m_pendingLock);
        const std::size_t bytes = (text.size() + header.size()) * sizeof(wchar_t);
        if (m_pending.size() >= kMaxPendingPrints || m_pendingBytes + bytes > kMaxPendingTextBytes) {
            RD_LOG_LIMITED(*m_printLimiter, L"chat message dropped", rdhelper::LogLevel::Warning,
                           L"CRDWidgetChat::PrintMessage(): too many messages wait to be printed, one dropped");
            return;
        }
        m_pending.push_back({text, header, colour});
        m_pendingBytes += bytes;
        post = !m_printPosted;
        m_printPosted = true;
    }
    if (CMainThreadCall::IsMainThread())
        return PrintPending();
    if (post && !CMainThreadCall::Post([self] { self->PrintPending(); }))
        PrintPending();
}

void CRDWidgetChat::PrintPending()
{
    std::deque<PendingPrint> taken;
    {
        std::lock_guard lock(m_pendingLock);
        taken.swap(m_pending);
        m_pendingBytes = 0;
        m_printPosted = false;
    }
    for (const PendingPrint& print : taken)
        Print(print.text, print.header, print.colour);
}

void CRDWidgetChat::Print(const std::wstring& text, const std::wstring& header, uint32_t colour)
{
    const auto mediator = GetMediator();
    if (mediator && mediator->HasController()) {
        if (const auto manager = CWidgetManager::GetInstance())
            manager->ActivateWidget(LockSelf(), kActivatePrinted);
        if (GetSCBType() == int(CServerClientBaseGUI::kSideIncoming))
            ShowControl();
    }
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    const bool repeat = m_lastMessageTime && now - *m_lastMessageTime <= kHeaderRepeatMilliseconds &&
                        header == m_lastHeader;
    std::wstring fullHeader;
    if (!repeat) {
        const std::wstring time =
            rdhelper::FormatPTimeAsTime(boost::posix_time::second_clock::universal_time(), std::wstring(L"HH:mm"), true);
        fullHeader =
            (boost::wformat(GetLocalizedWString(L"IDS_BUDDY_CHAT_MESSAGE_HEADER_TEMPLATE")) % header % time).str();
    }
    m_lastMessageTime = now;
    if (text.empty())
        return;
    if (m_view)
        m_view->AppendMessage(text, fullHeader, colour);
    m_lastHeader = header;
}

} // namespace rdgui
