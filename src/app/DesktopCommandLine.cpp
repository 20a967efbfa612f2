#include "app/DesktopCommandLine.h"

#include <array>
#include <charconv>
#include <optional>

namespace rdapp {

namespace {

constexpr std::array<const char*, 4> kModuleWords = {"OV", "PQ", "Host", "Full"};

std::optional<uint16_t> PortOf(const std::string& text)
{
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || value == 0 || value > 65535)
        return std::nullopt;
    return uint16_t(value);
}

DesktopCommandLine Refused(std::string problem)
{
    DesktopCommandLine line;
    line.problem = "rondelmark-desktop: " + std::move(problem) + " (see rondelmark-desktop --help)";
    return line;
}

} // namespace

DesktopCommandLine ParseDesktopCommandLine(int argc, const char* const* argv)
{
    DesktopCommandLine line;
    if (argc == 2 && argv[1] && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        line.action = DesktopCommandLine::Action::Help;
        return line;
    }
    if (argc == 2 && argv[1] && std::string(argv[1]) == "--version") {
        line.action = DesktopCommandLine::Action::Version;
        return line;
    }
    std::optional<uint16_t> port;
    std::optional<std::string> module;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i] ? argv[i] : "";
        if (key != "-IPCport" && key != "-Module")
            return Refused("unknown argument '" + key + "'");
        if (i + 1 == argc || !argv[i + 1])
            return Refused(key + " has no value");
        const std::string value = argv[i + 1];
        if ((key == "-IPCport" && port) || (key == "-Module" && module))
            return Refused(key + " is given twice");
        if (key == "-IPCport") {
            port = PortOf(value);
            if (!port)
                return Refused("-IPCport " + value + ": not a port from 1 to 65535");
        } else {
            bool known = false;
            for (const char* word : kModuleWords)
                known = known || value == word;
            if (!known)
                return Refused("-Module " + value + ": not one of OV, PQ, Host, Full");
            module = value;
        }
    }
    if (!port || !module)
        return Refused(!port ? "-IPCport is missing" : "-Module is missing");
    line.action = DesktopCommandLine::Action::Run;
    line.ipcPort = *port;
    line.module = *module;
    return line;
}

std::string DesktopUsageText()
{
    return "usage: rondelmark-desktop -IPCport PORT -Module OV|PQ|Host|Full\n"
           "       rondelmark-desktop --help | -h | --version\n"
           "\n"
           "The desktop process of a user's session. The network side starts it on demand; it links\n"
           "back to the network side's IPC server on 127.0.0.1:PORT and serves there until SIGTERM or\n"
           "SIGINT, or until the network side ends it.\n"
           "\n"
           "Exit status: 0 ended in order (by a signal, or the network side ended or closed the link),\n"
           "1 no X display to show (DISPLAY unset, or a display that cannot be opened or captured),\n"
           "no link to the network side or a broken one, 2 bad arguments.\n";
}

} // namespace rdapp
