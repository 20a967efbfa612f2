// The interface's way to the local user's default names (meeting name, stored meeting name,
// remote-control name), as the session code chooses them from the settings.
#pragma once

#include "platform/RDSingleton.h"

#include <QString>

namespace rdgui {

class UserInfoInterface : public rdplatform::RDSingleton<UserInfoInterface> {
public:
    QString firstDefaultMeetingName() const;
    QString secondDefaultMeetingName() const;
    QString firstDefaultRemoteControlName() const;

private:
    friend class rdplatform::RDSingleton<UserInfoInterface>;
    UserInfoInterface() = default;
};

} // namespace rdgui
