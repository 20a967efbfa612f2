// The interface's door to the chat processor: the quick-support main window opens the chat with
// its module's partner account in its own chat panel and closes the chats again through it.
// Main thread only.
#pragma once

namespace rdgui {

class BuddyChatProcessorInterface {
public:
    static BuddyChatProcessorInterface& sharedInstance();

    // The partner is the account of the user default "CM_PartnerAccountID" (0 when missing).
    void startCustomModuleChatWithWindowNumber(int windowNumber);
    // With the flag, the chats held under this computer's ID alone stay open.
    void closeAllChats(bool keepIdOnlyChats);

private:
    BuddyChatProcessorInterface() = default;
};

} // namespace rdgui
