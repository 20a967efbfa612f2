#include "session/ClientInfoParameters.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <variant>
#include <vector>

namespace rdshared {
namespace clientinfoparameters {
namespace {

constexpr uint32_t kValue19 = 4096;

std::vector<std::wstring> StringList(const UserSettings& settings, const std::wstring& key)
{
    const rdhelper::PropertyValue value = settings.GetValue(key);
    if (const auto* list = std::get_if<std::vector<std::wstring>>(&value))
        return *list;
    return {};
}

} // namespace
} // namespace clientinfoparameters

void FillClientInfoCapabilities(rdhelper::BCommand& command)
{
    const uint8_t notModule23 = rdhelper::IsModule23() ? 0 : 1;
    command.SetParamU8(15, 1);
    command.SetParamU8(20, 1);
    command.SetParamU8(29, 1);
    command.SetParamU8(30, notModule23);
    command.SetParamU8(31, notModule23);
    command.SetParamU8(47, 1);
    command.SetParamU32(58, 0);
    command.SetParamU32(71, 1);
    command.SetParamU8(73, rdhelper::IsFullVersionModule() || rdhelper::IsHostModule() ? 1 : 0);
    command.SetParamU8(14, 0);
}

void FillClientInfoValues(rdhelper::BCommand& command, const ClientInfoCaller& caller)
{
    namespace keys = rdclientbase::ClientSettingsKeys;
    const auto settings = UserSettingsInstance.Get();
    const auto integer = [&](const wchar_t* key) { return settings ? settings->GetInt(key) : 0; };
    const auto text = [&](const wchar_t* key) { return settings ? settings->GetString(key) : std::wstring(); };

    command.SetParamU32(0, uint32_t(integer(keys::kClientIdOfSession)));
    command.SetParamU32(45, uint32_t(integer(keys::kClientIDOfServer)));
    command.SetParamU8(46, settings && settings->GetBool(keys::kMultiUserSupportActivated) ? 1 : 0);
    command.SetParamString(5, text(rdhelper::IsPelloquinModule() ? UserSettingsKeys::Meeting_UserName
                                                                 : UserSettingsKeys::Username));
    command.SetParamString(13, text(L"Version"));
    if (settings) {
        const auto versions = clientinfoparameters::StringList(*settings, keys::kUpdateVersion);
        if (!versions.empty())
            command.SetParamString(72, versions.front());
    }
    command.SetParamU32(19, clientinfoparameters::kValue19);
    command.SetParamString(38, caller.secondName);
    command.SetParamString(39, caller.firstName);
    command.SetParamU8(34, caller.guiState);
    command.SetParamU32(41, uint32_t(GetConsoleLogonState()));
    command.SetParamU32(42, uint32_t(WindowsSessionStateManager::getInstance()->getWindowsSessionLocked()));
    command.SetParamU32(43, caller.socketValue);
    command.SetParamU32(74, 1);
}

} // namespace rdshared
