#include "session/MeetingAccessControl.h"

MeetingAccessControl::MeetingAccessControl(uint8_t accessType) : type(accessType)
{
    switch (accessType) {
    case MeetingFullAccess:
        values = {0, 0, 0, 0, 0, 0, 0, 0};
        break;
    case MeetingHostAndJoin:
        values = {0, 0, 1, 1, 1, 1, 1, 0};
        break;
    default:
        values = {1, 1, 1, 1, 1, 1, 1, 1};
        break;
    }
}
