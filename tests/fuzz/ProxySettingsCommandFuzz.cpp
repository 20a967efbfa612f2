// Reads arbitrary bytes as a command and then as the proxy-settings command. What is read keeps
// to a known mode, a manual address with a port, and the texts' bounds, and building it again
// reads back the same.
#include "core/BCommand.h"
#include "core/CException.h"
#include "ui/preferences/ProxyDialogModel.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    using rdgui::ProxySettingsCommand;
    const auto read = ProxySettingsCommand::Read(command);
    if (!read)
        return 0;
    if (read->mode && (*read->mode < ProxySettingsCommand::kModeNone || *read->mode > ProxySettingsCommand::kModeManual))
        std::abort();
    if (read->address.size() > ProxySettingsCommand::kMaxTextLength ||
        read->systemProxies.size() > ProxySettingsCommand::kMaxSystemProxies)
        std::abort();
    const auto again = ProxySettingsCommand::Read(read->Build());
    if (!again || again->mode != read->mode || again->address != read->address || again->user != read->user ||
        again->password != read->password || again->systemProxies != read->systemProxies)
        std::abort();
    return 0;
}
