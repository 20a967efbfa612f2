#include "app/CommandLine.h"

#include "app/ProgramFiles.h"

#include "core/CLogging.h"
#include "core/OpenURL.h"
#include "core/TextConversion.h"
#include "platform/Paths.h"
#include "settings/StoragePlist.h"
#include "ui/kit/ProtocolParser.h"

#include <boost/format.hpp>

namespace rdapp {

namespace {

bool IsKey(const std::string& word)
{
    return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

// The word as the terminal may show it: control characters as '?', cut to a line's length.
std::string PrintableWord(const std::string& word)
{
    constexpr std::size_t kShown = 80;
    std::string shown = word.substr(0, kShown);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return word.size() > kShown ? shown + "..." : shown;
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    line.arguments.push_back(argc > 0 && argv[0] ? argv[0] : "rondelmark");
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] ? argv[i] : "";
        if (word == "--help" || word == "-help" || word == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (word == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (!IsKey(word)) {
            // The one URL of our own scheme that the desktop opens the program with.
            if (line.url.empty() && rdgui::IsLaunchURL(word)) {
                line.url = word;
                continue;
            }
            line.action = CommandLine::Action::Refuse;
            line.problems.push_back(line.url.empty() || !rdgui::IsLaunchURL(word)
                                        ? "rondelmark: unknown argument '" + PrintableWord(word) +
                                              "'; arguments are -Key value pairs and one " +
                                              std::string(rdhelper::kOwnURLScheme) + ": URL (see rondelmark --help)"
                                        : std::string("rondelmark: more than one URL"));
            return line;
        }
        // A value may itself start with '-' ("-Offset -1"). A key without one is a command line cut
        // short: what it meant to set is unknown, so nothing starts.
        if (i + 1 == argc) {
            line.action = CommandLine::Action::Refuse;
            line.problems.push_back("rondelmark: " + word + " has no value (see rondelmark --help)");
            return line;
        }
        line.arguments.push_back(word);
        line.arguments.push_back(argv[++i] ? argv[i] : "");
    }
    return line;
}

std::string UsageText()
{
    using rdhelper::StoragePlist;
    using rdplatform::Paths;
    const bool machineWide = StoragePlist::UsesMachineWideDomain();
    const auto major = StoragePlist::kMajorVersion;
    // As root only the machine settings are read.
    const std::string user =
        machineWide ? std::string("none (a run as root reads only the machine settings)")
                    : (Paths::UserConfigFolder() / (StoragePlist::DomainName(major, false) + ".plist")).string();
    const std::string machine = MachineSettingsFile();
    const std::string log = LogFile();
    return (boost::format(
                "usage: rondelmark [-Key value]... [rondelmark:URL]\n"
                "       rondelmark --help | -h | --version\n"
                "\n"
                "Registers this computer with the master, logs in and keeps the channel to the router the\n"
                "master names, until a signal ends it. It prints this computer's ID once the master gave it\n"
                "and every change between online and offline, and of the account's sign-in.\n"
                "\n"
                "  -Key value   sets the user default Key, and the setting Key for this run only (not\n"
                "               stored); numbers in decimal, switches YES or NO. A key that is no\n"
                "               setting, or a value the setting cannot take, is named, and the program\n"
                "               ends with status 1 before it goes online.\n"
                "               For example: -Gatewayname 127.0.0.1 -MasterPort 5939 -ConnectionProtocol 8\n"
                "\n"
                "Connecting to a partner (this program is then the supporter's side):\n"
                "  -Module Full              the full edition, whose window has a partner-ID field,\n"
                "                            a password field and a Connect button\n"
                "  -ConnectTo ID             connects to the computer with this ID once online (or to\n"
                "                            an address over the LAN, without a server)\n"
                "  -SessionPasswordFile F    a file of mode 0600 whose first line is the partner's\n"
                "                            session password (never on the command line, where every\n"
                "                            local user could read it)\n"
                "  -DecodedFrameFile NAME    keeps a copy of the partner's screen as it was last\n"
                "                            decoded, a PAM image NAME in the user's cache folder\n"
                "  A connection that cannot be asked for, is refused or whose login fails ends the\n"
                "  program with status 1 and the reason.\n"
                "\n"
                "Playing a recorded session:\n"
                "  -PlayRecording FILE       shows the recorded session FILE (.rds) in the\n"
                "                            remote-control window at its recorded pace; a file that\n"
                "                            is no recording ends the program with status 1\n"
                "\n"
                "  -KeepRunning YES          keeps the program running when an argument cannot be\n"
                "                            used (it is named and ignored) or a connection asked for\n"
                "                            here fails\n"
                "\n"
                "Signing in to an account (the account of the computers and contacts list):\n"
                "  -AccountLoginName NAME    the account to sign in to once online\n"
                "  -AccountPasswordFile F    a file of mode 0600 whose first line is the account's\n"
                "                            password (never on the command line)\n"
                "  -AccountCodeFile F        a file of mode 0600 whose first line is the two-factor\n"
                "                            code, read when the account asks for one\n"
                "\n"
                "A rondelmark: URL (at most 2048 characters) is handed to the instance that runs\n"
                "already for this user, when there is one.\n"
                "\n"
                "Settings files (XML property lists, read at start):\n"
                "  user settings:     %1%\n"
                "  machine settings:  %2%\n"
                "Log file:            %3%\n"
                "\n"
                "Signals: SIGINT (Ctrl-C) and SIGTERM take it offline; it then shuts down and exits 0.\n"
                "A second one during the shut-down ends it at once, with status 130 (SIGINT) or 143\n"
                "(SIGTERM).\n") %
            user % machine % log)
        .str();
}

} // namespace rdapp
