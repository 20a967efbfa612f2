/*
 * Turns the events of one legacy chat into lines of the shared chat view, and the text typed there
 * into send commands. Received messages and successful sends meet in PrintMessage, which first
 * takes the view for this window, then adds a header if the sender changed, then prints on the
 * main thread. A send prints nothing by itself: its line appears when the result callback reports
 * success. The windows share viewOwner, which decides whose participants are shown. SetWeakSelf
 * has to run before the view is taken or a text is sent, because the callbacks reach the window
 * through that pointer.
 */
#include "gui/buddy/BuddyChatWindow.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TimeTexts.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/account/Sender.h"
#include "gui/buddy/CallbackWrapper.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/MainThreadDispatcher.h"
#include "ui/kit/RDFoundation.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <atomic>

namespace rdgui {

namespace buddychatwindow {
namespace {

constexpr const wchar_t* kSendName = L"CBuddyChatWindow::SendChatMessage";
constexpr const wchar_t* kHeaderKey = L"IDS_BUDDY_CHAT_MESSAGE_HEADER_TEMPLATE";
constexpr const wchar_t* kLeaveKey = L"IDS_BUDDY_CHAT_LEAVETEXT";
// Used when the string table has no text for a key, or one that does not take exactly the
// arguments given: a bare key or a format error must never reach the history.
constexpr const wchar_t* kHeaderFallback = L"%1% (%2%):";
constexpr const wchar_t* kLeaveFallback = L"%1% has left the chat.";

template <class... Args>
std::wstring FormatLocalized(const wchar_t* key, const wchar_t* fallback, const Args&... args)
{
    const std::wstring localized = GetLocalizedWString(key);
    // A key that comes back unchanged has no text in the string table.
    if (localized != key) {
        // Boost.Format throws both for a malformed template and for a wrong number of arguments,
        // so building, feeding and str() all stand inside the try. A header text of "%1%:" fed a
        // name and a time throws for the second argument, and the fallback is used.
        try {
            boost::wformat format(localized);
            (format % ... % args);
            return format.str();
        } catch (const boost::io::format_error&) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"BuddyChatWindow: the text of %1% does not fit its arguments") % key);
        }
    }
    // This runs outside the try, so a fallback must take exactly the arguments of its callers: two
    // for the header, one for the leave line. With "Ann" and "09:07" the header fallback gives
    // "Ann (09:07):".
    boost::wformat format(fallback);
    (format % ... % args);
    return format.str();
}

// Every chat window shows in the one chat view of the main window. The window that printed or was
// presented last owns the view: its Send and its participant list are the ones shown, so that a
// reply goes into the chat the person just read.
std::atomic<const void*> viewOwner{nullptr};

// Gives 0 when there are no settings, which ChatMessage reads as "no own ID known".
uint32_t OwnSessionId()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0;
}

std::shared_ptr<ChatLogic::ISendLegacyChatCommandsGui> MakeSender()
{
    // A sender without account data: the account's own sender would stamp the account ID into the
    // command and replace its Halvorn-ID list.
    const auto sender = std::make_shared<rdguibackend::Detail::Sender>(InterProcessGUIInstance.Get(),
                                                                       MainThreadDispatcher::GetInstance());
    return ChatLogic::SendLegacyChatCommands::Create({}, sender);
}

} // namespace
} // namespace buddychatwindow

BuddyChatWindow::BuddyChatWindow(int chatId) : BuddyChatWindow(chatId, buddychatwindow::MakeSender()) {}

BuddyChatWindow::BuddyChatWindow(int chatId, std::shared_ptr<ChatLogic::ISendLegacyChatCommandsGui> sender)
    : m_chatId(chatId)
    , m_sender(std::move(sender))
    , m_peerLog(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"BuddyChatWindow"); }))
{
}

BuddyChatWindow::~BuddyChatWindow()
{
    if (m_chatId != 0)
        ChatLogic::ChatManager::GetInstance()->RemoveChat(uint32_t(m_chatId));
    // compare_exchange_strong writes the current owner into its first argument when the comparison
    // fails, so it gets a local copy. If another window owns the view, that window's Send and
    // names stay untouched.
    const void* self = this;
    // What is typed now must stay in the input rather than go into a chat that is gone.
    if (buddychatwindow::viewOwner.compare_exchange_strong(self, nullptr) && m_chatView) {
        m_chatView->SetSendMessage({});
        m_chatView->SetParticipantNames({});
    }
    m_chatView.reset();
}

