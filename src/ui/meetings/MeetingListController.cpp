#include "ui/meetings/MeetingListController.h"

#include "gui/meeting/ConfCallDataHelper.h"
#include "gui/meeting/MailUtil.h"
#include "ui/kit/MainWindowInterface.h"
#include "ui/meetings/ConferenceDialInData.h"
#include "ui/meetings/CMeetingScheduler.h"
#include "ui/meetings/CScheduledMeeting.h"

#include <algorithm>

namespace rdgui {

MeetingListController::Links MeetingListController::DefaultLinks()
{
    Links links;
    links.meetings = [] { return CMeetingScheduler::GetInstance()->GetMeetings(); };
    links.schedule = [](const CScheduledMeeting& m) { return CMeetingScheduler::GetInstance()->ScheduleMeeting(m); };
    links.change = [](const CScheduledMeeting& m) { return CMeetingScheduler::GetInstance()->ChangeMeeting(m); };
    links.remove = [](const CScheduledMeeting& m) { return CMeetingScheduler::GetInstance()->DeleteMeeting(m); };
    links.start = [](const std::wstring& meetingId) { return MainWindowInterface::SharedInstance().HostMeeting(meetingId); };
    links.create = [] { return CScheduledMeeting::CreateDefault(); };
    links.invite = [](const CScheduledMeeting& m) {
        MailUtil::Shared()->ComposeMeetingInvitation(m.GetMeetingIdentifier(), m.GetPassword(), m.GetTopic(),
                                                     m.GetStartTime(), m.GetEndTime(), DialInText(m));
    };
    return links;
}

MeetingListController::MeetingListController(Links links) : m_links(std::move(links)) {}

std::vector<MeetingListController::Row> MeetingListController::Rows() const
{
    std::vector<Row> rows;
    if (!m_links.meetings)
        return rows;
    for (const auto& meeting : m_links.meetings()) {
        // A meeting the server has not numbered cannot be started, changed or deleted.
        if (!meeting || meeting->GetMeetingIdentifier().IsSpecial() || meeting->GetMeetingNumber() <= 0)
            continue;
        Row row;
        row.meetingId = meeting->GetMeetingIdentifier().ToString();
        row.entry = {meeting->GetTopic(), meeting->GetStartTime(), meeting->GetEndTime(), meeting->GetPassword()};
        row.passwordUnavailable = meeting->IsPasswordUnavailable();
        rows.push_back(std::move(row));
    }
    // Earliest first; a meeting without a start comes last. Equal starts keep the server's order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.entry.start.is_special() || b.entry.start.is_special())
            return !a.entry.start.is_special() && b.entry.start.is_special();
        return a.entry.start < b.entry.start;
    });
    return rows;
}

MeetingListController::Entry MeetingListController::NewEntry() const
{
    const auto meeting = m_links.create ? m_links.create() : nullptr;
    if (!meeting)
        return {};
    return {meeting->GetTopic(), meeting->GetStartTime(), meeting->GetEndTime(), meeting->GetPassword()};
}

std::wstring MeetingListController::Check(const Entry& entry)
{
    const bool blank = std::all_of(entry.topic.begin(), entry.topic.end(), [](wchar_t c) { return c == L' ' || c == L'\t'; });
    if (blank)
        return L"IDS_MEETINGLIST_TOPIC_MISSING";
    if (entry.topic.size() > kMaxTopicLength)
        return L"IDS_MEETINGLIST_TOPIC_TOO_LONG";
    if (entry.password.size() > kMaxPasswordLength)
        return L"IDS_MEETINGLIST_PASSWORD_TOO_LONG";
    if (entry.start.is_special() || entry.end.is_special() || entry.end <= entry.start)
        return L"IDS_MEETINGLIST_END_BEFORE_START";
    return {};
}

void MeetingListController::Apply(CScheduledMeeting& meeting, const Entry& entry)
{
    meeting.SetTopic(entry.topic);
    meeting.SetStartTime(entry.start);
    meeting.SetEndTime(entry.end);
    meeting.SetPassword(entry.password);
}

std::wstring MeetingListController::Schedule(const Entry& entry)
{
    if (std::wstring why = Check(entry); !why.empty())
        return why;
    const auto meeting = m_links.create ? m_links.create() : nullptr;
    if (!meeting)
        return L"IDS_MEETINGLIST_NOT_SENT";
    Apply(*meeting, entry);
    return m_links.schedule && m_links.schedule(*meeting) ? std::wstring() : L"IDS_MEETINGLIST_NOT_SENT";
}

std::wstring MeetingListController::Change(const std::wstring& meetingId, const Entry& entry)
{
    if (std::wstring why = Check(entry); !why.empty())
        return why;
    const auto listed = Find(meetingId);
    if (!listed)
        return L"IDS_MEETINGLIST_MEETING_GONE";
    // The stored meeting stays as the server last described it until the answer replaces it.
    CScheduledMeeting changed(*listed);
    Apply(changed, entry);
    return m_links.change && m_links.change(changed) ? std::wstring() : L"IDS_MEETINGLIST_NOT_SENT";
}

std::wstring MeetingListController::Delete(const std::wstring& meetingId)
{
    const auto listed = Find(meetingId);
    if (!listed)
        return L"IDS_MEETINGLIST_MEETING_GONE";
    return m_links.remove && m_links.remove(*listed) ? std::wstring() : L"IDS_MEETINGLIST_NOT_SENT";
}

std::wstring MeetingListController::Start(const std::wstring& meetingId)
{
    if (!Find(meetingId))
        return L"IDS_MEETINGLIST_MEETING_GONE";
    return m_links.start && m_links.start(meetingId) ? std::wstring() : L"IDS_MEETINGLIST_NOT_STARTED";
}

std::wstring MeetingListController::Invite(const std::wstring& meetingId)
{
    const auto listed = Find(meetingId);
    if (!listed)
        return L"IDS_MEETINGLIST_MEETING_GONE";
    // An invitation without the password the meeting asks for would only turn its readers away.
    if (listed->IsPasswordUnavailable())
        return L"IDS_MEETINGLIST_INVITE_NO_PASSWORD";
    if (m_links.invite)
        m_links.invite(*listed);
    return {};
}

std::wstring MeetingListController::DialInText(const CScheduledMeeting& meeting)
{
    // Conference mode 1 is the telephone; selection 2 is the organizer's own conference call.
    if (meeting.GetConferenceMode() != 1)
        return {};
    if (meeting.GetConferenceSelection() == 2)
        return meeting.GetCustomConferenceText();
    const auto dialIn = GetConferenceDialInData();
    return dialIn && meeting.GetMeetingNumber() > 0 ? dialIn->GetDialText(uint32_t(meeting.GetMeetingNumber()))
                                                    : std::wstring();
}

std::shared_ptr<CScheduledMeeting> MeetingListController::Find(const std::wstring& meetingId) const
{
    if (!m_links.meetings)
        return nullptr;
    const auto meetings = m_links.meetings();
    const auto found = std::find_if(meetings.rbegin(), meetings.rend(), [&](const auto& meeting) {
        return meeting && !meeting->GetMeetingIdentifier().IsSpecial() &&
               meeting->GetMeetingIdentifier().ToString() == meetingId;
    });
    return found == meetings.rend() ? nullptr : *found;
}

} // namespace rdgui
