// The process's hub of the chat with contacts and session partners: it owns the open chat
// windows, routes the chat receiver's events and the contacts list's events to them, opens chats
// on request, keeps senders' names in step with the list and shows the account server's chat
// errors in one message box at a time. Start-up makes the one instance, shut-down drops it.
#pragma once

#include "gui/buddy/ChatRecipient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost::signals2 {
class connection;
}
namespace rdhelper {
class LogRepeatLimiter;
}
namespace rdbuddytypes {
struct BuddyResponse;
}
namespace rdshared {
class IMessageBox;
}
namespace ChatLogic {
class ChatManager;
class IpcLegacyChatCommandHandler;
class ReceiveLegacyChatCommands;
namespace ChatManagerTypes {
struct sChatMessageParam;
struct sLeaveChatParam;
struct sChatIDChangeParam;
} // namespace ChatManagerTypes
} // namespace ChatLogic

namespace rdgui {

class CMainWindow;
class IBuddyChatWindow;

class CBuddyChatProcessor {
public:
    using ChatRecipient = ChatLogic::ChatManagerTypes::ChatRecipient;
    // Makes the window object of a chat; tests give a fake.
    using WindowFactory = std::function<std::shared_ptr<IBuddyChatWindow>(uint32_t chatId)>;

    // The request type of the legacy chat command and the others whose answers concern the chat.
    static constexpr uint8_t kRequestLegacyChat = 31;

    // Makes the instance (dropping an earlier one) and registers it for the chat commands.
    static void Create();
    // Empty when there is none.
    static std::shared_ptr<CBuddyChatProcessor> GetInstance();
    static void Destroy();
    // The receiver's callback: works on the instance, not on an object of its own.
    static void ChatCommandReceived(int event, const void* record);

    // Empty restores the default, the window in the main window's chat view.
    static void SetWindowFactory(WindowFactory factory);

    CBuddyChatProcessor();
    ~CBuddyChatProcessor();
    CBuddyChatProcessor(const CBuddyChatProcessor&) = delete;
    CBuddyChatProcessor& operator=(const CBuddyChatProcessor&) = delete;

    void RegisterForLegacyCommandHandler();
    void BuddyCommandReceived(int event, void* data);

    void OpenChat(const ChatRecipient& partner, uint64_t windowHandle, bool present);
    // With the flag, the windows whose own identity is the ID alone stay.
    void CloseChats(bool keepIdOnlyChats);
    std::shared_ptr<IBuddyChatWindow> CreateChatWindow(uint32_t chatId, uint64_t windowHandle);
    // The oldest window of the chat; empty when none.
    std::shared_ptr<IBuddyChatWindow> FindChatWindow(uint32_t chatId) const;
    void RefreshAllWindows();

    void HandleChatMessage(ChatLogic::ChatManagerTypes::sChatMessageParam* message);
    void HandleLeaveChat(const ChatLogic::ChatManagerTypes::sLeaveChatParam* leave);
    void HandleChatIDChange(const ChatLogic::ChatManagerTypes::sChatIDChangeParam* change);
    void HandleBuddyResponse(const rdbuddytypes::BuddyResponse* response);
    void ReportServerResponse(int requestNumber, int result, int errorCode, const std::wstring& errorText);

    // Takes the list's name for the sender when the user gave the entry one of his own.
    static void UpdateRecipientsDisplayName(ChatRecipient& sender);

    // The windows in the order they were made.
    std::vector<std::shared_ptr<IBuddyChatWindow>> GetWindows() const;

private:
    // A message of this user's that the server sent back.
    static bool IsOwnEcho(const ChatRecipient& sender);
    // The list's name for the sender when the user gave the entry one of his own.
    static bool ListDisplayName(const ChatRecipient& sender, std::wstring& name);
    // HandleChatMessage for the receiver's read-only record.
    void HandleReceivedMessage(const ChatLogic::ChatManagerTypes::sChatMessageParam& message);
    // The message in its chat's window (made when there is none) under the given sender.
    void ShowMessage(const ChatLogic::ChatManagerTypes::sChatMessageParam& message, const ChatRecipient& sender,
                     CMainWindow& mainWindow);
    // Whether an incoming message may open one more window; a refusal is logged.
    bool MayOpenIncomingWindow(uint32_t chatId);
    // Records the chat of a window made for an incoming message when the table has none.
    void KeepIncomingChat(uint32_t chatId, const ChatRecipient& sender);

    std::unique_ptr<boost::signals2::connection> m_buddyConnection;
    std::vector<std::shared_ptr<IBuddyChatWindow>> m_windows;
    mutable std::recursive_mutex m_windowsLock;
    std::shared_ptr<rdshared::IMessageBox> m_errorBox;
    std::shared_ptr<ChatLogic::ChatManager> m_chatManager;
    std::shared_ptr<ChatLogic::IpcLegacyChatCommandHandler> m_ipcChatHandler;
    std::shared_ptr<ChatLogic::ReceiveLegacyChatCommands> m_chatReceiver;
    std::vector<std::weak_ptr<IBuddyChatWindow>> m_incomingWindows;  // made for incoming messages
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_refusedLog;
};

} // namespace rdgui
