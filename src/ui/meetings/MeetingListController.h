// What the meeting list window shows and does: the signed-in account's scheduled meetings as rows
// (meeting ID, topic, start, end and opened password, earliest first) and the window's actions on
// them: schedule a new meeting, change, start or delete one, or invite people to it. Each change
// goes to the account server through the meeting scheduler; the rows change when the scheduler
// announces the answer. An invitation is composed as a mail and shown. Main thread only.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class CScheduledMeeting;

class MeetingListController {
public:
    // A meeting as the window's edit dialog gives it; times in UTC.
    struct Entry {
        std::wstring topic;
        boost::posix_time::ptime start;
        boost::posix_time::ptime end;
        std::wstring password;
    };
    struct Row {
        std::wstring meetingId;
        Entry entry;
        // The server sent a password that could not be opened.
        bool passwordUnavailable = false;
    };

    // The topic is cut to this many characters, as the list reader takes it back.
    static constexpr std::size_t kMaxTopicLength = 200;
    static constexpr std::size_t kMaxPasswordLength = 64;

    // To the scheduler and the main window; tests give their own.
    struct Links {
        std::function<std::vector<std::shared_ptr<CScheduledMeeting>>()> meetings;
        std::function<bool(const CScheduledMeeting&)> schedule;
        std::function<bool(const CScheduledMeeting&)> change;
        std::function<bool(const CScheduledMeeting&)> remove;
        // Hosts the meeting of that ID here.
        std::function<bool(const std::wstring& meetingId)> start;
        // A new meeting with its defaults.
        std::function<std::shared_ptr<CScheduledMeeting>()> create;
        // Composes the meeting's invitation and shows it.
        std::function<void(const CScheduledMeeting&)> invite;
    };
    static Links DefaultLinks();

    explicit MeetingListController(Links links);

    std::vector<Row> Rows() const;
    // The defaults of a new meeting for the edit dialog.
    Entry NewEntry() const;

    // Each answers empty when the request went out, else the string-table key of why not.
    static std::wstring Check(const Entry& entry);
    std::wstring Schedule(const Entry& entry);
    std::wstring Change(const std::wstring& meetingId, const Entry& entry);
    std::wstring Delete(const std::wstring& meetingId);
    std::wstring Start(const std::wstring& meetingId);
    std::wstring Invite(const std::wstring& meetingId);

    // What the invitation tells of joining by telephone: the meeting's own text for a custom
    // conference call, the dial-in numbers for a telephone conference, else nothing.
    static std::wstring DialInText(const CScheduledMeeting& meeting);

private:
    std::shared_ptr<CScheduledMeeting> Find(const std::wstring& meetingId) const;
    static void Apply(CScheduledMeeting& meeting, const Entry& entry);

    const Links m_links;
};

} // namespace rdgui
