// rondelmarkd: the background service. It runs the network side without a window: the IPC server
// on loopback that the agent of each user session and the desktop processes connect to, the
// session table, and the link to the server network for them. Its unit starts it; it stops in
// order on SIGTERM, SIGINT or SIGHUP, each step of the stop in the log, and exits 0.
#include "app/ServiceCommandLine.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "ipc/CIOService.h"
#include "ipc/OwnServicePort.h"
#include "network/CInterProcessNetwork.h"
#include "network/IRDNetwork.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "platform/SignalFd.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace LogLevel = rdhelper::LogLevel;

// The quick-support edition, as the program it serves, unless the unit names an installed edition
// with -Module: then that edition's machine settings (its master, its LAN settings) are the ones read.
constexpr uint32_t kServiceEdition = 2;
// Any mode but the stand-alone program's: the network side goes online while a desktop process is
// connected (or the settings say always), not for as long as the service runs.
constexpr rdnetwork::NetworkMode kNetworkModeService = 1;

// A service started with one of the standard descriptors closed would hand that number to its
// first socket, which a program it starts then takes as its own standard stream.
void FillStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int nothing = ::open("/dev/null", O_RDWR);
            if (nothing >= 0 && nothing != fd) {
                ::dup2(nothing, fd);
                ::close(nothing);
            }
        }
}

void LogStep(const std::wstring& text)
{
    RD_LOG(LogLevel::Info, L"rondelmarkd: " + text);
}

} // namespace

int main(int argc, char** argv)
{
    FillStandardDescriptors();
    const rdapp::ServiceCommandLine commandLine = rdapp::ParseServiceCommandLine(argc, argv);
    switch (commandLine.action) {
    case rdapp::ServiceCommandLine::Action::Help:
        std::fputs(rdapp::ServiceUsageText().c_str(), stdout);
        return 0;
    case rdapp::ServiceCommandLine::Action::Version:
        rdhelper::SetModuleType(kServiceEdition);
        std::printf("rondelmarkd %s\n", rdhelper::WStringToUtf8(rdhelper::GetVersionString()).c_str());
        return 0;
    case rdapp::ServiceCommandLine::Action::Refuse:
        std::fprintf(stderr, "%s\n", commandLine.problem.c_str());
        return 2;
    case rdapp::ServiceCommandLine::Action::Run:
        break;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the main
    // thread alone reads them.
    if (!rdplatform::SignalFd::BlockSignals()) {
        std::fputs("rondelmarkd: the stop signals cannot be blocked\n", stderr);
        return 1;
    }
    rdplatform::SignalFd stopSignals;
    if (!stopSignals.IsOpen()) {
        std::fputs("rondelmarkd: the stop signals cannot be read\n", stderr);
        return 1;
    }
    // The module word is read from the arguments as the user defaults hold them.
    std::vector<const char*> arguments(argv, argv + argc);
    rdplatform::UserDefaults::Standard().RegisterArguments(int(arguments.size()), arguments.data());
    const uint32_t named = rdhelper::ModuleFromArguments();
    rdhelper::SetModuleType(named != 0 ? named : kServiceEdition);

    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    logging.SetProcessMarker(L'S');
    rdhelper::CIOService::GetIOService();

    // The machine settings hold the log's settings here; the start-up writes the log's header.
    rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
    if (const auto machine = rdnetwork::MachineSettingsInstance.Get()) {
        machine->ConnectLogging();
        logging.SetLogLevel(machine->GetInt(rdhelper::Settings::kLogLevel));
        logging.SetMaxLogFileSize(
            rdhelper::CLogging::MaxLogFileSizeFromMiB(machine->GetInt(rdhelper::Settings::kMaxLogFileSize)));
        logging.SetState(machine->GetBool(rdhelper::Settings::kLogging));
    }
    // A service has no user whose interface language it could take.
    const bool started = rdnetwork::StartupHalvorn(std::wstring(), kNetworkModeService, nullptr);
    LogStep((boost::wformat(L"started, pid %1%, uid %2%, module %3%, edition %4%") % ::getpid() % ::geteuid() %
             rdhelper::Utf8ToWString(commandLine.module.empty() ? "(none)" : commandLine.module) %
             rdhelper::GetModuleType())
                .str());

    int exitCode = 0;
    if (started) {
        uint16_t published = 0;
        if (const auto network = rdnetwork::InterProcessNetworkInstance.Get()) {
            // Without its port the service serves nobody: said where its unit's journal shows it.
            if (const std::string problem = network->ListenProblem(); !problem.empty()) {
                std::fprintf(stderr, "rondelmarkd: %s; no local process can connect\n", problem.c_str());
            } else {
                const uint16_t port = network->GetPort();
                LogStep((boost::wformat(L"serving on 127.0.0.1:%1%") % port).str());
                // Root's port is in the machine settings; a user's own service may have moved up
                // past taken ports, so its agent reads where it went.
                if (::geteuid() != 0) {
                    if (rdhelper::OwnServicePort::Publish(port))
                        published = port;
                    else
                        RD_LOG(LogLevel::Warning,
                               boost::wformat(L"rondelmarkd: the port cannot be written to %1%; the agent tries 100 "
                                              L"ports above its setting") %
                                   rdhelper::Utf8ToWString(rdhelper::OwnServicePort::FilePath().string()));
                }
            }
        }
        const int signal = stopSignals.WaitSignal();
        LogStep((boost::wformat(L"signal %1%, stopping") % signal).str());
        if (published != 0)
            rdhelper::OwnServicePort::Withdraw(published);
        LogStep(L"stopping the network side and the IPC server");
        rdnetwork::ShutdownHalvorn();
        LogStep(L"the network side and the IPC server are stopped");
    } else {
        RD_LOG(LogLevel::Error, L"rondelmarkd: the network side could not be started");
        std::fputs("rondelmarkd: the network side could not be started; see the log\n", stderr);
        rdnetwork::ShutdownHalvorn();
        exitCode = 1;
    }

    LogStep(L"stopping the I/O service");
    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    LogStep(L"stopped");
    logging.StopRotation();
    logging.SetState(false);
    return exitCode;
}
