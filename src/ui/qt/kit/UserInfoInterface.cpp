#include "ui/qt/kit/UserInfoInterface.h"

#include "session/CCurrentUserInfo.h"
#include "ui/qt/kit/QtStringConversion.h"

namespace rdgui {

QString UserInfoInterface::firstDefaultMeetingName() const
{
    return stringWithWString(rdshared::GetFirstDefaultMeetingName());
}

QString UserInfoInterface::secondDefaultMeetingName() const
{
    return stringWithWString(rdshared::GetSecondDefaultMeetingName());
}

QString UserInfoInterface::firstDefaultRemoteControlName() const
{
    return stringWithWString(rdshared::GetFirstDefaultRemoteControlName());
}

} // namespace rdgui
