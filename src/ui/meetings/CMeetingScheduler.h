// The process's keeper of the signed-in account's scheduled meetings: the account server's meeting
// list, the answers to the user's scheduling requests (add, change, delete) and further meeting
// records arrive through the scheduled-meetings command handler on the main thread. Two lists of
// shared meetings, every change announced with event 1012; errors are shown only for answers to
// a request of this program, which each send registers as pending until its answer or time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdguibackend::Detail {
struct AccountSessionData;
}
namespace rdhelper {
class BCommand;
}

namespace rdgui {

class CScheduledMeeting;
class ScheduledMeetingsCommandHandler;

// The requests waiting for the server's answer, by the meeting's GUID text, each with its deadline.
class CPendingMeetingRequests : public std::enable_shared_from_this<CPendingMeetingRequests> {
public:
    // Runs the function after the delay unless the token is gone by then.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> function)>;

    explicit CPendingMeetingRequests(Schedule schedule);
    ~CPendingMeetingRequests();

    // Beyond this many waiting requests the oldest is forgotten.
    static constexpr std::size_t kMaxEntries = 64;

    // One entry per meeting: a second request for the same meeting replaces the first one's entry.
    void Add(const std::wstring& requestText, std::chrono::milliseconds timeout);
    // True when an entry for the meeting's text was there (it is gone now).
    bool Remove(const CScheduledMeeting& meeting);
    bool Remove(const std::wstring& requestText);
    void Clear();
    std::size_t Count() const;

private:
    struct Entry {
        std::wstring requestText;
        // The deadline's hold on the entry: the deadline does nothing once this is gone.
        std::shared_ptr<int> timer;
    };
    void Expire(const std::weak_ptr<int>& timer);

    const Schedule m_schedule;
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

class CMeetingScheduler : public std::enable_shared_from_this<CMeetingScheduler> {
public:
    using MeetingList = std::vector<std::shared_ptr<CScheduledMeeting>>;

    static constexpr uint8_t kTypeList = 64;
    static constexpr uint8_t kTypeAdd = 65;
    static constexpr uint8_t kTypeAlter = 66;
    static constexpr uint8_t kTypeRecord = 162;
    static constexpr uint8_t kParamMeetingKey = 127;
    static constexpr uint8_t kParamFirstList = 56;
    static constexpr uint8_t kParamSecondList = 115;
    static constexpr uint32_t kFlagDeleted = 2;
    static constexpr int32_t kLastErrorCode = 82;
    static constexpr std::chrono::seconds kRequestTimeout{60};

    // The links to the rest of the program; tests give their own.
    struct Links {
        // To the account server; false when nothing left.
        std::function<bool(rdhelper::BCommand& request)> send;
        std::function<void(const std::wstring& message, const std::wstring& caption)> showError;
        std::function<void()> raiseChanged;
        CPendingMeetingRequests::Schedule schedule;
        // Whether the signed-in account uses key-based data encryption.
        std::function<bool()> keyBased;
    };
    static Links DefaultLinks();

    // The process's scheduler, made on first use with its command handler on the GUI link.
    static std::shared_ptr<CMeetingScheduler> GetInstance();
    // A scheduler of its own, without a command handler.
    static std::shared_ptr<CMeetingScheduler> Create(Links links);
    // Has the contacts list tell the process's scheduler of every sign-in and sign-out.
    static void ListenToAccountSessions();
    ~CMeetingScheduler();

    void SetAccountData(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& session);
    // Sign-out: the account, the pending requests and both lists go, without an event.
    void Reset();
    void OnSignedIn(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& session) { SetAccountData(session); }
    void OnSignedOut() { Reset(); }
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> GetAccountSession() const;

    // The server's commands, on the main thread.
    void ProcessListMeeting(const rdhelper::BCommand& command);
    void ProcessAddMeeting(const rdhelper::BCommand& command);
    void ProcessAlterMeeting(const rdhelper::BCommand& command);
    void ProcessMeetingRecord(const rdhelper::BCommand& command);

    // The user's requests: the meeting goes to the server, and its answer is awaited. False when
    // nobody is signed in or nothing could be sent.
    bool ScheduleMeeting(const CScheduledMeeting& meeting);
    bool ChangeMeeting(const CScheduledMeeting& meeting);
    bool DeleteMeeting(const CScheduledMeeting& meeting);

    MeetingList GetMeetings() const;
    MeetingList GetSecondMeetings() const;
    std::shared_ptr<ScheduledMeetingsCommandHandler> GetCommandHandler() const { return m_handler; }
    std::size_t PendingRequestCount() const { return m_pending->Count(); }

    // The string-table key of a server error code; empty for codes outside 0 to 82.
    static std::wstring ErrorTextKey(int32_t code);
    void ShowError(int32_t code);

private:
    explicit CMeetingScheduler(Links links);
    void AddMeeting(const std::shared_ptr<CScheduledMeeting>& meeting);
    void AlterMeeting(const std::shared_ptr<CScheduledMeeting>& meeting, bool deleted);
    void RaiseChanged();
    bool SendRequest(uint8_t type, const CScheduledMeeting& meeting, uint32_t flags);

    const Links m_links;
    mutable std::mutex m_lock;
    MeetingList m_meetings;
    MeetingList m_secondMeetings;
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> m_session;
    const std::shared_ptr<CPendingMeetingRequests> m_pending;
    std::shared_ptr<ScheduledMeetingsCommandHandler> m_handler;
};

} // namespace rdgui
