#include "app/ServiceCommandLine.h"

#include "app/ProgramFiles.h"

#include <boost/format.hpp>

#include <array>

namespace rdapp {

namespace {

constexpr std::array<const char*, 4> kServiceModuleWords = {"OV", "PQ", "Host", "Full"};

ServiceCommandLine RefusedServiceLine(std::string problem)
{
    ServiceCommandLine line;
    line.problem = "rondelmarkd: " + std::move(problem) + " (see rondelmarkd --help)";
    return line;
}

} // namespace

ServiceCommandLine ParseServiceCommandLine(int argc, const char* const* argv)
{
    ServiceCommandLine line;
    if (argc == 2 && argv[1] && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        line.action = ServiceCommandLine::Action::Help;
        return line;
    }
    if (argc == 2 && argv[1] && std::string(argv[1]) == "--version") {
        line.action = ServiceCommandLine::Action::Version;
        return line;
    }
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i] ? argv[i] : "";
        if (key != "-Module")
            return RefusedServiceLine("unknown argument '" + key + "'");
        if (i + 1 == argc || !argv[i + 1])
            return RefusedServiceLine(key + " has no value");
        if (!line.module.empty())
            return RefusedServiceLine(key + " is given twice");
        const std::string value = argv[i + 1];
        bool known = false;
        for (const char* word : kServiceModuleWords)
            known = known || value == word;
        if (!known)
            return RefusedServiceLine("-Module " + value + ": not one of OV, PQ, Host, Full");
        line.module = value;
    }
    line.action = ServiceCommandLine::Action::Run;
    return line;
}

std::string ServiceUsageText()
{
    const std::string settings = MachineSettingsFile();
    const std::string log = LogFile();
    return (boost::format(
                "usage: rondelmarkd [-Module OV|PQ|Host|Full]\n"
                "       rondelmarkd --help | -h | --version\n"
                "\n"
                "The background service: the network side without a window. It listens for the product's\n"
                "local processes (the agent rondelmark -RunAsAgent YES, the desktop processes) on\n"
                "127.0.0.1, authenticates each, and keeps the network side for them until SIGTERM,\n"
                "SIGINT or SIGHUP; then it stops in order. As root it listens on the machine setting\n"
                "IPC_Port_Service (5939 by default) and writes the port in use back there; as another user\n"
                "on that port + 100 (6039) or the first free one above it, for the agent of that same\n"
                "user only, and writes the port to rondelmarkd.port in $TMPDIR/rondelmark-<uid>/.\n"
                "-Module names the installed edition, whose machine settings it reads (its master and its\n"
                "LAN settings among them); without it, or with OV, it serves the quick-support edition.\n"
                "\n"
                "Machine settings: %1%\n"
                "Log file:         %2%\n"
                "\n"
                "Exit status: 0 stopped in order, 1 the network side could not start, 2 bad arguments.\n") %
            settings % log)
        .str();
}

} // namespace rdapp
