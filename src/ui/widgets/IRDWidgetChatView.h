// What the chat widget shows, as its view draws it, and the view the widget drives: the Qt chat
// view implements it, tests record it. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdgui {

struct ChatViewState {
    // Titles of the recipient pop-up and the selected entry.
    std::vector<std::wstring> recipients;
    int selected = 0;
    bool chatAllowed = true;
    // The pop-up with fewer than two entries; the send button with none.
    bool recipientsHidden = true;
    bool sendHidden = true;
    bool operator==(const ChatViewState&) const = default;
};

class IRDWidgetChatView {
public:
    virtual ~IRDWidgetChatView() = default;
    virtual void ShowState(const ChatViewState& state) = 0;
    // The header (empty: none) in the colour, then the text; partner text is shown as plain text.
    virtual void AppendMessage(const std::wstring& text, const std::wstring& header, uint32_t colour) = 0;
    virtual void FocusTextField() = 0;
};

} // namespace rdgui
