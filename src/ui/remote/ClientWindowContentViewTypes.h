// The content view a tab of the remote-control window calls for, by tab type and whether the tab
// shows its waiting room, and back.
#pragma once

namespace rdgui {

struct ClientWindowContentViewTypes {
    static constexpr unsigned kNone = 0;
    static constexpr unsigned kMeeting = 1;
    static constexpr unsigned kMeetingWaitingRoom = 2;
    static constexpr unsigned kRemoteControl = 3;
    static constexpr unsigned kRemoteControlWaitingRoom = 4;
    static constexpr unsigned kRemoteSupport = 5;
    static constexpr unsigned kRemoteSupportWaitingRoom = 6;
    static constexpr unsigned kLinked = 7;
    static constexpr unsigned kVideoCall = 8;
    static constexpr unsigned kText = 9;

    static unsigned ContentViewTypeForTabType(int tabType, bool isWaitingRoom);
    static int TabTypeForContentViewType(unsigned contentType);
};

} // namespace rdgui
