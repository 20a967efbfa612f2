// The process's chat processor. Until chat is built it holds no chats; its operations log that
// they were called.
#pragma once

#include <memory>

namespace rdgui {

class CBuddyChatProcessor {
public:
    // Makes the process's processor when there is none yet and starts it.
    static void CreateInstance();
    // Empty until CreateInstance.
    static std::shared_ptr<CBuddyChatProcessor> GetInstance();

private:
    CBuddyChatProcessor() = default;
};

} // namespace rdgui
