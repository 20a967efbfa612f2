#include "core/RSCommandType.h"

#include <iterator>
#include <utility>

namespace rdhelper {

namespace {

const wchar_t* const kNames[] = {
    L"RSCmdEmpty",
    L"RSCmdRequestSession",
    L"RSCmdRequestSessionResponse",
    L"RSCmdDiscoverModules",
    L"RSCmdDiscoverModulesResponse",
    L"RSCmdSetupComplete",
    L"RSCmdSetupCompleteResponse",
    L"RSCmdSubscribeModules",
    L"RSCmdSubscribeModulesResponse",
    L"RSCmdSubscribeModulesConfirmed",
    L"RSCmdUnsubscribeModules",
    L"RSCmdUnsubscribeModulesResponse",
    L"RSCmdSessionTeardown",
    L"RSCmdSessionTeardownResponse",
    L"RSCmdSessionSummary",
    L"RSCmdSessionEnd",
    L"RSCmdDeviceInfo",
    L"RSCmdMonitorData",
    L"RSCmdNudge",
    L"RSCmdOpenUri",
    L"RSCmdDiscoverProvidedFeatures",
    L"RSCmdDiscoverProvidedFeaturesResponse",
    L"RSCmdRequestProvidedFeatures",
    L"RSCmdRequestProvidedFeaturesResponse",
    L"RSCmdAppStateUpdate",
    L"RSCmdRequestInstalledApps",
    L"RSCmdRequestInstalledAppsResponse",
    L"RSCmdRequestAppIcon",
    L"RSCmdRequestAppIconResponse",
    L"RSCmdRequestAppInstallation",
    L"RSCmdRequestAppInstallationResponse",
    L"RSCmdRequestAppUninstallation",
    L"RSCmdRequestAppUninstallationResponse",
    L"RSCmdProcessStateUpdate",
    L"RSCmdRequestRunningProcesses",
    L"RSCmdRequestRunningProcessesResponse",
    L"RSCmdRequestStopProcesses",
    L"RSCmdRequestStopProcessesResponse",
    L"RSCmdRequestProcessIcon",
    L"RSCmdRequestProcessIconResponse",
    L"RSCmdSetProcessUpdateInterval",
    L"RSCmdSetProcessUpdateIntervalResponse",
    L"RSCmdWifiConfigurationOperation",
    L"RSCmdWifiConfigurationOperationResponse",
    L"RSCmdRequestSystemLog",
    L"RSCmdRequestSystemLogResponse",
    L"RSCmdRequestSystemLogUpdate",
    L"RSCmdRequestSystemLogUpdateResponse",
    L"RSCmdRequestScreenshot",
    L"RSCmdRequestScreenshotResponse",
    L"RSCmdSubscribeModulesConfirmedResponse",
    L"RSCmdEmailConfigurationOperation",
    L"RSCmdEmailConfigurationOperationResponse",
    L"RSCmdExchangeConfigurationOperation",
    L"RSCmdExchangeConfigurationOperationResponse",
    L"RSCmdMobileConfiguration",
    L"RSCmdMobileConfigurationResponse",
    L"RSCmdRequestAllLastMonitorData",
    L"RSCmdSendAccessControls",
    L"RSCmdSendFileStatisticsUpdate",
    L"RSCmdSendFileAllFilesReceived",
    L"RSCmdAskConfirmation",
    L"RSCmdAskConfirmationResponse",
    L"RSCmdExpandScreenGrabbing",
    L"RSCmdExpandScreenGrabbingResponse",
};
static_assert(std::size(kNames) == kRSCommandTypeCount);

// Most answers are the Response of their request; the session end answers the teardown's
// response, the access controls answer themselves, and 50 answers 9. 41 and 49 answer nothing.
const std::pair<uint8_t, uint8_t> kAnswers[] = {
    {RSCmdRequestSessionResponse, RSCmdRequestSession},
    {RSCmdDiscoverModulesResponse, RSCmdDiscoverModules},
    {RSCmdSetupCompleteResponse, RSCmdSetupComplete},
    {RSCmdSubscribeModulesResponse, RSCmdSubscribeModules},
    {RSCmdUnsubscribeModulesResponse, RSCmdUnsubscribeModules},
    {RSCmdSessionTeardownResponse, RSCmdSessionTeardown},
    {RSCmdSessionEnd, RSCmdSessionTeardownResponse},
    {RSCmdDiscoverProvidedFeaturesResponse, RSCmdDiscoverProvidedFeatures},
    {RSCmdRequestProvidedFeaturesResponse, RSCmdRequestProvidedFeatures},
    {RSCmdRequestInstalledAppsResponse, RSCmdRequestInstalledApps},
    {RSCmdRequestAppIconResponse, RSCmdRequestAppIcon},
    {RSCmdRequestAppInstallationResponse, RSCmdRequestAppInstallation},
    {RSCmdRequestAppUninstallationResponse, RSCmdRequestAppUninstallation},
    {RSCmdRequestRunningProcessesResponse, RSCmdRequestRunningProcesses},
    {RSCmdRequestStopProcessesResponse, RSCmdRequestStopProcesses},
    {RSCmdRequestProcessIconResponse, RSCmdRequestProcessIcon},
    {RSCmdWifiConfigurationOperationResponse, RSCmdWifiConfigurationOperation},
    {RSCmdRequestSystemLogResponse, RSCmdRequestSystemLog},
    {RSCmdRequestSystemLogUpdateResponse, RSCmdRequestSystemLogUpdate},
    {RSCmdSubscribeModulesConfirmedResponse, RSCmdSubscribeModulesConfirmed},
    {RSCmdEmailConfigurationOperationResponse, RSCmdEmailConfigurationOperation},
    {RSCmdExchangeConfigurationOperationResponse, RSCmdExchangeConfigurationOperation},
    {RSCmdMobileConfigurationResponse, RSCmdMobileConfiguration},
    {RSCmdSendAccessControls, RSCmdSendAccessControls},
    {RSCmdAskConfirmationResponse, RSCmdAskConfirmation},
    {RSCmdExpandScreenGrabbingResponse, RSCmdExpandScreenGrabbing},
};

} // namespace

std::wstring GetRSCommandName(uint8_t type)
{
    return type < kRSCommandTypeCount ? kNames[type] : std::to_wstring(type);
}

void BuildRSAnswerTable(RSCommandAnswerTable& table)
{
    table = RSCommandAnswerTable(std::begin(kAnswers), std::end(kAnswers));
}

uint8_t FindRSRequestForAnswer(const RSCommandAnswerTable& table, uint8_t arrivingType)
{
    const auto found = table.find(arrivingType);
    return found == table.end() ? uint8_t(RSCmdEmpty) : found->second;
}

} // namespace rdhelper
