// Reads the command that asks the desktop process to keep a partner's input off a message box's
// window from any wire form: what it accepts has a window that is not 0, and the command built
// from what was read reads back the same; nothing may crash.
#include "core/BCommand.h"
#include "ui/kit/MessageBoxMediator.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    using rdgui::MessageBoxMediator;
    rdhelper::BCommand command;
    if (size > 1 << 16 || command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    const char* reason = nullptr;
    const auto read = MessageBoxMediator::ReadBlockCommand(command, &reason);
    if (!read) {
        if (!reason)
            std::abort();
        return 0;
    }
    if (read->window == 0)
        std::abort();
    const auto again = MessageBoxMediator::ReadBlockCommand(MessageBoxMediator::BlockCommand(read->window, read->block));
    if (!again || again->window != read->window || again->block != read->block)
        std::abort();
    return 0;
}
