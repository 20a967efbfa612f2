#include "ui/meetings/CMeetingScheduler.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/AccountSession.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/ShowOkMessageBox.h"
#include "ui/meetings/CListMeetingParser.h"
#include "ui/meetings/CScheduledMeeting.h"
#include "ui/meetings/ScheduledMeetingsCommandHandler.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;

namespace meetingscheduler {
namespace {

constexpr uint8_t kParamDeliveryMode = 249;
constexpr uint32_t kDeliveryMaster = 3;
constexpr uint32_t kMaskNetwork = 1;

} // namespace
} // namespace meetingscheduler

// Pending requests

CPendingMeetingRequests::CPendingMeetingRequests(Schedule schedule) : m_schedule(std::move(schedule)) {}

CPendingMeetingRequests::~CPendingMeetingRequests() { Clear(); }

void CPendingMeetingRequests::Add(const std::wstring& requestText, std::chrono::milliseconds timeout)
{
    auto timer = std::make_shared<int>(0);
    {
        std::lock_guard lock(m_lock);
        const auto same = std::find_if(m_entries.begin(), m_entries.end(),
                                       [&](const Entry& entry) { return entry.requestText == requestText; });
        if (same != m_entries.end())
            m_entries.erase(same);
        else if (m_entries.size() >= kMaxEntries)
            m_entries.erase(m_entries.begin());
        m_entries.push_back({requestText, timer});
    }
    if (m_schedule)
        m_schedule(timeout, [self = weak_from_this(), weak = std::weak_ptr<int>(timer)] {
            if (const auto held = self.lock())
                held->Expire(weak);
        });
}

void CPendingMeetingRequests::Expire(const std::weak_ptr<int>& timer)
{
    // The entry holds the only strong reference to its token: an entry answered or cleared meanwhile
    // leaves nothing to expire.
    const auto held = timer.lock();
    if (!held)
        return;
    std::lock_guard lock(m_lock);
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.timer == held; });
    if (found == m_entries.end())
        return;
    RD_LOG(rdhelper::LogLevel::Warning, L"CPendingMeetingRequests: a meeting request had no answer in time");
    m_entries.erase(found);
}

bool CPendingMeetingRequests::Remove(const CScheduledMeeting& meeting) { return Remove(meeting.GetGuid()); }

bool CPendingMeetingRequests::Remove(const std::wstring& requestText)
{
    std::lock_guard lock(m_lock);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry& entry) { return entry.requestText == requestText; });
    if (found == m_entries.end())
        return false;
    m_entries.erase(found);
    return true;
}

