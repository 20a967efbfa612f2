#include "network/CMasterConnector.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/RunTimeClock.h"
#include "core/SystemInfo.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <memory>
#include <string>

namespace rdnetwork {

namespace {

constexpr int32_t kProtocolTcp = 8;
constexpr int32_t kProtocolPort443 = 4;

// Keys the machine settings register; a settings object without one reads as the default.
int32_t IntOr(const rdasiolib::AsioSettings& settings, const wchar_t* key, int32_t fallback)
{
    return settings.HasProperty(key) ? settings.GetInt(key) : fallback;
}
bool BoolOr(const rdasiolib::AsioSettings& settings, const wchar_t* key)
{
    return settings.HasProperty(key) && settings.GetBool(key);
}
std::wstring TextOr(const rdasiolib::AsioSettings& settings, const wchar_t* key)
{
    return settings.HasProperty(key) ? settings.GetString(key) : std::wstring();
}

} // namespace

rdhelper::MasterCommand CMasterConnector::LoginUser()
{
    rdhelper::MasterCommand command;
    const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings();
    const auto runtime = static_cast<int32_t>(static_cast<uint32_t>(rdhelper::GetMonotonicSeconds()) -
                                              rdhelper::GetStartTime());
    command.SetParameter(L"F", L"Login");
    command.SetParameter(L"Runtime", runtime);
    if (!settings)
        return command;

    const std::wstring router = TextOr(*settings, rdclientbase::ClientSettingsKeys::kCustomRouter);
    if (!router.empty())
        command.SetParameter(L"Router", router);
    const int32_t protocol = IntOr(*settings, L"ConnectionProtocol", 0);
    command.SetParameter(L"TCPOUT", protocol == kProtocolTcp ? 1 : 0);
    command.SetParameter(L"PORT443OUT", protocol == kProtocolPort443 ? 1 : 0);
    command.SetParameter(L"HTTPOUT", 1);
    // No edition of this build has a tag of its own.
    command.SetParameter(L"Client", L"RD");
    command.SetParameter(L"V", settings->GetString(rdhelper::Settings::kVersion));
    const std::wstring performance = TextOr(*settings, L"LastKeepalivePerformance");
    if (!performance.empty()) {
        command.SetParameter(L"LastKeepalivePerformance", performance);
        settings->SetProperty(L"LastKeepalivePerformance", std::wstring(), false, rdhelper::ChangedByLogic);
    }
    const int32_t usage = IntOr(*settings, L"UsageEnvironment", 0);
    if (usage != 0)
        command.SetParameter(L"UsageEnvironment", usage);
    // Nothing raises the network side's own count of active keep-alives.
    command.SetParameter(L"NoOfActiveKeepalive", 0);
    command.SetParameter(L"Language", L"en");
    command.SetParameter(L"HideOnlineStatus",
                         BoolOr(*settings, rdclientbase::ClientSettingsKeys::kHideOnlineStateOfRD) ? 1 : 0);
    command.SetParameter(L"SupportedFeatures", static_cast<int32_t>(rdclientbase::GetClientFeatureFlags(*settings)));
    if (BoolOr(*settings, L"IsDemoMachine"))
        command.SetParameter(L"IsDemoMachine", TextOr(*settings, L"Demo_Password"));
    command.SetParameter(L"OS", rdhelper::GetOSVersionString());
    if (rdhelper::HasCustomDesign()) {
        const std::wstring customId = TextOr(*settings, rdclientbase::ClientSettingsKeys::kCustomID);
        if (customId.empty())
            RD_LOG(rdhelper::LogLevel::Error, L"CMasterConnector::LoginUser(): no CustomID!");
        else
            command.SetParameter(L"CustomID", customId);
    }
    if (rdhelper::IsPelloquinModule())
        command.SetParameter(L"TemporaryID", L"1");
    return command;
}

} // namespace rdnetwork
