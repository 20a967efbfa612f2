/*
 * Reads the settings afresh on each call and turns them into a yes or no for a connection mode.
 * The overload with a mode builds on the one without, and missing user settings refuse every mode
 * except the session player.
 */
#include "session/AccessControlHelpers.h"

#include "session/CConnectParam.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace AccessControlHelpers {

namespace keys = rdshared::UserSettingsKeys;
using rdclientbase::RCAccessControl;
using rdshared::CConnectParam;

bool IsConnectionModeAllowed()
{
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(keys::AccessControl_AC_AllowOutgoingConnections);
}

bool IsConnectionModeAllowed(uint32_t connectionMode)
{
    switch (connectionMode) {
    case CConnectParam::ModeRemoteControl:
        return IsConnectionModeAllowed();
    case CConnectParam::ModeFileTransfer:
        // The access-control settings are loaded only once outgoing connections are found to be
        // allowed.
        return IsConnectionModeAllowed() &&
               rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Client).getFileTransfer() !=
                   RCAccessControl::Denied;
    case CConnectParam::ModeSessionPlayer:
        return true;
    // Independent of the outgoing-connections setting: with that switched off, a meeting can still
    // be allowed.
    case CConnectParam::ModeMeeting: {
        const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
        return settings && settings->GetInt(keys::AccessControl_Meeting_AC_Custom_HostAMeetingAccess) == 0;
    }
    default:
        return false;
    }
}

} // namespace AccessControlHelpers
