// The main window's chat view as the chat windows use it: a history that takes lines, an input
// whose Send hands the typed text to the installed call, and whether sending is possible. The
// interface registers its view; without a main window there is none. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class IChatView {
public:
    using SendMessage = std::function<void(const std::wstring& text)>;

    virtual ~IChatView() = default;

    // Send calls it with the typed text when that is not empty, then clears the input.
    virtual void SetSendMessage(SendMessage send) = 0;
    // Appends the header (when given) and the message with a line break, and scrolls to the end.
    // Both are plain text, never markup.
    virtual void PrintMessage(const std::wstring& message, const std::optional<std::wstring>& header) = 0;
    virtual void SetSendEnabled(bool enabled) = 0;
    // The chat's participants by name, in the order shown; a view without a list ignores them.
    virtual void SetParticipantNames(const std::vector<std::wstring>& names) { (void)names; }
};

// The main window's chat view and its window handle (the main window's number); the interface
// sets them when it makes the main window and clears them when it goes.
void SetMainWindowChatView(std::shared_ptr<IChatView> view, uint64_t windowHandle);
// The view when the handle is the main window's; null otherwise.
std::shared_ptr<IChatView> MainWindowChatView(uint64_t windowHandle);
// The main window's handle; 0 without a main window.
uint64_t MainWindowHandle();

} // namespace rdgui
