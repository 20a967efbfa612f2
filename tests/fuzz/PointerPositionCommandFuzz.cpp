// A participant's pointer command (type 15) from arbitrary bytes: a position comes out exactly
// when both coordinates are present as 4-byte values, and it is theirs.
#include "core/BCommand.h"
#include "gui/host/PointerPositionCommand.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdgui::PointerPositionCommand;
    if (size > 1 << 16)
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const auto position = PointerPositionCommand::Read(command);
    const auto x = command.GetParam(PointerPositionCommand::kParamX);
    const auto y = command.GetParam(PointerPositionCommand::kParamY);
    const bool both = x.length == 4 && y.length == 4;
    if (position.has_value() != both)
        std::abort();
    if (position && (uint32_t(position->x) != command.GetParamU32(PointerPositionCommand::kParamX).value ||
                     uint32_t(position->y) != command.GetParamU32(PointerPositionCommand::kParamY).value))
        std::abort();
    return 0;
}
