// The command line of rondelmarkd, as its unit starts it: "-Module <word>", the edition's module
// word, which may also be left out (the quick-support edition). Anything else is refused before the process listens anywhere.
#pragma once

#include <string>

namespace rdapp {

struct ServiceCommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Refuse;
    // "OV", "PQ", "Host" or "Full"; empty when not given.
    std::string module;
    // Why the start was refused (Refuse), one line for stderr.
    std::string problem;
};

ServiceCommandLine ParseServiceCommandLine(int argc, const char* const* argv);

// The text of --help, with the folders of this machine (or, not as root, of this user) filled in.
std::string ServiceUsageText();

} // namespace rdapp