void CPendingMeetingRequests::Clear()
{
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

std::size_t CPendingMeetingRequests::Count() const
{
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

// Scheduler

CMeetingScheduler::Links CMeetingScheduler::DefaultLinks()
{
    namespace m = meetingscheduler;
    Links links;
    links.send = [](BCommand& request) {
        const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get();
        if (!link) {
            RD_LOG(rdhelper::LogLevel::Warning, L"CMeetingScheduler: no IPC link");
            return false;
        }
        request.SetParamU32(m::kParamDeliveryMode, m::kDeliveryMaster);
        request.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
        return link->SendCommand(request, m::kMaskNetwork, {}, 0, false) != 0;
    };
    links.showError = [](const std::wstring& message, const std::wstring& caption) {
        ShowOkMessageBox(MessageBoxHandlerInstance.Get(), message, caption, 0, 0);
    };
    links.raiseChanged = [] {
        if (const auto hub = rdshared::CEventHub::GetInstance())
            hub->RaiseEvent(rdshared::EVENT_BUDDYLIST_MEETING_SCHEDULER_CHANGE,
                            std::make_shared<rdshared::CEventProperties>());
    };
    links.schedule = [](std::chrono::milliseconds delay, std::function<void()> function) {
        CMainThreadCall::PostDelayed(std::move(function), int32_t(delay.count()));
    };
    links.keyBased = [] {
        const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
        return root && (root->GetAccountFlags() & CBListRoot::kAccountFlagGroupKeys) != 0;
    };
    return links;
}

std::shared_ptr<CMeetingScheduler> CMeetingScheduler::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CMeetingScheduler::GetInstance");
    static const std::shared_ptr<CMeetingScheduler> instance = [] {
        std::shared_ptr<CMeetingScheduler> made(new CMeetingScheduler(DefaultLinks()));
        if (const std::shared_ptr<InterProcessGUI> link = InterProcessGUIInstance.Get())
            made->m_handler = ScheduledMeetingsCommandHandler::Create(link);
        return made;
    }();
    return instance;
}

std::shared_ptr<CMeetingScheduler> CMeetingScheduler::Create(Links links)
{
    return std::shared_ptr<CMeetingScheduler>(new CMeetingScheduler(std::move(links)));
}

CMeetingScheduler::CMeetingScheduler(Links links)
    : m_links(std::move(links)), m_pending(std::make_shared<CPendingMeetingRequests>(m_links.schedule))
{
}

CMeetingScheduler::~CMeetingScheduler() { m_pending->Clear(); }

void CMeetingScheduler::ListenToAccountSessions()
{
    const std::shared_ptr<CMeetingScheduler> scheduler = GetInstance();
    SetAccountSessionNotices({[scheduler](const auto& session) { scheduler->OnSignedIn(session); },
                              [scheduler] { scheduler->OnSignedOut(); }});
}

void CMeetingScheduler::SetAccountData(const std::shared_ptr<rdguibackend::Detail::AccountSessionData>& session)
{
    std::lock_guard lock(m_lock);
    m_session = session;
}

void CMeetingScheduler::Reset()
{
    m_pending->Clear();
    std::lock_guard lock(m_lock);
    m_session.reset();
    m_meetings.clear();
    m_secondMeetings.clear();
}

std::shared_ptr<rdguibackend::Detail::AccountSessionData> CMeetingScheduler::GetAccountSession() const
{
    std::lock_guard lock(m_lock);
    return m_session;
}

void CMeetingScheduler::ProcessListMeeting(const BCommand& command)
{
    const auto session = GetAccountSession();
    if (!session)
        return;
    // A key-based account cannot open its passwords without its encryption; a legacy account has
    // none and opens them with its password's key.
    const bool keyBased = m_links.keyBased && m_links.keyBased();
    if (keyBased && !session->encryption)
        return;
    if (session->encryption) {
        if (command.HasParam(kParamMeetingKey)) {
            try {
                session->encryption->SetMeetingKey(command.GetParamByteBuffer(kParamMeetingKey));
            } catch (const rdhelper::CEncryptionError& e) {
                RD_LOG(rdhelper::LogLevel::Error, rdhelper::Utf82WString(
                                  std::string("CMeetingScheduler::ProcessListMeeting: could not import meeting key: ") +
                                  e.what()));
            }
        } else {
            RD_LOG(rdhelper::LogLevel::Error, L"CMeetingScheduler::ProcessListMeeting: no meetingkey attached");
        }
    }
    m_pending->Clear();
    MeetingList first = CListMeetingParser::DeserializeMeetingList(command.GetParam(kParamFirstList));
    MeetingList second = CListMeetingParser::DeserializeMeetingList(command.GetParam(kParamSecondList));
    {
        std::lock_guard lock(m_lock);
        m_meetings = std::move(first);
        m_secondMeetings = std::move(second);
    }
    RaiseChanged();
}

void CMeetingScheduler::ProcessAddMeeting(const BCommand& command)
{
    const auto meeting = CScheduledMeeting::CreateDefault(command);
    const bool pending = m_pending->Remove(*meeting);
    if (command.GetParamU32(MeetingParams::Result).value == 0)
        AddMeeting(meeting);
    else if (pending)
        ShowError(command.GetParamInt32(MeetingParams::ErrorCode).value);
}

void CMeetingScheduler::ProcessAlterMeeting(const BCommand& command)
{
    const auto meeting = CScheduledMeeting::CreateDefault(command);
    const uint32_t flags = command.GetParamU32(MeetingParams::Flags).value;
    const bool pending = m_pending->Remove(*meeting);
    if (command.GetParamU32(MeetingParams::Result).value == 0)
        AlterMeeting(meeting, (flags & kFlagDeleted) != 0);
    else if (pending)
        ShowError(command.GetParamInt32(MeetingParams::ErrorCode).value);
}

void CMeetingScheduler::ProcessMeetingRecord(const BCommand& command)
{
    const auto meeting = CScheduledMeeting::CreateDefault(command);
    if (command.GetParamU32(MeetingParams::Result).value != 0)
        return;
    meeting->SetLocalState(CScheduledMeeting::kLocalStateAdded);
    std::lock_guard lock(m_lock);
    // The server's pushes are bounded as its lists are.
    if (m_secondMeetings.size() >= CListMeetingParser::kMaxMeetingsPerBlock) {
        RD_LOG(rdhelper::LogLevel::Error, L"CMeetingScheduler::ProcessMeetingRecord: the second list is full");
        return;
    }
    m_secondMeetings.push_back(meeting);
}

void CMeetingScheduler::AddMeeting(const std::shared_ptr<CScheduledMeeting>& meeting)
{
    meeting->SetLocalState(CScheduledMeeting::kLocalStateAdded);
    {
        std::lock_guard lock(m_lock);
        if (m_meetings.size() >= CListMeetingParser::kMaxMeetingsPerBlock) {
            RD_LOG(rdhelper::LogLevel::Error, L"CMeetingScheduler::AddMeeting: the list is full");
            return;
        }
        m_meetings.push_back(meeting);
    }
    RaiseChanged();
}

void CMeetingScheduler::AlterMeeting(const std::shared_ptr<CScheduledMeeting>& meeting, bool deleted)
{
    {
        std::lock_guard lock(m_lock);
        const auto last = std::find_if(m_meetings.rbegin(), m_meetings.rend(), [&](const auto& listed) {
            return listed->GetMeetingIdentifier() == meeting->GetMeetingIdentifier();
        });
        if (last == m_meetings.rend()) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CMeetingScheduler::AlterMeeting: meeting %1% could not be updated!") %
                              meeting->GetMeetingIdentifier().ToString());
        } else if (deleted) {
            m_meetings.erase(std::next(last).base());
        } else {
            meeting->SetLocalState(CScheduledMeeting::kLocalStateAltered);
            *last = meeting;
        }
    }
    RaiseChanged();
}

