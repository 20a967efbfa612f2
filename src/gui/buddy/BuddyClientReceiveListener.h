// The interface's listener for what the buddy-command receiver reports. Until the contacts list is
// built it listens to nothing and only logs its creation.
#pragma once

namespace rdgui {

class BuddyClientReceiveListener {
public:
    BuddyClientReceiveListener();
};

} // namespace rdgui
