// The row menu of a session-list entry: which items show and carry a tick when the menu opens, and
// what each item's tag (1 to 15) does to the entry. The interface's row builds its menu from it.
#pragma once

#include <cstdint>
#include <string>

namespace rdgui {

class ISessionListParticipantEntry;

struct SessionListEntryMenu {
    enum Tag : uint32_t {
        kChat = 1,
        kRename = 2,
        kAddContact = 3,
        kNominateOrganizer = 4,
        kNominatePresenter = 5,
        kChangeDirection = 6,
        kAllowControl = 7,
        kAllowPoint = 8,
        kAllowDraw = 9,
        kAllowAudio = 10,
        kAllowVideo = 11,
        kAllowChat = 12,
        kAllowFiles = 13,
        kConnectionInfo = 14,
        kClose = 15,
    };
    static constexpr uint32_t kFirstTag = kChat;
    static constexpr uint32_t kLastTag = kClose;

    // Per tag, index by tag; entry 0 unused.
    bool hidden[kLastTag + 1] = {};
    bool ticked[kLastTag + 1] = {};
    std::wstring closeTitleKey;

    // The menu as it opens for the entry in a session of the connection mode.
    static SessionListEntryMenu Open(const ISessionListParticipantEntry& entry, uint32_t connectionMode);
    // Carries out the item; renaming is the row's own and returns true for the row to start it.
    static bool Select(ISessionListParticipantEntry& entry, uint32_t tag, bool ticked);
};

} // namespace rdgui
