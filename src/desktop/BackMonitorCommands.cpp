#include "desktop/BackMonitorCommands.h"

#include "core/BCommand.h"

namespace rdshared {

namespace {

using rdhelper::BCommand;

template <class Result>
std::optional<Result> Refuse(const char** reason, const char* why)
{
    if (reason)
        *reason = why;
    return std::nullopt;
}

bool HasParam(const BCommand& command, uint8_t id) { return command.GetParam(id).length != 0; }

} // namespace

std::optional<BackMonitorCommands::ScreenControl> BackMonitorCommands::ReadScreenControl(const BCommand& command,
                                                                                        const char** reason)
{
    using Result = ScreenControl;
    if (command.GetType() != kTypeScreenControl ||
        command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassIpcControl)
        return Refuse<Result>(reason, "it is not a screen control command");
    ScreenControl control;
    if (HasParam(command, kParamSendingState)) {
        const auto state = command.GetParamU32(kParamSendingState);
        if (!state.length || state.value < kSending || state.value > kStopped)
            return Refuse<Result>(reason, "the sending state is not 1, 2 or 3 in 4 bytes");
        control.sendingState = state.value;
    }
    static constexpr uint8_t kQualityParams[] = {kParamQualityMode,       kParamBitsPerPixel, kParamTrueColorQuality,
                                                 kParamUseHooks,          kParamUseAeroGlass, kParamRemoveWallpaper,
                                                 kParamDisableAnimations};
    bool any = false;
    for (const uint8_t id : kQualityParams)
        any = any || HasParam(command, id);
    if (any) {
        const auto mode = command.GetParamU32(kParamQualityMode);
        const auto bits = command.GetParamU32(kParamBitsPerPixel);
        const auto trueColor = command.GetParamU32(kParamTrueColorQuality);
        const auto hooks = command.GetParamU8(kParamUseHooks);
        const auto aero = command.GetParamU8(kParamUseAeroGlass);
        const auto wallpaper = command.GetParamU8(kParamRemoveWallpaper);
        const auto animations = command.GetParamU8(kParamDisableAnimations);
        if (!mode.length || !bits.length || !trueColor.length || !hooks.length || !aero.length || !wallpaper.length ||
            !animations.length)
            return Refuse<Result>(reason, "the quality record is not whole");
        if (mode.value > uint32_t(kMaxQualityMode) || trueColor.value > kMaxTrueColorQuality)
            return Refuse<Result>(reason, "the quality mode or the true-colour quality is out of range");
        TQualitySettingsStruct quality;
        quality.QualityMode = int32_t(mode.value);
        quality.BppSelected = bits.value;
        quality.TrueColorQuality = trueColor.value;
        quality.UseHooks = hooks.value != 0;
        quality.UseAeroGlass = aero.value != 0;
        quality.RemoveWallpaper = wallpaper.value != 0;
        quality.disableGuiAnimations = animations.value != 0;
        control.quality = quality;
    }
    if (!control.sendingState && !control.quality)
        return Refuse<Result>(reason, "it holds neither a sending state nor a quality record");
    return control;
}

std::optional<BackMonitorCommands::ImageSize> BackMonitorCommands::ReadImageSize(const BCommand& command,
                                                                                const char** reason)
{
    using Result = ImageSize;
    if (command.GetType() != kTypeImageSize ||
        command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl)
        return Refuse<Result>(reason, "it is not an image size command");
    const auto session = command.GetParamU32(kParamPreviewSession);
    const auto scaled = command.GetParamU8(kParamImageScaled);
    if (!session.length || !scaled.length)
        return Refuse<Result>(reason, "the session or the scaling flag is missing or misshapen");
    if (scaled.value == 0)
        return ImageSize{0, 0, session.value};
    const auto width = command.GetParamU32(kParamPreviewWidth);
    const auto height = command.GetParamU32(kParamPreviewHeight);
    if (!width.length || !height.length)
        return Refuse<Result>(reason, "the width or the height is missing or misshapen");
    if (width.value == 0 || height.value == 0 || width.value > kMaxPreviewEdge || height.value > kMaxPreviewEdge)
        return Refuse<Result>(reason, "the size is empty or larger than any side panel");
    return ImageSize{width.value, height.value, session.value};
}

} // namespace rdshared
