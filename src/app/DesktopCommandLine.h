// The command line of rondelmark-desktop, as the network side starts it: "-IPCport <port>
// -Module <word>", the loopback port of the network side's IPC server and the edition's module
// word. Anything else is refused before the process links anywhere.
#pragma once

#include <cstdint>
#include <string>

namespace rdapp {

struct DesktopCommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Refuse;
    uint16_t ipcPort = 0;
    // "OV", "PQ", "Host" or "Full".
    std::string module;
    // Why the start was refused (Refuse), one line for stderr.
    std::string problem;
};

DesktopCommandLine ParseDesktopCommandLine(int argc, const char* const* argv);

std::string DesktopUsageText();

} // namespace rdapp
