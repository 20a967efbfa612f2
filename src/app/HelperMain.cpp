// rondelmark-helper: acts for the GUI where the GUI may not act itself.
//   rondelmark-helper --serve          the root helper: serves requests on its socket until
//                                      SIGTERM or SIGINT, then removes the socket
//   rondelmark-helper -Option value..  carries out one request as the calling user
// The exit status is 0 when the request was carried out (or the server ended normally), 1 when
// it failed, 2 for arguments that form no request. Reasons go to stderr as well as to the log.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "ipc/HelperActions.h"
#include "ipc/HelperInstallation.h"
#include "ipc/HelperServer.h"
#include "ipc/SystemHelperActions.h"
#include "ipc/UserIdentity.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

using namespace rdhelper;

constexpr const char* kUsage =
    "usage: rondelmark-helper --serve\n"
    "       rondelmark-helper -Option YES|NO ... [-BundlePath path]\n"
    "\n"
    "--serve runs the root helper: it serves the GUI's requests on its socket until SIGTERM or\n"
    "SIGINT. It must run as root.\n"
    "\n"
    "Otherwise the options form one request, carried out as the calling user. Each option is\n"
    "given at most once, with the value YES or NO:\n"
    "  -DeleteOverrides -LoadDaemon -StartApp -Wait -Uninstall -DeletePreferences -IsHost\n"
    "  -AddAuthPluginMechanism -RemoveAuthPluginMechanism -DeleteAuthPlugin -SetPropertyList\n"
    "-BundlePath names the installation that asks.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the log says why), 2 bad arguments.\n";

void Say(const std::string& text)
{
    std::fprintf(stderr, "rondelmark-helper: %s\n", text.c_str());
}

std::string LogFileText()
{
    return WStringToUtf8(CLogging::Instance().GetLogFilePath());
}

// Serves until a terminate request or one of the stop signals; the signals are blocked in every
// thread and taken by a thread of their own, which stops the server so that it cleans up.
int Serve(const sigset_t& stopSignals)
{
    if (!IsCurrentUserRootUser()) {
        RD_LOG(LogLevel::Critical, L"rondelmark-helper: the helper serves only when it runs as root");
        Say("--serve needs root; this process runs as user " + std::to_string(getuid()));
        return 1;
    }
    SystemHelperActions actions(&SystemHelperActions::RunTool, SystemHelperActions::RootHooks());
    HelperServerConfig config;
    config.socketPath = HelperInstallation::SocketPath();
    config.installedPrefix = HelperInstallation::Prefix();
    config.adminGroup = HelperServer::AdminGroupFromSettings();
    config.version = WStringToUtf8(kBuildVersionNumber);
    HelperServer server(config, actions);
    if (!server.Listen()) {
        Say("cannot serve on " + config.socketPath.string() + "; the log " + LogFileText() + " says why");
        return 1;
    }
    std::thread waiter([&server, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
    });
    server.Run();
    // Ended by a terminate request: the waiter still waits, and takes this signal.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

int RunAsUser(const std::vector<std::string>& arguments)
{
    std::string reason;
    const auto request = HelperArguments::FromArgumentArray(arguments, &reason);
    if (!request) {
        RD_LOG(LogLevel::Error, L"rondelmark-helper: the arguments do not form a request");
        Say(reason);
        std::fputs("try: rondelmark-helper --help\n", stderr);
        return 2;
    }
    SystemHelperActions::Hooks hooks;
    const auto prefix = HelperInstallation::Prefix();
    hooks.startApp = [prefix](bool host) { return SystemHelperActions::StartInstalledApp(prefix, host); };
    SystemHelperActions actions(&SystemHelperActions::RunTool, hooks);
    if (RunHelperActions(*request, actions))
        return 0;
    Say("the request failed; the log " + LogFileText() + " says why");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h"))) {
        // Asked for, the usage is the answer; without arguments it says what was missing.
        std::fputs(kUsage, arguments.empty() ? stderr : stdout);
        return arguments.empty() ? 2 : 0;
    }
    const bool serve = arguments.size() == 1 && arguments[0] == "--serve";
    // Before any thread starts, so that every thread inherits the mask. A single request keeps
    // the default: a signal ends it at once.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (serve)
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CLogging& logging = CLogging::Instance();
    logging.SetProcessMarker(L'H');
    logging.SetLogLevel(LogLevel::Info);
    logging.SetState(true);
    const int status = serve ? Serve(stopSignals) : RunAsUser(arguments);
    logging.SetState(false);
    return status;
}
