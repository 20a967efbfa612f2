/*
 * Maps tab types to content types and back; unknown values give kNone or 0.
 */
#include "ui/remote/ClientWindowContentViewTypes.h"

namespace rdgui {

unsigned ClientWindowContentViewTypes::ContentViewTypeForTabType(int tabType, bool isWaitingRoom)
{
    switch (tabType) {
    case 1:
        return isWaitingRoom ? kRemoteControlWaitingRoom : kRemoteControl;
    case 2:
        return kLinked;
    case 3:
        return isWaitingRoom ? kMeetingWaitingRoom : kMeeting;
    case 6:
        return isWaitingRoom ? kRemoteSupportWaitingRoom : kRemoteSupport;
    case 7:
        return kText;
    case 8:
        return kVideoCall;
    default:
        return kNone;
    }
}

int ClientWindowContentViewTypes::TabTypeForContentViewType(unsigned contentType)
{
    // Indexed by content type, so the order must match the constants. Waiting rooms share their
    // tab type, so the way back loses that distinction: 3 and 4 both give 1, and 10 is past the
    // end and gives 0.
    static constexpr int kTabTypes[] = {0, 3, 3, 1, 1, 6, 6, 2, 8, 7};
    return contentType < sizeof(kTabTypes) / sizeof(kTabTypes[0]) ? kTabTypes[contentType] : 0;
}

} // namespace rdgui
