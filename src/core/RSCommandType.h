// The one-byte command types of remote-support sessions, with their names for log lines, and the
// answer table that tells a session which waiting request an arriving command answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rdhelper {

// 0 to 64 without gaps; a name ending in Response answers the request of the same stem.
enum RSCommandType : uint8_t {
    RSCmdEmpty = 0,
    RSCmdRequestSession = 1,
    RSCmdRequestSessionResponse = 2,
    RSCmdDiscoverModules = 3,
    RSCmdDiscoverModulesResponse = 4,
    RSCmdSetupComplete = 5,
    RSCmdSetupCompleteResponse = 6,
    RSCmdSubscribeModules = 7,
    RSCmdSubscribeModulesResponse = 8,
    RSCmdSubscribeModulesConfirmed = 9,
    RSCmdUnsubscribeModules = 10,
    RSCmdUnsubscribeModulesResponse = 11,
    RSCmdSessionTeardown = 12,
    RSCmdSessionTeardownResponse = 13,
    RSCmdSessionSummary = 14,
    RSCmdSessionEnd = 15,
    RSCmdDeviceInfo = 16,
    RSCmdMonitorData = 17,
    RSCmdNudge = 18,
    RSCmdOpenUri = 19,
    RSCmdDiscoverProvidedFeatures = 20,
    RSCmdDiscoverProvidedFeaturesResponse = 21,
    RSCmdRequestProvidedFeatures = 22,
    RSCmdRequestProvidedFeaturesResponse = 23,
    RSCmdAppStateUpdate = 24,
    RSCmdRequestInstalledApps = 25,
    RSCmdRequestInstalledAppsResponse = 26,
    RSCmdRequestAppIcon = 27,
    RSCmdRequestAppIconResponse = 28,
    RSCmdRequestAppInstallation = 29,
    RSCmdRequestAppInstallationResponse = 30,
    RSCmdRequestAppUninstallation = 31,
    RSCmdRequestAppUninstallationResponse = 32,
    RSCmdProcessStateUpdate = 33,
    RSCmdRequestRunningProcesses = 34,
    RSCmdRequestRunningProcessesResponse = 35,
    RSCmdRequestStopProcesses = 36,
    RSCmdRequestStopProcessesResponse = 37,
    RSCmdRequestProcessIcon = 38,
    RSCmdRequestProcessIconResponse = 39,
    RSCmdSetProcessUpdateInterval = 40,
    RSCmdSetProcessUpdateIntervalResponse = 41,
    RSCmdWifiConfigurationOperation = 42,
    RSCmdWifiConfigurationOperationResponse = 43,
    RSCmdRequestSystemLog = 44,
    RSCmdRequestSystemLogResponse = 45,
    RSCmdRequestSystemLogUpdate = 46,
    RSCmdRequestSystemLogUpdateResponse = 47,
    RSCmdRequestScreenshot = 48,
    RSCmdRequestScreenshotResponse = 49,
    RSCmdSubscribeModulesConfirmedResponse = 50,
    RSCmdEmailConfigurationOperation = 51,
    RSCmdEmailConfigurationOperationResponse = 52,
    RSCmdExchangeConfigurationOperation = 53,
    RSCmdExchangeConfigurationOperationResponse = 54,
    RSCmdMobileConfiguration = 55,
    RSCmdMobileConfigurationResponse = 56,
    RSCmdRequestAllLastMonitorData = 57,
    RSCmdSendAccessControls = 58,
    RSCmdSendFileStatisticsUpdate = 59,
    RSCmdSendFileAllFilesReceived = 60,
    RSCmdAskConfirmation = 61,
    RSCmdAskConfirmationResponse = 62,
    RSCmdExpandScreenGrabbing = 63,
    RSCmdExpandScreenGrabbingResponse = 64,
};

constexpr uint32_t kRSCommandTypeCount = 65;

// The enumerator's name; a number outside the table as its decimal text.
std::wstring GetRSCommandName(uint8_t type);

// Arriving command type → type of the request it answers. Each session owns one.
using RSCommandAnswerTable = std::map<uint8_t, uint8_t>;

// Makes the table hold exactly the 26 answer pairs.
void BuildRSAnswerTable(RSCommandAnswerTable& table);
// The request that the arriving command answers, or RSCmdEmpty (never a request) for none.
uint8_t FindRSRequestForAnswer(const RSCommandAnswerTable& table, uint8_t arrivingType);

} // namespace rdhelper
