// The receiver of buddy commands. Until the contacts list is built it has no timer and receives
// nothing; making its timer only logs.
#pragma once

namespace rdgui {

class CBuddyClientReceive {
public:
    // Makes the process-wide timer of the receiver when there is none yet.
    static void CreateTimer();
};

} // namespace rdgui
