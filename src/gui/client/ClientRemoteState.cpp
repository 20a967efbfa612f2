#include "gui/client/ClientRemoteState.h"

#include "core/BCommand.h"

namespace rdgui {

namespace {

void TakeBool(const rdhelper::BCommand& command, uint8_t id, rdshared::ObservableValue<bool>& value)
{
    if (const auto read = command.GetParamBool(id); read.length != 0)
        value.Set(read.value);
}

void TakeInt(const rdhelper::BCommand& command, uint8_t id, rdshared::ObservableValue<int32_t>& value)
{
    if (const auto read = command.GetParamInt32(id); read.length != 0)
        value.Set(read.value);
}

} // namespace

void ClientRemoteState::ReadFromInfo(const rdhelper::BCommand& command)
{
    TakeBool(command, kParamAudio, remoteAudioSupported);
    TakeBool(command, kParamReboot, remoteRebootSupported);
    TakeBool(command, kParamSafeReboot, remoteSafeRebootSupported);
    TakeBool(command, kParamLogOff, remoteLogOffSupported);
    TakeBool(command, kParamWhiteboardRemoteControl, whiteboardRemoteControlSupported);
    TakeBool(command, kParamCtrlAltDelete, ctrlAltDeleteSupported);
    TakeBool(command, kParamLockWorkstation, lockWorkstationSupported);
    if (command.HasParam(kParamAutoLockOnSessionEnd)) {
        autoLockWorkstationSupported.Set(true);
        TakeBool(command, kParamAutoLockOnSessionEnd, autoLockOnSessionEnd);
    }
    TakeBool(command, kParamRemoteUpdate, remoteUpdateSupported);
    TakeBool(command, kParamSessionRecordingDisabled, sessionRecordingDisabled);
    TakeInt(command, kParamWinEventUIControlEvents, remoteWinEventUIControlEvents);
    TakeInt(command, kParamChangeScreenResolution, canChangeScreenResolution);
}

} // namespace rdgui