void BuddyChatWindow::AttachToWindow(uint64_t windowHandle)
{
    // A handle without a chat view leaves an earlier view in place.
    if (auto view = MainWindowChatView(windowHandle))
        m_chatView = std::move(view);
    if (!m_chatView)
        return;
    // TakeView returns early for the window that already owns the view. Clearing the owner first
    // forces the full setup, without which a newly attached view would get neither the send
    // handler nor the names.
    buddychatwindow::viewOwner = nullptr;
    TakeView();
}

// The exchange claims the view and tests for an earlier claim in one step. A repeated call by the
// owner changes nothing, so successive lines of one chat keep sharing a header. Without a view the
// exchange is not reached and the owner stays who it was.
void BuddyChatWindow::TakeView()
{
    if (!m_chatView || buddychatwindow::viewOwner.exchange(this) == this)
        return;
    // Another chat's lines came in between: the next line names its sender again.
    m_lastSender.reset();
    // Has to follow the exchange: ShowParticipants does nothing for a window that is not the
    // owner.
    ShowParticipants();
    // The handler holds a weak pointer, so the view does not keep a closed window alive. The
    // pointer is copied here; a SetWeakSelf that comes later does not reach a handler already
    // installed.
    m_chatView->SetSendMessage([weak = m_weakSelf](const std::wstring& text) {
        if (const auto window = weak.lock())
            window->SendChatMessage(text);
    });
}

void BuddyChatWindow::SetWeakSelf(const std::weak_ptr<IBuddyChatWindow>& self) { m_weakSelf = self; }

void BuddyChatWindow::SetChatID(int chatId) { m_chatId = chatId; }

int BuddyChatWindow::GetChatID() const { return m_chatId; }

void BuddyChatWindow::SetStartChatOnSend(bool startChat) { m_startChatOnSend = startChat; }

bool BuddyChatWindow::GetStartChatOnSend() const { return m_startChatOnSend; }

std::vector<BuddyChatWindow::ChatRecipient> BuddyChatWindow::GetParticipants() const { return m_participants; }

// True for exactly one participant known by Halvorn ID alone; an account ID beside it makes this
// false.
bool BuddyChatWindow::IsSingleIdPartnerChat() const
{
    return m_participants.size() == 1 && m_participants.front().halvornId != 0 &&
           m_participants.front().accountId == 0;
}

bool BuddyChatWindow::IsOwnIdentityIdOnly() const
{
    const ChatRecipient own = ChatLogic::ChatManager::GetInstance()->GetOwnRecipient(uint32_t(m_chatId));
    return own.halvornId != 0 && own.accountId == 0;
}

// The text either opens the chat, travelling inside StartChat, or goes into the chat that m_chatId
// names. Both ways share one result callback, which prints the text after a success and only logs
// a failure.
void BuddyChatWindow::SendChatMessage(const std::wstring& text)
{
    const std::weak_ptr<IBuddyChatWindow> weak = m_weakSelf;
    // Taken before the command leaves, so the printed line shows when the user sent the text and
    // not when the answer came.
    const boost::posix_time::ptime sent = boost::posix_time::microsec_clock::universal_time();
    const std::wstring callbackName = std::wstring(buddychatwindow::kSendName) + L"[sendLegacyChatCommandCb]";
    // Runs after this method has returned, hence the copies of text and time. The window is held
    // weakly and may be gone by then.
    auto handler = [callbackName, weak, text, sent](const rdchat::StandardResultCode code) {
        // HandleSendResult belongs to this class and not to the interface the weak pointer names,
        // hence the cast.
        const auto window = std::dynamic_pointer_cast<BuddyChatWindow>(weak.lock());
        // Only a success needs the window, for printing; this check has to stay ahead of the use
        // of the pointer below.
        if (code == rdchat::Success && !window) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"%1%: SendChatMessage failed, BuddyChatWindow is null") % callbackName);
            return;
        }
        if (code == rdchat::Success) {
            window->HandleSendResult(text, sent, code);
            RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%: Calling PrintMessage") % callbackName);
            return;
        }
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1%: SendChatMessage failed with %2%") % callbackName % int(code));
    };
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"%1%: Calling SendChatMessage") % buddychatwindow::kSendName);
    const std::shared_ptr<rdchat::ResultCallbackWrapper> wrapper = rdchat::ResultCallbackWrapper::Factory(
        MainThreadDispatcher::GetInstance(), std::weak_ptr<const void>(weak.lock()), std::move(handler));
    if (!m_sender)
        return;
    // The front entry is the first by display name, as the list is kept sorted.
    if (m_startChatOnSend && !m_participants.empty()) {
        const ChatRecipient& partner = m_participants.front();
        m_sender->StartChat(wrapper, {partner.accountId, partner.halvornId}, text, uint32_t(m_chatId));
        // Cleared when the command is handed over, not when its result arrives: a second text
        // typed in between goes through SendChatMessage.
        m_startChatOnSend = false;
        return;
    }
    // A window opened by an incoming message lists nobody, but its chat is known: the reply goes
    // into that chat rather than nowhere.
    if (m_startChatOnSend && m_chatId == 0)
        return;
    m_sender->SendChatMessage(wrapper, uint32_t(m_chatId), text, sent);
}

