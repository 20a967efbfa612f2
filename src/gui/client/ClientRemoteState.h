// What the partner of a controlling session can do and how it is set, as observable values that
// the window's models follow: filled from the partner's Info commands (each value only when its
// parameter is present) and by the partner's later notices. One per client session.
#pragma once

#include "session/InfoCommandHandlerBase.h"

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class ClientRemoteState {
public:
    // Info parameters of the values.
    static constexpr uint8_t kParamAudio = 68;
    static constexpr uint8_t kParamReboot = 16;
    static constexpr uint8_t kParamSafeReboot = 17;
    static constexpr uint8_t kParamLogOff = 18;
    static constexpr uint8_t kParamWhiteboardRemoteControl = 73;
    static constexpr uint8_t kParamCtrlAltDelete = 8;
    static constexpr uint8_t kParamLockWorkstation = 44;
    static constexpr uint8_t kParamAutoLockOnSessionEnd = 65;
    static constexpr uint8_t kParamRemoteUpdate = 21;
    static constexpr uint8_t kParamAccessControl = 15;
    static constexpr uint8_t kParamAccessControl2 = 20;
    static constexpr uint8_t kParamSessionRecordingDisabled = 35;
    static constexpr uint8_t kParamWinEventUIControlEvents = 66;
    static constexpr uint8_t kParamPartnerInputState = 9;
    static constexpr uint8_t kParamChangeScreenResolution = 25;

    // Whether the partner lets this side change its screen resolution: 0 it may, any other value
    // it may not; kResolutionNotReported before the partner said.
    using CANCHANGESCREENRESOLUTION = int32_t;
    static constexpr CANCHANGESCREENRESOLUTION kResolutionNotReported = 2;

    // The values whose parameter the command carries; autoLockWorkstationSupported becomes true
    // with parameter 65. The access-control values (15, 20) and the partner's input state (9)
    // are the session's to apply, with their consequences.
    void ReadFromInfo(const rdhelper::BCommand& command);

    rdshared::ObservableValue<bool> remoteAudioSupported{false};
    rdshared::ObservableValue<bool> remoteRebootSupported{false};
    rdshared::ObservableValue<bool> remoteSafeRebootSupported{false};
    rdshared::ObservableValue<bool> remoteLogOffSupported{false};
    rdshared::ObservableValue<bool> whiteboardRemoteControlSupported{false};
    rdshared::ObservableValue<bool> ctrlAltDeleteSupported{false};
    rdshared::ObservableValue<bool> lockWorkstationSupported{false};
    rdshared::ObservableValue<bool> autoLockWorkstationSupported{false};
    rdshared::ObservableValue<bool> autoLockOnSessionEnd{false};
    rdshared::ObservableValue<bool> remoteUpdateSupported{false};
    rdshared::ObservableValue<bool> remoteControlAltDeleteDisabled{false};
    rdshared::ObservableValue<bool> remoteAccessControlSupported{true};
    rdshared::ObservableValue<bool> remoteAccessControl2Supported{true};
    rdshared::ObservableValue<bool> sessionRecordingDisabled{false};
    rdshared::ObservableValue<int32_t> remoteWinEventUIControlEvents{0};
    rdshared::ObservableValue<int32_t> remotePartnerInputState{0};
    rdshared::ObservableValue<CANCHANGESCREENRESOLUTION> canChangeScreenResolution{kResolutionNotReported};
};

} // namespace rdgui
