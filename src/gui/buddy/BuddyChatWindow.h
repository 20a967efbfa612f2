// One open legacy chat: its participants, the messages it shows in the main window's chat view and
// what the user sends from there. The chat processor makes it and calls it on the main thread; it
// draws nothing itself and sends through a legacy chat sender of its own.
#pragma once

#include "gui/buddy/IBuddyChatWindow.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boost::posix_time {
class ptime;
}
namespace ChatLogic {
class ISendLegacyChatCommandsGui;
}
namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdgui {

class IChatView;

class BuddyChatWindow : public IBuddyChatWindow {
public:
    using ChatRecipient = ChatLogic::ChatManagerTypes::ChatRecipient;
    // A sent time that does not read is logged this far: a time text is 15 characters.
    static constexpr std::size_t kMaxLoggedTimeLength = 32;
    // Names in the headers and the participant list are cut to this.
    static constexpr std::size_t kMaxNameLength = 256;

    // Sends through a sender of its own over the process's IPC link, without account data.
    explicit BuddyChatWindow(int chatId);
    // Sends through the given sender (tests).
    BuddyChatWindow(int chatId, std::shared_ptr<ChatLogic::ISendLegacyChatCommandsGui> sender);
    ~BuddyChatWindow() override;
    BuddyChatWindow(const BuddyChatWindow&) = delete;
    BuddyChatWindow& operator=(const BuddyChatWindow&) = delete;

    void AttachToWindow(uint64_t windowHandle) override;
    void SetWeakSelf(const std::weak_ptr<IBuddyChatWindow>& self) override;
    void SetChatID(int chatId) override;
    int GetChatID() const override;
    void SetStartChatOnSend(bool startChat) override;
    bool GetStartChatOnSend() const override;
    std::vector<ChatRecipient> GetParticipants() const override;
    bool IsSingleIdPartnerChat() const override;
    bool IsOwnIdentityIdOnly() const override;
    void SendChatMessage(const std::wstring& text) override;
    void SetParticipants(const std::vector<ChatRecipient>& participants) override;
    void AddParticipant(const ChatRecipient& participant) override;
    void PresentWindow(bool bringToFront) override;
    void ResetStartChat() override;
    void RefreshWindow() override;
    void ChatMessage(const ChatRecipient& sender, const std::wstring& time, const std::wstring& text,
                     bool messageFlag) override;
    void ParticipantLeft(const ChatRecipient& participant) override;
    void DisableSending() override;
    void EnableSending() override;
    bool HandleServerResponse(int requestNumber, int result, int errorCode) override;

    // Shows the text under a header naming the sender and the time, unless the sender is the
    // one of the last message; `fullDate` puts the date in the header.
    void PrintMessage(const ChatRecipient& sender, const boost::posix_time::ptime& utc, const std::wstring& text,
                      bool fullDate);
    void PrintParticipantLine(const ChatRecipient& participant);
    bool HasParticipant(const ChatRecipient& participant) const;
    void RemoveParticipant(const ChatRecipient& participant);

    // The name a header or a leave line gives the participant.
    static std::wstring NameOf(const ChatRecipient& participant);

private:
    // Makes the shared chat view this window's: its Send and its participants.
    void TakeView();
    void SortParticipants();
    void ShowParticipants();
    void HandleSendResult(const std::wstring& text, const boost::posix_time::ptime& sent, int code);
    void Print(const std::wstring& message, const std::optional<std::wstring>& header);

    std::weak_ptr<IBuddyChatWindow> m_weakSelf;
    int m_chatId;
    bool m_startChatOnSend = true;
    std::shared_ptr<IChatView> m_chatView;
    std::optional<ChatRecipient> m_lastSender;  // none: the next line gets a header
    std::vector<ChatRecipient> m_participants;
    std::shared_ptr<ChatLogic::ISendLegacyChatCommandsGui> m_sender;
    std::recursive_mutex m_printLock;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_peerLog;  // lines a partner's messages cause
};

} // namespace rdgui
