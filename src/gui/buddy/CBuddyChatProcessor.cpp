/*
 * Routes chat traffic to one window per chat. Contacts-list events come through a signal connected
 * in the constructor, chat records through the callback given to the receiver at registration;
 * both entry points drop an event while there is no main window, then work on the shared instance.
 * An incoming message passes the echo test, the name lookup and the bound on windows before its
 * text is shown, while OpenChat starts from the chat table and finds or makes the window from
 * there. These paths share the window list, which m_windowsLock guards. The instance must be
 * stored before it registers for chat commands, since its callback holds a weak pointer taken from
 * there.
 */
#include "gui/buddy/CBuddyChatProcessor.h"

#include "gui/buddy/BuddyChatWindow.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/SharedInstance.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IBuddyChatWindow.h"
#include "gui/buddy/IpcLegacyChatCommandHandler.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/MainThreadDispatcher.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>
#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <sstream>

namespace rdgui {

using ChatLogic::ChatManager;
using namespace ChatLogic::ChatManagerTypes;

namespace {

rdhelper::SharedInstance<CBuddyChatProcessor> processorInstance;

std::mutex factoryLock;
CBuddyChatProcessor::WindowFactory windowFactory;

std::shared_ptr<IBuddyChatWindow> MakeWindow(uint32_t chatId)
{
    // The factory is copied under the lock and called after its release. A factory may therefore
    // call SetWindowFactory without locking the mutex twice, and a replacement set meanwhile does
    // not destroy the function being run.
    CBuddyChatProcessor::WindowFactory factory;
    {
        std::lock_guard lock(factoryLock);
        factory = windowFactory;
    }
    if (factory)
        return factory(chatId);
    // The window shows in the main window's chat view, which the interface registers.
    return std::make_shared<BuddyChatWindow>(int(chatId));
}

// The receiver's records live for the call only: the handler runs on the main thread while the
// caller waits.
void RunOnMainThread(std::function<void()> call)
{
    // The wait is what lets callers capture raw record pointers and references to their locals; a
    // call that only queued the work would leave them dangling.
    CMainThreadCall::RunAndWait(std::move(call));
}

// For a line each message of a peer can cause, outside any processor; never destroyed.
rdhelper::LogRepeatLimiter& PeerLog()
{
    // The first use may come from any thread, as the language makes initialisation of a local
    // static thread-safe. Being a leaked pointer, it stays usable while other statics are torn
    // down at exit.
    static auto* const log = new rdhelper::LogRepeatLimiter([] { return std::wstring(L"CBuddyChatProcessor"); });
    return *log;
}

// Formats with the global C++ locale: 123456789 gives "123,456,789" where that locale groups by
// thousands with commas, and plain digits under the classic one. ListDisplayName compares the
// result with a computer's shown name, so both must be formatted alike for an unnamed entry to be
// recognised.
std::wstring LocaleDigits(uint32_t number)
{
    std::wostringstream text;
    text.imbue(std::locale());
    text << number;
    return text.str();
}

} // namespace

void CBuddyChatProcessor::Create()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyChatProcessor::Create");
    // Stored first, registered second: registration takes its weak pointer from processorInstance.
    // In the other order, or from the constructor, that pointer would not refer to this object and
    // its callback would drop the events.
    processorInstance.Set(std::make_shared<CBuddyChatProcessor>());
    if (const auto processor = processorInstance.Get())
        processor->RegisterForLegacyCommandHandler();
}

std::shared_ptr<CBuddyChatProcessor> CBuddyChatProcessor::GetInstance()
{
    return processorInstance.Get();
}

void CBuddyChatProcessor::Destroy()
{
    // Gives up only this reference. A handler already running holds its own shared pointer, so the
    // object lives until that handler returns.
    processorInstance.Reset();
}

void CBuddyChatProcessor::SetWindowFactory(WindowFactory factory)
{
    std::lock_guard lock(factoryLock);
    windowFactory = std::move(factory);
}