// The own identity is looked up when the result arrives, by the chat ID the window has at that
// time.
void BuddyChatWindow::HandleSendResult(const std::wstring& text, const boost::posix_time::ptime& sent, int)
{
    const ChatRecipient own = ChatLogic::ChatManager::GetInstance()->GetOwnRecipient(uint32_t(m_chatId));
    PrintMessage(own, sent, text, true);
}

void BuddyChatWindow::SetParticipants(const std::vector<ChatRecipient>& participants)
{
    // Passing the window's own list only sorts and shows it again.
    if (&participants != &m_participants)
        m_participants = participants;
    SortParticipants();
}

// A participant already listed is not added twice; IsSingleIdPartnerChat and ParticipantLeft
// decide by the size of the list.
void BuddyChatWindow::AddParticipant(const ChatRecipient& participant)
{
    if (HasParticipant(participant))
        return;
    m_participants.push_back(participant);
    SortParticipants();
}

// The argument is ignored: presenting means taking the shared view.
void BuddyChatWindow::PresentWindow(bool) { TakeView(); }

void BuddyChatWindow::ResetStartChat() { m_startChatOnSend = true; }

void BuddyChatWindow::RefreshWindow() {}

void BuddyChatWindow::ChatMessage(const ChatRecipient& sender, const std::wstring& time, const std::wstring& text,
                                     bool messageFlag)
{
    // The own session's echo is dropped; an own ID of 0 means none is known yet, and every
    // account sender has Halvorn ID 0, so nothing is filtered then.
    const uint32_t ownId = buddychatwindow::OwnSessionId();
    if (ownId != 0 && ownId == sender.halvornId)
        return;
    boost::posix_time::ptime utc;
    // A time that does not parse does not lose the message: it is printed with the current UTC
    // time, in whole seconds.
    if (!ChatLogic::ParseLegacyChatTimeText(time, utc)) {
        utc = boost::posix_time::second_clock::universal_time();
        RD_LOG_LIMITED(*m_peerLog, L"time invalid", rdhelper::LogLevel::Error,
                       boost::wformat(L"BuddyChatWindowOSX::ChatMessage. Sent UTC time invalid: %1%. Using local time") %
                           rdclientbase::HelperFuncs::LogField(time, kMaxLoggedTimeLength));
    }
    PrintMessage(sender, utc, text, messageFlag);
    // The flag has two uses: it put the date in the header above, and here it decides whether the
    // next send opens a chat or goes into the present one.
    m_startChatOnSend = messageFlag;
    PresentWindow(false);
}

void BuddyChatWindow::ParticipantLeft(const ChatRecipient& participant)
{
    // A single entry stays listed and no leave line is printed: the next send passes this entry to
    // StartChat as the partner. With three listed, the one who left is removed, two remain and the
    // line appears.
    if (m_participants.size() == 1) {
        m_startChatOnSend = true;
        return;
    }
    RemoveParticipant(participant);
    PrintParticipantLine(participant);
}

