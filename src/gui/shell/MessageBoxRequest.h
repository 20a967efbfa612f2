// What a described message box (control type 4) shows, read from the request: the keys of the
// title, the message and the buttons translated, a parameter that is absent or of the wrong size
// taken as not given. The box handler applies it to a box and reads where the answer goes and a
// close request itself; a request whose texts or list do not read as such is refused as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

struct MessageBoxRequest {
    // The server message that takes the box's place (1 to 44).
    static constexpr uint8_t kParamServerMessageId = 17;

    bool modal = false;
    uint32_t id = 0;

    std::wstring title;
    std::wstring message;
    std::optional<std::vector<std::wstring>> replacements;
    // Default, alternate, other, miscellaneous; the default one is always there.
    std::array<std::optional<std::wstring>, 4> buttons;
    uint32_t timerSeconds = 0;
    uint32_t timerButton = 0;
    std::optional<uint32_t> focusButton;
    std::optional<uint32_t> cancelButton;
    std::optional<uint32_t> icon;
    std::optional<uint32_t> accountId;
    std::optional<std::string> imageURL;
    std::optional<std::wstring> suppressionKey;
    std::optional<std::wstring> suppressionTitle;
    bool suppressionState = false;
    std::optional<bool> blockedForRemoteInput;

    // Nothing, with the reason in `whyNot`, when a text or the replacement list is malformed.
    static std::optional<MessageBoxRequest> Read(const rdhelper::BCommand& request, std::wstring& whyNot);

    // Sets everything but the identifier, the origin and the suppression key, which the caller
    // checks first.
    void ApplyTo(rdshared::IMessageBox& box) const;
};

} // namespace rdgui
