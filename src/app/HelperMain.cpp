// rondelmark-helper: acts for the GUI where the GUI may not act itself.
//   rondelmark-helper --serve          the root helper: serves requests on its socket
//   rondelmark-helper -Option value..  carries out one request as the calling user
// The exit status is 0 when the request was carried out (or the server ended normally).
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
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace rdhelper;

int Serve()
{
    if (!IsCurrentUserRootUser()) {
        RD_LOG(LogLevel::Critical, L"rondelmark-helper: the helper serves only when it runs as root");
        return 1;
    }
    SystemHelperActions actions(&SystemHelperActions::RunTool, SystemHelperActions::RootHooks());
    HelperServerConfig config;
    config.socketPath = HelperInstallation::SocketPath();
    config.installedPrefix = HelperInstallation::Prefix();
    config.adminGroup = HelperServer::AdminGroupFromSettings();
    config.version = WStringToUtf8(kBuildVersionNumber);
    HelperServer server(config, actions);
    if (!server.Listen())
        return 1;
    server.Run();
    return 0;
}

int RunAsUser(const std::vector<std::string>& arguments)
{
    const auto request = HelperArguments::FromArgumentArray(arguments);
    if (!request) {
        RD_LOG(LogLevel::Error, L"rondelmark-helper: the arguments do not form a request");
        return 2;
    }
    SystemHelperActions::Hooks hooks;
    const auto prefix = HelperInstallation::Prefix();
    hooks.startApp = [prefix](bool host) { return SystemHelperActions::StartInstalledApp(prefix, host); };
    SystemHelperActions actions(&SystemHelperActions::RunTool, hooks);
    return RunHelperActions(*request, actions) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    CLogging& logging = CLogging::Instance();
    logging.SetProcessMarker(L'H');
    logging.SetLogLevel(LogLevel::Info);
    logging.SetState(true);

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = arguments.size() == 1 && arguments[0] == "--serve" ? Serve() : RunAsUser(arguments);
    logging.SetState(false);
    return status;
}
