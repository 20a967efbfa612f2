#include "session/TQualitySettingsStruct.h"

#include "core/BCommand.h"

using rdhelper::BCommand;

namespace {

void ReadU32IfPresent(const BCommand& command, uint8_t id, int32_t& field)
{
    const auto read = command.GetParamU32(id);
    if (read.length != 0)
        field = static_cast<int32_t>(read.value);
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
    ReadU32IfPresent(command, 16, qualityMode);
    colorDepth = static_cast<int32_t>(command.GetParamU32(2).value);
    quality = static_cast<int32_t>(command.GetParamU32(6).value);
    ReadBoolIfPresent(command, 17, flag0);
    ReadBoolIfPresent(command, 18, useHooks);
    ReadBoolIfPresent(command, 19, useAero);
    // The display parameters say whether animations stay on.
    const auto animations = command.GetParamBool(21);
    if (animations.length != 0)
        disableGUIAnimations = !animations.value;
    ReadBoolIfPresent(command, 22, useVideoCodec);
}

void TQualitySettingsStruct::ReadFromInfo(const BCommand& command)
{
    ReadU32IfPresent(command, 10, qualityMode);
    ReadU32IfPresent(command, 2, colorDepth);
    ReadU32IfPresent(command, 4, quality);
    ReadBoolIfPresent(command, 3, flag0);
    ReadBoolIfPresent(command, 11, useHooks);
    ReadBoolIfPresent(command, 12, useAero);
    ReadBoolIfPresent(command, 49, disableGUIAnimations);
    ReadBoolIfPresent(command, 67, useVideoCodec);
}

void TQualitySettingsStruct::WriteToInfo(BCommand& command) const
{
    command.SetParamU32(10, static_cast<uint32_t>(qualityMode));
    command.SetParamU32(2, static_cast<uint32_t>(colorDepth));
    command.SetParamU32(4, static_cast<uint32_t>(quality));
    command.SetParamBool(11, useHooks);
    command.SetParamBool(12, useAero);
    command.SetParamBool(3, flag0);
    command.SetParamBool(49, disableGUIAnimations);
    command.SetParamBool(67, useVideoCodec);
}
