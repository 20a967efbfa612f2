#include "gui/account/LoginKeyStorageSettings.h"

#include "core/Logging.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdguibackend {

namespace Detail {
namespace loginkeystoragesettings {
namespace {

namespace K = rdshared::UserSettingsKeys;

void WriteLoginSetting(rdshared::UserSettings& settings, const wchar_t* key, const rdhelper::PropertyValue& value)
{
    settings.SetValue(key, value, false, rdhelper::ChangedByLogic);
}

} // namespace
} // namespace loginkeystoragesettings

using namespace loginkeystoragesettings;

void LoginKeyStorageSettings::Load(std::wstring& password, rdguibackend::Account::LoginToken& token)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    password = settings->GetString(K::BuddyLoginPWAES);
    token.token = settings->GetString(K::BuddyLoginTokenAES);
    token.tokenSecret = settings->GetString(K::BuddyLoginTokenSecretAES);
    token.tokenId = uint32_t(settings->GetInt(K::BuddyLoginTokenID));
}

void LoginKeyStorageSettings::Save(const std::wstring& password, const rdguibackend::Account::LoginToken& token)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    WriteLoginSetting(*settings, K::BuddyLoginPWAES, password);
    WriteLoginSetting(*settings, K::BuddyLoginTokenSecretAES, token.tokenSecret);
    WriteLoginSetting(*settings, K::BuddyLoginTokenAES, token.token);
    WriteLoginSetting(*settings, K::BuddyLoginTokenID, int32_t(token.tokenId));
}

void LoginKeyStorageSettings::Delete()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    WriteLoginSetting(*settings, K::BuddyLoginPWAES, std::wstring());
    WriteLoginSetting(*settings, K::BuddyLoginTokenSecretAES, std::wstring());
    WriteLoginSetting(*settings, K::BuddyLoginTokenAES, std::wstring());
    WriteLoginSetting(*settings, K::BuddyLoginTokenID, int32_t(0));
}

} // namespace Detail

void SetLoginKeyStorage(const std::shared_ptr<Detail::LoginKeyStorageSettings>& storage)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SetLoginKeyStorage");
    Detail::LoginKeyStorage::SetStrategy(storage);
}

} // namespace rdguibackend
