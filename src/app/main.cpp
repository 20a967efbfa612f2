// rondelmark: the desktop application. Until the interface and the network side exist it brings
// up what there is: the edition, the logger, the I/O service and the user's settings, and shuts
// them down again in order.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "gui/UserSettingsGUI.h"
#include "ipc/CIOService.h"
#include "platform/UserDefaults.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <cstdio>

namespace {

// The quick-support edition; the customised one needs custom module properties, which this
// build does not carry.
constexpr uint32_t kEdition = 2;

} // namespace

int main(int argc, char** argv)
{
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
    // The agent starts the log before switching it on, so the header leads the file; until the
    // network side runs in this process and starts it, a stand-alone process does the same.
    logging.Start(settings, nullptr);
    if (agent) {
        RD_LOG(rdhelper::LogLevel::Info, L" ");
        RD_LOG(rdhelper::LogLevel::Info, L"Rondelmark started as agent");
    }
    logging.SetState(settings->GetBool(rdhelper::Settings::kLogging));
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"rondelmark: edition %1%, module from arguments %2%") %
                                         rdhelper::GetModuleType() % rdhelper::ModuleFromArguments());

    // An agent shows its main window only when asked to at the last run; a stand-alone process
    // always does. Once shown, the request is used up.
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    if (!agent || defaults->boolForKey(rdgui::UserSettingsGUI::kShowMainWindowDuringNextStartup))
        defaults->setBool(false, rdgui::UserSettingsGUI::kShowMainWindowDuringNextStartup);

    std::puts(rdhelper::WStringToUtf8(logging.GetLogFilePath()).c_str());
    std::fflush(stdout);

    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: shutting down");
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    rdshared::UserSettingsInstance.Reset();
    settings.reset();
    logging.StopRotation();
    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    logging.SetState(false);
    return 0;
}
