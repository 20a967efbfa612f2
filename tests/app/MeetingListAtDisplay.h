// The meeting list window as the person at a program's display uses it, with xdotool: opened from
// the main window's menu, a meeting scheduled, the first row selected, copied, invited to and
// started.
#pragma once

#include "app/AccountWindowsAtDisplay.h"
#include "app/RecordedMailLinks.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rdtest::meetinglist {

using namespace rdtest::accountwindows;

// The person opens My Meetings… from the main window's menu: the application menu's eighth entry
// that works.
inline void OpenMeetingList(const std::string& display)
{
    const std::string main = std::string("^") + rdgui::QtMainWindowView::kTitle + "$";
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", main, "windowfocus", "--sync", "%1"},
                  {"search", "--onlyvisible", "--name", main, "mousemove", "--window", "%1", "--sync", "40", "20",
                   "click", "3", "mousemove", "790", "590"}});
    for (const char* key : {"Down", "Down", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"})
        Run(display, {{"sleep", "0.3", "key", key}});
    ASSERT_TRUE(WindowShown(display, Localized("IDS_MEETINGLIST_TITLE")));
}

// A click on the list's first row selects it and gives the list the keyboard.
inline void ClickFirstRow(const std::string& display)
{
    const std::string title = "^" + Localized("IDS_MEETINGLIST_TITLE") + "$";
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync", "%1"},
                  {"search", "--onlyvisible", "--name", title, "mousemove", "--window", "%1", "--sync", "200", "38",
                   "click", "1"}});
}

// What Ctrl+C in the list window copies: the selected meeting's line.
inline std::string CopiedRow(const std::string& display, const fs::path& scratch)
{
    Focus(display, Localized("IDS_MEETINGLIST_TITLE"));
    Run(display, {{"sleep", "0.2", "key", "ctrl+c"}});
    std::string text = SelectionText(display, scratch, true);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Ctrl+N in the list: the topic, the password and the start typed over the whole start field (the
// end keeps the default half hour), Return. `start` as "2030-06-02 10:00".
inline void ScheduleMeeting(const std::string& display, const std::string& topic, const std::string& password,
                            const std::string& start)
{
    const std::string scheduleTitle = Localized("IDS_MEETINGLIST_SCHEDULE_TITLE");
    Focus(display, Localized("IDS_MEETINGLIST_TITLE"));
    Run(display, {{"key", "ctrl+n"}});
    ASSERT_TRUE(WindowShown(display, scheduleTitle));
    Focus(display, scheduleTitle);
    Run(display, {{"sleep", "0.3", "key", "ctrl+a"}, {"type", "--delay", "20", topic}, {"key", "Tab"},
                  {"type", "--delay", "20", password}, {"key", "Tab"}, {"key", "ctrl+a"},
                  {"type", "--delay", "40", start}, {"key", "Return"}});
    ASSERT_TRUE(WindowGone(display, scheduleTitle));
}

// The person selects the first row, presses the list's fourth button, Invite, and in the dialog
// types the recipient into its first field and presses Return (Send). The link that reached the
// mail program.
inline std::string InviteFromFirstRow(const std::string& display, const rdtest::RecordedMailLinks& mail, const std::string& to)
{
    ClickFirstRow(display);
    Run(display, {{"sleep", "0.3", "key", "Tab"}, {"key", "Tab"}, {"key", "Tab"}, {"key", "Tab"}, {"key", "space"}});
    const std::string caption = Localized("IDS_MAILTO_CAPTION_PARTICIPANT");
    if (!WindowShown(display, caption))
        return "<no invite dialog>";
    const std::string title = "^" + caption + "$";
    Run(display, {{"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync", "%1"},
                  {"search", "--onlyvisible", "--name", title, "mousemove", "--window", "%1", "--sync", "120", "22",
                   "click", "1"},
                  {"sleep", "0.3", "type", "--delay", "40", to},
                  {"sleep", "0.3", "key", "Return"}});
    const std::vector<std::string> links = mail.WaitForLinks();
    return links.size() == 1 ? links[0] : "<" + std::to_string(links.size()) + " links>";
}

// Start: the list's first row, then the third button after the list.
inline void StartFromFirstRow(const std::string& display)
{
    ClickFirstRow(display);
    Run(display, {{"sleep", "0.3", "key", "Tab"}, {"key", "Tab"}, {"key", "Tab"}, {"key", "space"}});
}

} // namespace rdtest::meetinglist
