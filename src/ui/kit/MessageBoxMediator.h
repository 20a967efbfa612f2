// The link of a message box to the rest of the program: fills the placeholders of its text, gives
// the title of a button type, and asks the desktop process to keep a partner's remote input off a
// box's window while a box that must be answered here is open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class MessageBoxMediator {
public:
    // Stands for the next replacement, unchanged.
    static constexpr const wchar_t* kNextText = L"%s";
    // Stands for an account's display name; takes two replacements, the account ID in decimal
    // digits and a fallback name.
    static constexpr const wchar_t* kDisplayNameKeyword = L"@@CUSTOM_DISPLAY_NAME@@";
    static constexpr const wchar_t* kKeywordStart = L"@@";
    static constexpr const wchar_t* kUnknownUser = L"<unknown user>";

    // The display name of an account, else the fallback when it is not empty, else kUnknownUser.
    using DisplayName = std::function<std::wstring(uint32_t accountId, const std::wstring& fallback)>;

    // "%s" places take the replacements in order; then each "@@CUSTOM_DISPLAY_NAME@@" takes the
    // next two; then "%1%", "%2%", ... (the form of our own string table) stand for the replacement
    // of that number. Only the text's own characters are searched: an inserted replacement is never
    // read again, so a name holding "%s" or "@@" is shown as it is and takes nothing. Another
    // keyword after "@@" logs its line and leaves the text from there as it is; places without
    // replacements enough stay. Without `displayName`, the contacts list's.
    static std::wstring ReplacePlaceholders(const std::vector<std::wstring>& replacements, const std::wstring& text,
                                            const DisplayName& displayName = {});

    // The translated title of a button type; "Undefined" for a type without one.
    static std::wstring TitleForButtonType(int buttonType);

    // The remote-input command (IPC control, type 38): parameter 1 the flag, one byte (1 blocks, 0
    // unblocks); parameter 2 the window's X window ID, 4 bytes.
    static constexpr uint8_t kTypeRemoteInputBlock = 38;
    static constexpr uint8_t kParamBlock = 1;
    static constexpr uint8_t kParamWindow = 2;
    static constexpr uint32_t kDestinationDesktop = 4;
    struct RemoteInputBlock {
        uint32_t window = 0;
        bool block = false;
    };
    static rdhelper::BCommand BlockCommand(uint32_t window, bool block);
    // The block the command asks for; empty, with the reason, for a flag that is not one byte of 0
    // or 1 or a window that is not 4 bytes or is 0.
    static std::optional<RemoteInputBlock> ReadBlockCommand(const rdhelper::BCommand& command,
                                                            const char** reason = nullptr);

    // Sends the command to the desktop process over the GUI's link; a window number of 0 or below
    // (a window not on the screen) logs its line and sends nothing, and so does a missing link.
    static void BlockRemoteInput(int64_t window) { SendBlockCommand(window, true); }
    static void UnblockRemoteInput(int64_t window) { SendBlockCommand(window, false); }
    static void SendBlockCommand(int64_t window, bool block);
    // Where the command goes in place of the link, for tests; empty restores the link.
    using Sender = std::function<void(rdhelper::BCommand&)>;
    static void SetSenderForTesting(Sender sender);
};

} // namespace rdgui