void BuddyChatWindow::DisableSending()
{
    if (const auto view = m_chatView)
        dispatch_sync_mainthread([view] { view->SetSendEnabled(false); });
}

void BuddyChatWindow::EnableSending()
{
    if (const auto view = m_chatView)
        dispatch_sync_mainthread([view] { view->SetSendEnabled(true); });
}

bool BuddyChatWindow::HandleServerResponse(int, int, int) { return false; }

void BuddyChatWindow::PrintMessage(const ChatRecipient& sender, const boost::posix_time::ptime& utc,
                                      const std::wstring& text, bool fullDate)
{
    // Has to come before the sender test, because taking the view back resets m_lastSender. If Ann
    // writes here, another chat prints, and Ann writes here again, her second line gets a header;
    // without the other chat it gets none.
    TakeView();
    std::optional<std::wstring> header;
    if (!m_lastSender || !(sender == *m_lastSender)) {
        const std::wstring when = TimeUtils::Time2String(utc, fullDate ? L"%Y-%m-%d %H:%M" : L"%H:%M", false);
        header = buddychatwindow::FormatLocalized(buddychatwindow::kHeaderKey, buddychatwindow::kHeaderFallback,
                                                  NameOf(sender), when);
    }
    Print(text, header);
    m_lastSender = sender;
}

// Leaves m_lastSender as it is, so a message after the leave line from the same sender still goes
// without a header.
void BuddyChatWindow::PrintParticipantLine(const ChatRecipient& participant)
{
    TakeView();
    Print(buddychatwindow::FormatLocalized(buddychatwindow::kLeaveKey, buddychatwindow::kLeaveFallback,
                                           NameOf(participant)),
          std::nullopt);
}

bool BuddyChatWindow::HasParticipant(const ChatRecipient& participant) const
{
    return std::any_of(m_participants.begin(), m_participants.end(),
                       [&](const ChatRecipient& listed) { return listed == participant; });
}

// Erases each equal entry, since SetParticipants takes a list as given and may bring in
// duplicates.
void BuddyChatWindow::RemoveParticipant(const ChatRecipient& participant)
{
    m_participants.erase(std::remove_if(m_participants.begin(), m_participants.end(),
                                        [&](const ChatRecipient& listed) { return listed == participant; }),
                         m_participants.end());
    SortParticipants();
}

std::wstring BuddyChatWindow::NameOf(const ChatRecipient& participant)
{
    // The name is the partner's word: it shows on one line and turns no text around.
    const std::wstring name = PartnerText(ChatLogic::ChatManagerTypes::GetDisplayName(participant, false), kMaxNameLength);
    // A name with nothing left to show is replaced by the account ID in digits, so account 1234
    // appears as "1234".
    return name.empty() ? std::to_wstring(participant.accountId) : name;
}

// The changes to the list end here, which keeps both the order and the shown names current.
void BuddyChatWindow::SortParticipants()
{
    std::sort(m_participants.begin(), m_participants.end(), ChatLogic::ChatManagerTypes::CompareByDisplayName);
    ShowParticipants();
}

void BuddyChatWindow::ShowParticipants()
{
    const auto view = m_chatView;
    // A window that does not own the view keeps its changes in m_participants; TakeView shows them
    // when its turn comes.
    if (!view || buddychatwindow::viewOwner.load() != this)
        return;
    std::vector<std::wstring> names;
    names.reserve(m_participants.size());
    for (const ChatRecipient& participant : m_participants)
        names.push_back(NameOf(participant));
    // Capturing by reference is sound only because the call is synchronous: names is a local.
    dispatch_sync_mainthread([&] { view->SetParticipantNames(names); });
}

void BuddyChatWindow::Print(const std::wstring& message, const std::optional<std::wstring>& header)
{
    const auto view = m_chatView;
    if (!view)
        return;
    // Held until the view has the line, so prints of this window from two threads come one after
    // the other. The mutex is recursive, so a print made from within another on the same thread
    // does not block itself.
    const std::lock_guard<std::recursive_mutex> guard(m_printLock);
    dispatch_sync_mainthread([&] { view->PrintMessage(message, header); });
}

} // namespace rdgui