std::wstring CMeetingScheduler::ErrorTextKey(int32_t code) { return ServerErrorTextKey(code); }

void CMeetingScheduler::ShowError(int32_t code)
{
    const std::wstring key = ErrorTextKey(code);
    if (key.empty())
        return;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CMeetingScheduler: error %1%!") % code);
    if (m_links.showError)
        m_links.showError(GetLocalizedWString(key), GetLocalizedWString(L"IDS_SCHEDULEMEETING_ERROR_CAPTION"));
}

void CMeetingScheduler::RaiseChanged()
{
    if (m_links.raiseChanged)
        m_links.raiseChanged();
}

CMeetingScheduler::MeetingList CMeetingScheduler::GetMeetings() const
{
    std::lock_guard lock(m_lock);
    return m_meetings;
}

CMeetingScheduler::MeetingList CMeetingScheduler::GetSecondMeetings() const
{
    std::lock_guard lock(m_lock);
    return m_secondMeetings;
}

bool CMeetingScheduler::ScheduleMeeting(const CScheduledMeeting& meeting) { return SendRequest(kTypeAdd, meeting, 0); }

bool CMeetingScheduler::ChangeMeeting(const CScheduledMeeting& meeting) { return SendRequest(kTypeAlter, meeting, 0); }

bool CMeetingScheduler::DeleteMeeting(const CScheduledMeeting& meeting)
{
    return SendRequest(kTypeAlter, meeting, kFlagDeleted);
}

bool CMeetingScheduler::SendRequest(uint8_t type, const CScheduledMeeting& meeting, uint32_t flags)
{
    const auto session = GetAccountSession();
    if (!session || !m_links.send)
        return false;
    BCommand request(type, session->accountId, session->sessionId, session->sessionToken);
    request.SetParamU32(BCommand::ParamRequestId, BCommand::NextRequestId());
    meeting.WriteRequest(request);
    if (flags != 0)
        request.SetParamU32(MeetingParams::Flags, flags);
    // Registered first, so that an answer that comes at once finds its entry.
    m_pending->Add(meeting.GetGuid(), kRequestTimeout);
    if (m_links.send(request))
        return true;
    m_pending->Remove(meeting.GetGuid());
    return false;
}

} // namespace rdgui
