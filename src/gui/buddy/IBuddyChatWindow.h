// One open chat with contacts or session partners, as the chat processor sees it: the processor
// makes it, keeps it through the only long-lived shared pointer and calls it on the main thread.
// What it shows goes to the main window's chat view.
#pragma once

#include "gui/buddy/ChatRecipient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class IBuddyChatWindow {
public:
    virtual ~IBuddyChatWindow() = default;

    // Binds the object to the main window's chat view and installs its send call.
    virtual void AttachToWindow(uint64_t windowHandle) = 0;
    virtual void SetWeakSelf(const std::weak_ptr<IBuddyChatWindow>& self) = 0;
    virtual void SetChatID(int chatId) = 0;
    virtual int GetChatID() const = 0;
    virtual void SetStartChatOnSend(bool startChat) = 0;
    virtual bool GetStartChatOnSend() const = 0;
    virtual std::vector<ChatLogic::ChatManagerTypes::ChatRecipient> GetParticipants() const = 0;
    virtual bool IsSingleIdPartnerChat() const = 0;
    virtual bool IsOwnIdentityIdOnly() const = 0;
    virtual void SendChatMessage(const std::wstring& text) = 0;
    virtual void SetParticipants(const std::vector<ChatLogic::ChatManagerTypes::ChatRecipient>& participants) = 0;
    virtual void AddParticipant(const ChatLogic::ChatManagerTypes::ChatRecipient& participant) = 0;
    virtual void PresentWindow(bool bringToFront) = 0;
    virtual void ResetStartChat() = 0;
    virtual void RefreshWindow() = 0;
    virtual void ChatMessage(const ChatLogic::ChatManagerTypes::ChatRecipient& sender, const std::wstring& time,
                             const std::wstring& text, bool messageFlag) = 0;
    virtual void ParticipantLeft(const ChatLogic::ChatManagerTypes::ChatRecipient& participant) = 0;
    virtual void DisableSending() = 0;
    virtual void EnableSending() = 0;
    // True when the window kept the request itself; otherwise the processor reports it.
    virtual bool HandleServerResponse(int requestNumber, int result, int errorCode) = 0;
};

} // namespace rdgui
