// rondelmark: the desktop application. Until the interface exists it brings up what there is: the
// edition, the logger, the I/O service and the user's settings; started without the agent role it
// also runs the network side in its own process, online until SIGINT or SIGTERM, and then shuts
// everything down again in order.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "gui/UserSettingsGUI.h"
#include "ipc/CIOService.h"
#include "network/IRDNetwork.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "platform/UserDefaults.h"
#include "settings/RDUserDefaults.h"
#include "settings/ArgumentSettings.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <csignal>
#include <cstdio>

namespace {

// The quick-support edition; the customised one needs custom module properties, which this
// build does not carry.
constexpr uint32_t kEdition = 2;

// Blocked in every thread, so that the main thread alone takes them, with sigwait.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// The network side in this process: its machine settings take what the command line names for
// them, and its start-up starts the log. Returns once it is online (or could not start).
bool StartNetwork()
{
    rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
    if (const auto machine = rdnetwork::MachineSettingsInstance.Get()) {
        rdhelper::ApplyArgumentSettings(*machine, rdplatform::UserDefaults::Standard());
        // The ID is known only once the master has given it on a first start.
        machine->ConnectChanged(rdhelper::Settings::kClientID, [](const std::wstring&, int32_t) {
            if (const auto settings = rdnetwork::MachineSettingsInstance.Get())
                RD_LOG(rdhelper::LogLevel::Info,
                       boost::wformat(L"rondelmark: this computer's ID is %1%") %
                           settings->GetInt(rdhelper::Settings::kClientID));
        });
    }
    return rdnetwork::StartupHalvorn(rdshared::GetUILanguage(), rdnetwork::kNetworkModeStandAlone, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    rdplatform::UserDefaults::Standard().RegisterArguments(argc, argv);
    rdhelper::SetModuleType(kEdition);

    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    logging.SetProcessMarker(L'G');
    rdhelper::CIOService::GetIOService();

    std::shared_ptr<rdshared::UserSettings> settings;
    rdgui::CreateUserSettingsGUI(settings);
    rdshared::UserSettingsInstance.Set(settings);
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));

    const bool agent = rdhelper::IsAgentProcess();
    settings->ConnectLogging();
    logging.SetLogLevel(settings->GetInt(rdhelper::Settings::kLogLevel));
    logging.SetMaxLogFileSize(
        rdhelper::CLogging::MaxLogFileSizeFromMiB(settings->GetInt(rdhelper::Settings::kMaxLogFileSize)));
    // The log is started before it is switched on, so that the header leads the file: by the agent
    // itself, in a stand-alone process by the network side's start-up.
    if (agent) {
        logging.Start(settings, nullptr);
        RD_LOG(rdhelper::LogLevel::Info, L" ");
        RD_LOG(rdhelper::LogLevel::Info, L"Rondelmark started as agent");
    }
    logging.SetState(settings->GetBool(rdhelper::Settings::kLogging));
    const bool networkStarted = !agent && StartNetwork();
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: edition %1%, module from arguments %2%") %
                                         rdhelper::GetModuleType() % rdhelper::ModuleFromArguments());

    // An agent shows its main window only when asked to at the last run; a stand-alone process
    // always does. Once shown, the request is used up.
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    if (!agent || defaults->boolForKey(rdgui::UserSettingsGUI::kShowMainWindowDuringNextStartup))
        defaults->setBool(false, rdgui::UserSettingsGUI::kShowMainWindowDuringNextStartup);

    std::puts(rdhelper::WStringToUtf8(logging.GetLogFilePath()).c_str());
    std::fflush(stdout);

    int exitCode = 0;
    if (!agent) {
        if (networkStarted) {
            if (const auto machine = rdnetwork::MachineSettingsInstance.Get())
                RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: running with ID %1%") %
                                                     machine->GetInt(rdhelper::Settings::kClientID));
            int signal = 0;
            sigwait(&stopSignals, &signal);
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: signal %1%, going offline") % signal);
        } else {
            RD_LOG(rdhelper::LogLevel::Error, L"rondelmark: the network side could not be started");
            exitCode = 1;
        }
        rdnetwork::ShutdownHalvorn();
    }

    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: shutting down");
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    rdshared::UserSettingsInstance.Reset();
    settings.reset();
    logging.StopRotation();
    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    logging.SetState(false);
    return exitCode;
}