CBuddyChatProcessor::CBuddyChatProcessor()
    : m_refusedLog(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CBuddyChatProcessor"); }))
{
    // The slot captures a bare this, so it may stay connected only as long as the object lives.
    // With at_back it is placed behind the slots connected so far, which therefore see each event
    // first.
    m_buddyConnection = std::make_unique<boost::signals2::connection>(s_BuddyCommandReceived.connect(
        [this](CBuddyClientReceive::eCmd event, void* data) { BuddyCommandReceived(event, data); },
        boost::signals2::at_back));
    m_chatManager = ChatManager::GetInstance();
}

CBuddyChatProcessor::~CBuddyChatProcessor()
{
    // Destroying a signals2 connection object does not disconnect its slot; without this call the
    // signal would go on calling a lambda whose this is gone.
    m_buddyConnection->disconnect();
}

void CBuddyChatProcessor::RegisterForLegacyCommandHandler()
{
    // The receiver owned by this object keeps the callback, so a shared pointer here would be a
    // cycle and the processor would never be destroyed. The lock in the callback only tests that
    // the processor still exists; ChatCommandReceived fetches the instance itself.
    std::weak_ptr<CBuddyChatProcessor> weak = processorInstance.Get();
    auto callback = [weak](ChatLogic::eLegacyChatEvent event, const void* record) {
        if (weak.lock())
            ChatCommandReceived(int(event), record);
    };
    // Made even when there is no link, because OpenChat also uses the receiver, to mark chats as
    // shown.
    m_chatReceiver = ChatLogic::ReceiveLegacyChatCommands::Create({}, std::move(callback));
    // Without a link (tests, a process that failed to link) nothing can arrive.
    if (const auto link = InterProcessGUIInstance.Get())
        m_ipcChatHandler =
            ChatLogic::IpcLegacyChatCommandHandler::Create(m_chatReceiver, link, MainThreadDispatcher::GetInstance());
}

void CBuddyChatProcessor::BuddyCommandReceived(int event, void* data)
{
    if (!MainWindowInstance.Get())
        return;
    // Held by value here and in the lambda below, so a Destroy during the wait cannot delete the
    // processor under its handler.
    const auto processor = GetInstance();
    if (!processor) {
        RD_LOG(rdhelper::LogLevel::Error, L"CBuddyChatProcessor::BuddyCommandReceived(): Instance null");
        return;
    }
    switch (event) {
    // For these events the data pointer is not read: the windows are just refreshed and take what
    // they show from elsewhere.
    case CBuddyClientReceive::eInsertBuddy:
    case CBuddyClientReceive::eAddMachine:
    case CBuddyClientReceive::eRemoveMachine:
    case CBuddyClientReceive::eRemoveBuddy:
    case CBuddyClientReceive::eMachineState:
    case CBuddyClientReceive::eAccountProperty:
        RefreshAllWindows();
        break;
    case CBuddyClientReceive::eAccountResponse: {
        // The event code alone fixes the type behind the void pointer, so this cast holds for this
        // case only.
        const auto* response = static_cast<const rdbuddytypes::BuddyResponse*>(data);
        RunOnMainThread([processor, response] { processor->HandleBuddyResponse(response); });
        break;
    }
    default:
        break;
    }
}

void CBuddyChatProcessor::ChatCommandReceived(int event, const void* record)
{
    if (!MainWindowInstance.Get())
        return;
    const auto processor = GetInstance();
    if (!processor) {
        RD_LOG(rdhelper::LogLevel::Error, L"CBuddyChatProcessor::ChatCommandReceived: Instance null");
        return;
    }
    // Each event code stands for one record type; a case and its cast must be changed together.
    switch (event) {
    case ChatLogic::ChatMessage: {
        // The call is waited for, so it may use the caller's locals (and then needs no allocation).
        const auto& message = *static_cast<const sChatMessageParam*>(record);
        RunOnMainThread([&processor, &message] { processor->HandleReceivedMessage(message); });
        break;
    }
    case ChatLogic::ParticipantLeft: {
        const auto* leave = static_cast<const sLeaveChatParam*>(record);
        RunOnMainThread([processor, leave] { processor->HandleLeaveChat(leave); });
        break;
    }
    case ChatLogic::ChatIDChanged: {
        const auto* change = static_cast<const sChatIDChangeParam*>(record);
        RunOnMainThread([processor, change] { processor->HandleChatIDChange(change); });
        break;
    }
    default:
        break;
    }
}

// Example with own ID 500 and account 7 logged in: a sender with ID 500 and account 7 or 0 is an
// echo, one with ID 500 and account 9 is not. With nobody logged in, ID 500 is enough whatever the
// account. While the own ID is 0, nothing counts as an echo.
bool CBuddyChatProcessor::IsOwnEcho(const ChatRecipient& sender)
{
    // Our own messages come back from the server; a message under our Halvorn ID from another
    // account of this computer is a partner's. A sender known by account carries no Halvorn ID.
    if (sender.halvornId == 0)
        return false;
    const uint32_t ownHalvornId = ChatManager::GetOwnHalvornId();
    if (ownHalvornId == 0 || sender.halvornId != ownHalvornId)
        return false;
    const auto root = ListRootInstance.Get();
    const uint32_t loggedIn = root ? root->GetLoggedInAccountID() : 0;
    return sender.accountId == loggedIn || sender.accountId == 0 || loggedIn == 0;
}

// Renames the sender inside the caller's record, so the caller sees the list's name afterwards.
// The echo test comes first, so an echo neither opens a window nor triggers a list lookup.
void CBuddyChatProcessor::HandleChatMessage(sChatMessageParam* message)
{
    if (IsOwnEcho(message->sender))
        return;
    const auto mainWindow = MainWindowInstance.Get();
    if (!mainWindow)
        return;
    UpdateRecipientsDisplayName(message->sender);
    ShowMessage(*message, message->sender, *mainWindow);
}

void CBuddyChatProcessor::HandleReceivedMessage(const sChatMessageParam& message)
{
    if (IsOwnEcho(message.sender))
        return;
    const auto mainWindow = MainWindowInstance.Get();
    if (!mainWindow)
        return;
    // The receiver's record is read-only: a sender the list names otherwise is shown from a copy.
    std::wstring listName;
    if (!ListDisplayName(message.sender, listName)) {
        ShowMessage(message, message.sender, *mainWindow);
        return;
    }
    ChatRecipient sender = message.sender;
    // Only this copy carries the new name. ShowMessage takes the sender from its separate argument
    // and never from the message, whose own sender still has the old one.
    sender.displayName = std::move(listName);
    ShowMessage(message, sender, *mainWindow);
}

void CBuddyChatProcessor::ShowMessage(const sChatMessageParam& message, const ChatRecipient& sender,
                                      CMainWindow& mainWindow)
{
    // A chat that already has a window skips the bound, so a full count refuses new chats but
    // never silences an open one.
    auto window = FindChatWindow(message.chatId);
    // A message refused for want of a window shows nothing, the chat area neither.
    if (!window && !MayOpenIncomingWindow(message.chatId))
        return;
    // Done before a window is made or refreshed, so the chat area is enabled when the text
    // arrives. HandleChatMessage does not switch threads itself, hence the hop here.
    RunOnMainThread([&mainWindow] { mainWindow.EnableChat(true); });
    if (window) {
        window->SetStartChatOnSend(false);
        window->RefreshWindow();
    } else {
        window = CreateChatWindow(message.chatId, uint64_t(mainWindow.GetWindowNumber()));
        if (!window)
            return;
        // Only windows made on this path are counted; those OpenChat makes do not use up the
        // bound. The references are weak, so counting a window does not keep it alive.
        m_incomingWindows.push_back(window);
        window->SetStartChatOnSend(false);
        KeepIncomingChat(message.chatId, sender);
    }
    window->ChatMessage(sender, message.time, message.text, message.messageFlag);
}

// An ID of 0 is turned away because CreateChat takes 0 as a request for a new ID, as OpenChat uses
// it: the chat would be stored under another ID than its window has. A chat already in the table
// keeps its members untouched.
void CBuddyChatProcessor::KeepIncomingChat(uint32_t chatId, const ChatRecipient& sender)
{
    // The receiver keeps no chat when it has no own account (the full edition), and a window's
    // reply goes to the members the table has for its chat: without them it would go nowhere.
    if (chatId == 0 || m_chatManager->HasChat(chatId))
        return;
    const auto root = ListRootInstance.Get();
    const rdbuddytypes::tAccountProperties account = root ? root->GetAccountData() : rdbuddytypes::tAccountProperties{};
    // With an account logged in, the user's side is the account together with this computer's ID;
    // otherwise, or without a list, it is the ID alone.
    const ChatRecipient own =
        account.accountId != 0
            ? ChatManager::MakeAccountRecipientWithOwnId(account.accountId, account.displayName, account.accountName)
            : ChatManager::MakeOwnRecipientForId(ChatManager::GetOwnHalvornId());
    // A result of 0 means the table took no chat, so there is no entry to give an own recipient.
    if (m_chatManager->CreateChat({sender, own}, chatId) != 0)
        m_chatManager->SetOwnRecipient(chatId, own);
}

bool CBuddyChatProcessor::MayOpenIncomingWindow(uint32_t chatId)
{
    // Without an own account the receiver keeps no chat for an incoming message, so its bound on
    // chats does not reach the windows: the same bound holds here.
    std::erase_if(m_incomingWindows, [](const auto& window) { return window.expired(); });
    constexpr std::size_t kMaxWindows = ChatLogic::ReceiveLegacyChatCommands::kMaxIncomingChats;
    if (m_incomingWindows.size() < kMaxWindows)
        return true;
    RD_LOG_LIMITED(*m_refusedLog, L"too many windows", rdhelper::LogLevel::Warning,
                   boost::wformat(L"CBuddyChatProcessor::HandleChatMessage: %1% chats opened by incoming messages "
                                  L"are open, new chat %2% refused") %
                       m_incomingWindows.size() % chatId);
    return false;
}

void CBuddyChatProcessor::UpdateRecipientsDisplayName(ChatRecipient& sender)
{
    std::wstring listName;
    if (ListDisplayName(sender, listName))
        sender.displayName = std::move(listName);
}

// False means that the name the sender came with stays, and the output is then left unwritten.
// That is so when no account is logged in, when the list has no such entry, and when the entry
// shows only its default: a contact with login "user1" shown as "user1" gives false, shown as
// "Office" it gives true.
bool CBuddyChatProcessor::ListDisplayName(const ChatRecipient& sender, std::wstring& name)
{
    if (!IsAccountLoggedIn())
        return false;
    const auto root = ListRootInstance.Get();
    std::shared_ptr<CBListItem> entry;
    std::wstring base;
    // The account decides when there is one. A sender whose account is not in the list is not
    // searched for by computer ID as well.
    if (root && sender.accountId != 0) {
        if (const auto contact = root->FindContact(sender.accountId)) {
            base = contact->GetBuddyLogin();
            entry = contact;
        }
    } else if (root) {
        if (const auto computer = root->FindComputerByHalvornID(sender.halvornId, false)) {
            base = LocaleDigits(sender.halvornId);
            entry = computer;
        }
    }
    if (!entry) {
        RD_LOG_LIMITED(PeerLog(), L"getBuddy failed", rdhelper::LogLevel::Error,
                       boost::wformat(L"BuddyChatProcessor.UpdateRecipientsDisplayName: getBuddy failed (accountID=%1% "
                                      L"halvornID=%2%)") %
                           sender.accountId % sender.halvornId);
        return false;
    }
    std::wstring shown = entry->GetDisplayName();
    // An entry without any name of its own would leave the sender nameless.
    if (shown == base || shown.empty())
        return false;
    name = std::move(shown);
    return true;
}

// A leave never opens a window; for a chat without one the event has no effect.
void CBuddyChatProcessor::HandleLeaveChat(const sLeaveChatParam* leave)
{
    if (const auto window = FindChatWindow(leave->chatId))
        window->ParticipantLeft(leave->member);
}

// Nothing needs re-keying: FindChatWindow asks each window for its current ID, so from here on the
// window is found under the new one.
void CBuddyChatProcessor::HandleChatIDChange(const sChatIDChangeParam* change)
{
    if (const auto window = FindChatWindow(change->oldChatId))
        window->SetChatID(int(change->newChatId));
}

// Success of an add or change (4, 16) refreshes the windows, and success of a chat command (31) is
// passed on so that the window that sent it can claim the answer. Failures are reported for 31, 54
// and 55 only: type 16 with a non-zero errorId does nothing here.
void CBuddyChatProcessor::HandleBuddyResponse(const rdbuddytypes::BuddyResponse* response)
{
    constexpr uint8_t kRequestAddBuddy = 4;
    constexpr uint8_t kRequestChangeBuddy = 16;
    constexpr uint8_t kRequestChatRelated54 = 54;
    constexpr uint8_t kRequestChatRelated55 = 55;
    const uint8_t type = response->commandType;
    const auto report = [&] {
        // The names shift here: errorId becomes the result, where 0 is success, and messageNumber
        // becomes the error code that selects the text.
        ReportServerResponse(int(response->requestId), int(response->errorId), int(response->messageNumber),
                             response->errorText);
    };
    if (response->errorId == 0) {
        if (type == kRequestAddBuddy || type == kRequestChangeBuddy)
            RefreshAllWindows();
        else if (type == kRequestLegacyChat)
            report();
    } else if (type == kRequestLegacyChat || type == kRequestChatRelated54 || type == kRequestChatRelated55) {
        report();
    }
}

void CBuddyChatProcessor::ReportServerResponse(int requestNumber, int result, int errorCode,
                                               const std::wstring& errorText)
{
    // Windows are called with the lock held. The mutex is recursive, so a window may call back
    // into lookups such as FindChatWindow on the same thread. The first window to claim the answer
    // ends the search, and no box appears.
    std::lock_guard lock(m_windowsLock);
    for (const auto& window : m_windows)
        if (window->HandleServerResponse(requestNumber, result, errorCode))
            return;
    if (result == 0)
        return;
    if (m_errorBox && m_errorBox->IsShown())
        m_errorBox->Close();
    // A code from 0 to kServerErrorTextCount - 1 has a text of ours; -1 or kServerErrorTextCount
    // itself falls outside and shows the text the server sent.
    const std::wstring detail = errorCode >= 0 && errorCode < kServerErrorTextCount ? ServerErrorText(errorCode)
                                                                                     : errorText;
    const std::wstring message = GetLocalizedWString(L"IDS_BUDDY_CHAT_ERROR_MESSAGETOCLIENT") + detail;
    CMessageBoxImpl box(rdshared::TextKey(L"IDS_RONDELMARK_TITLE"), rdshared::TextKey(L""), {1, 0, 0, 0}, 0,
                        rdshared::IMessageBox::MessageBoxButton(1));
    // The member shares ownership of the box, so it outlives the local wrapper and the next error
    // can close it.
    m_errorBox = box.GetBox();
    if (!m_errorBox)
        return;
    // The text is already localised; as a key it would be looked up again.
    m_errorBox->SetMessage(message);
    m_errorBox->Show();
}

// Finds the chat in the table or creates it, then finds or makes its window. It returns without a
// word when there is no list, the table refuses the chat or no window can be made.
void CBuddyChatProcessor::OpenChat(const ChatRecipient& partner, uint64_t windowHandle, bool present)
{
    const auto root = ListRootInstance.Get();
    if (!root)
        return;
    const auto account = root->GetAccountData();
    const auto manager = ChatManager::GetInstance();
    const ChatRecipient own =
        rdhelper::IsOrvatineModule()
            ? ChatManager::MakeAccountRecipient(account.accountId, account.displayName, account.accountName)
            : ChatManager::MakeAccountRecipientWithOwnId(account.accountId, account.displayName, account.accountName);
    ChatRecipientSet members{partner, own};
    uint32_t chatId = manager->FindChatByRecipientsForAccount(members, account.accountId);
    // A partner given by account alone may have a chat stored with his computer's ID. For account
    // 7 whose machine has ID 500, the second search therefore uses 7 with 500. It runs only when
    // the first search found nothing.
    if (chatId == 0 && partner.accountId != 0 && partner.halvornId == 0) {
        if (const auto contact = root->FindContact(partner.accountId)) {
            if (const auto machine = contact->GetMachine(false)) {
                const ChatRecipient alternative(partner.accountId, machine->GetHalvornID(), 0, {}, {});
                chatId = manager->FindChatByRecipientsForAccount({own, alternative}, account.accountId);
            }
            // Type 2 contacts are reached by account alone, not on this computer's ID.
            constexpr uint32_t kContactTypeAccountOnly = 2;
            if (chatId == 0 && contact->GetAccountType() == kContactTypeAccountOnly) {
                // Erased before the insert: if the set held both forms of the user equal, the
                // insert would be ignored, and if it held them different, the user would be in the
                // chat twice.
                members.erase(own);
                members.insert(
                    ChatManager::MakeAccountRecipient(account.accountId, account.displayName, account.accountName));
            }
        }
    }
    std::shared_ptr<IBuddyChatWindow> window;
    if (chatId == 0) {
        chatId = manager->CreateChat(members, 0);
        // The table refused the chat (full, or too many members): no window for a chat nobody keeps.
        if (chatId == 0)
            return;
        manager->SetOwnRecipient(chatId, own);
    } else {
        // The table can know a chat that has no window, for instance after CloseChats; the window
        // is then made further down under the existing ID.
        window = FindChatWindow(chatId);
        // Only the display name is brought up to date after a rename; the rest of the stored
        // identity stays as the chat was created with it.
        auto stored = manager->GetOwnRecipient(chatId);
        if (stored.displayName != account.displayName) {
            stored.displayName = account.displayName;
            manager->SetOwnRecipient(chatId, stored);
        }
        if (window)
            window->SetStartChatOnSend(true);
    }
    if (!window) {
        window = CreateChatWindow(chatId, windowHandle);
        if (!window)
            return;
        window->AddParticipant(partner);
    }
    // The receiver is empty until RegisterForLegacyCommandHandler has run.
    if (m_chatReceiver)
        m_chatReceiver->MarkShown(chatId);
    window->PresentWindow(present);
}

// With windows 1, 2, 3 of which only 2 is ID-only, the flag leaves 2 and drops 1, then 3; without
// it they go as 3, 2, 1. They are moved out under the lock and released after it, so no other
// thread waits on the list while windows are destroyed.
void CBuddyChatProcessor::CloseChats(bool keepIdOnlyChats)
{
    std::vector<std::shared_ptr<IBuddyChatWindow>> dropped;
    {
        std::lock_guard lock(m_windowsLock);
        if (keepIdOnlyChats) {
            std::vector<std::shared_ptr<IBuddyChatWindow>> kept;
            // The moves leave empty pointers in m_windows until the assignment below; the lock
            // must cover both, or a lookup would call through a null window.
            for (auto& window : m_windows)
                (window->IsOwnIdentityIdOnly() ? kept : dropped).push_back(std::move(window));
            m_windows = std::move(kept);
        } else {
            while (!m_windows.empty()) {
                dropped.push_back(std::move(m_windows.back()));
                m_windows.pop_back();
            }
        }
    }
    // Each window goes in the order it left the list.
    for (auto& window : dropped)
        window.reset();
}

std::shared_ptr<IBuddyChatWindow> CBuddyChatProcessor::CreateChatWindow(uint32_t chatId, uint64_t windowHandle)
{
    auto window = MakeWindow(chatId);
    if (!window)
        return {};
    // This needs the shared pointer to exist, so a window's constructor cannot do it. It comes
    // before attaching and presenting, so both can rely on it.
    window->SetWeakSelf(window);
    window->AttachToWindow(windowHandle);
    window->PresentWindow(false);
    // Taken only now, so the set-up calls above run without the lock held here. Lookups find the
    // window only once it is fully set up.
    std::lock_guard lock(m_windowsLock);
    m_windows.push_back(window);
    return window;
}

std::shared_ptr<IBuddyChatWindow> CBuddyChatProcessor::FindChatWindow(uint32_t chatId) const
{
    std::lock_guard lock(m_windowsLock);
    // Windows are given their ID as an int, so 3000000000 is held as -1294967296; the cast back to
    // unsigned makes it match again.
    const auto found = std::find_if(m_windows.begin(), m_windows.end(),
                                    [&](const auto& window) { return uint32_t(window->GetChatID()) == chatId; });
    return found != m_windows.end() ? *found : nullptr;
}

void CBuddyChatProcessor::RefreshAllWindows()
{
    // RefreshWindow must not add or close windows through this class: the recursive lock would let
    // it in on this thread, and the loop's iterators would be invalidated.
    std::lock_guard lock(m_windowsLock);
    for (const auto& window : m_windows)
        window->RefreshWindow();
}

std::vector<std::shared_ptr<IBuddyChatWindow>> CBuddyChatProcessor::GetWindows() const
{
    std::lock_guard lock(m_windowsLock);
    // A copy: the caller can walk it without the lock, and the windows in it stay alive as long as
    // it does, even if CloseChats drops them.
    return m_windows;
}

} // namespace rdgui
