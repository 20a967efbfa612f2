// The chat in a session's side panel, as the person at a display uses it: a meeting participant's
// panel and both panels of a remote-control session lay it out alike. The panel's bar holds the
// chat's button third, after the video's and the audio conference's; the chat's frame opens at the
// foot of the panel's column, with its conversation above its recipient pop-up and its message
// field, here taken from the panel's bottom left.
#pragma once

#include "app/AccountWindowsAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace rdtest::panelchat {

constexpr int kChatButtonX = 4 + 2 * 30 + 14, kChatButtonY = 92 - 32 + 16;
constexpr int kChatX = 120, kConversationFromBottom = 150, kRecipientsFromBottom = 75, kMessageFromBottom = 47;

// The session's side panel on the display, by its title.
inline std::optional<Box> PanelOn(const std::string& display)
{
    return WindowNamed(display, rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
}

// A click at the point of the chat frame that lies `fromBottom` above the panel's bottom.
inline bool ClickIntoChat(const std::string& display, int fromBottom)
{
    const std::optional<Box> panel = PanelOn(display);
    return panel && ScreenPictureAtDisplay::Click(display, {panel->x + kChatX, panel->y + panel->height - fromBottom});
}

// The person types the text where the keyboard is and presses Return.
inline void Type(const std::string& display, const std::string& text)
{
    EXPECT_EQ(RunOnDisplay({"xdotool", "type", "--delay", "20", text}, display), 0);
    EXPECT_EQ(RunOnDisplay({"xdotool", "key", "Return"}, display), 0);
}

// The person types the text into the chat's message field and presses Return. The click comes
// first, as on a loaded machine the keyboard may reach the field after the first keys.
inline void Say(const std::string& display, const std::string& text)
{
    ASSERT_TRUE(ClickIntoChat(display, kMessageFromBottom));
    Type(display, text);
}

// The conversation as a person copies it: a click into it, Ctrl+A, Ctrl+C.
inline std::string Conversation(const std::string& display, const std::filesystem::path& scratch)
{
    if (!ClickIntoChat(display, kConversationFromBottom) ||
        RunOnDisplay({"xdotool", "key", "ctrl+a", "key", "ctrl+c"}, display) != 0)
        return {};
    return accountwindows::SelectionText(display, scratch, true);
}

inline bool ConversationShows(const std::string& display, const std::filesystem::path& scratch,
                              const std::regex& pattern, std::string& seen)
{
    return Eventually(
        [&] {
            seen = Conversation(display, scratch);
            return std::regex_search(seen, pattern);
        },
        ProgramProcess::kWaitLimit);
}

// A header naming the sender (and the recipient, when one was picked), the time of sending, and
// then the text on a line of its own. The names and the text stand for themselves: a user's name
// may hold a bracket or a dot.
inline std::regex Message(const std::string& sender, const std::string& text)
{
    const auto literal = [](const std::string& words) {
        return std::regex_replace(words, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    return std::regex(literal(sender) + " \\([0-9]{2}:[0-9]{2}\\)\n" + literal(text) + "($|\n)");
}

} // namespace rdtest::panelchat

#endif
