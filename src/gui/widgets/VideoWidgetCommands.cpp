/*
 * Builds and recognises the small messages about partner video, with a check that mirrors the
 * builder field by field.
 */
#include "gui/widgets/VideoWidgetCommands.h"

namespace rdgui::videocommands {

rdhelper::BCommand MakeVideoStoppedNotice()
{
    rdhelper::BCommand notice(kTypeVideoStopped, rdhelper::StreamSelector{kVideoStream});
    notice.SetParamU8(kParamStopped, kStoppedValue);
    return notice;
}

bool IsVideoStoppedNotice(const rdhelper::BCommand& command)
{
    if (command.GetType() != kTypeVideoStopped)
        return false;
    const auto stream = command.GetParamU32(rdhelper::BCommand::ParamStreamSelector);
    const auto stopped = command.GetParamU8(kParamStopped);
    // Lengths count as well as values: a matching number in a parameter of another size is
    // refused.
    return stream.length == 4 && stream.value == kVideoStream && stopped.length == 1 && stopped.value == kStoppedValue;
}

// Never yields false: code 65 with value 0 gives an empty result.
std::optional<bool> ReadVideoStartedControl(uint32_t code, uint64_t value)
{
    if (code != kControlVideoStarted || value != 1)
        return std::nullopt;
    return true;
}

} // namespace rdgui::videocommands
