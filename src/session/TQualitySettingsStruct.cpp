#include "session/TQualitySettingsStruct.h"

#include "core/BCommand.h"

namespace rdshared {

using rdhelper::BCommand;

namespace {

template <typename Field>
void ReadU32IfPresent(const BCommand& command, uint8_t id, Field& field)
{
    const auto read = command.GetParamU32(id);
    if (read.length != 0)
        field = static_cast<Field>(read.value);
}

void ReadBoolIfPresent(const BCommand& command, uint8_t id, bool& field)
{
    const auto read = command.GetParamBool(id);
    if (read.length != 0)
        field = read.value;
}

} // namespace

void TQualitySettingsStruct::ReadFromDisplayParams(const BCommand& command)
{
    ReadU32IfPresent(command, 16, QualityMode);
    BppSelected = command.GetParamU32(2).value;
    TrueColorQuality = command.GetParamU32(6).value;
    ReadBoolIfPresent(command, 17, RemoveWallpaper);
    ReadBoolIfPresent(command, 18, UseHooks);
    ReadBoolIfPresent(command, 19, UseAeroGlass);
    // The display parameters say whether animations stay on.
    const auto animations = command.GetParamBool(21);
    if (animations.length != 0)
        disableGuiAnimations = !animations.value;
    ReadBoolIfPresent(command, 22, UseVideoCodec);
}

void TQualitySettingsStruct::ReadFromInfo(const BCommand& command)
{
    ReadU32IfPresent(command, 10, QualityMode);
    ReadU32IfPresent(command, 2, BppSelected);
    ReadU32IfPresent(command, 4, TrueColorQuality);
    ReadBoolIfPresent(command, 3, RemoveWallpaper);
    ReadBoolIfPresent(command, 11, UseHooks);
    ReadBoolIfPresent(command, 12, UseAeroGlass);
    ReadBoolIfPresent(command, 49, disableGuiAnimations);
    ReadBoolIfPresent(command, 67, UseVideoCodec);
}

void TQualitySettingsStruct::WriteToInfo(BCommand& command) const
{
    command.SetParamU32(10, static_cast<uint32_t>(QualityMode));
    command.SetParamU32(2, BppSelected);
    command.SetParamU32(4, TrueColorQuality);
    command.SetParamBool(11, UseHooks);
    command.SetParamBool(12, UseAeroGlass);
    command.SetParamBool(3, RemoveWallpaper);
    command.SetParamBool(49, disableGuiAnimations);
    command.SetParamBool(67, UseVideoCodec);
}

} // namespace rdshared
