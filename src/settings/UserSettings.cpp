#include "settings/UserSettings.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/VersionString.h"
#include "ipc/InterProcessBase.h"
#include "ipc/UserIdentity.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "session/SystemUILanguage.h"
#include "settings/Property.h"
#include "settings/StoragePlist.h"
#include "settings/UserSettingsConverter.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdshared {
namespace {

namespace K = UserSettingsKeys;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::PropertyFlags;
using rdhelper::PropertyValue;
using rdinterprocessbase::InterProcessBase;

namespace CK = rdclientbase::ClientSettingsKeys;

// Domain types of the preference storages.
constexpr int32_t kAllUsersStorage = 1;
constexpr int32_t kCurrentUserStorage = 2;
// The all-users load leaves out the properties whose behaviour word has 0x80; the user's takes all.
constexpr PropertyFlags kAllUsersLoadExclusion{0x80, 0};
// The machine-wide write accepts the machine-wide properties only.
constexpr PropertyFlags kMachineWideWriteMask{UserSettings::BehaviourMachineWide, 0};

struct RightsHooks {
    std::mutex mutex;
    UserSettings::UserRights rights;
};

RightsHooks& Hooks()
{
    static RightsHooks hooks;
    return hooks;
}

UserSettings::UserRights Rights()
{
    std::lock_guard lock(Hooks().mutex);
    return Hooks().rights;
}

bool IsRoot()
{
    auto test = Rights().isRoot;
    return test ? test() : rdhelper::IsCurrentUserRootUser();
}

bool IsAdministrator()
{
    auto test = Rights().isAdministrator;
    return test ? test() : rdhelper::IsCurrentUserInAdminGroup();
}

uint32_t CurrentUserId()
{
    auto test = Rights().currentUserId;
    return test ? test() : rdhelper::GetCurrentUserID();
}

int64_t ConsoleUserId()
{
    auto test = Rights().consoleUserId;
    return test ? test() : rdhelper::GetConsoleUserID();
}

BCommand SettingsCommand(const std::wstring& key, const PropertyValue& value)
{
    BCommand command(UserSettings::SettingsCommandType, BCommand::ClassIpcControl);
    command.SetParamString(rdhelper::Settings::ParamKey, key);
    command.AddParamAny(rdhelper::Settings::ParamValue, value, rdhelper::Settings::ParamValueType);
    return command;
}

// The packed record unpacked, or the empty record with the caller's log line.
rdclientbase::StoredSRPPassword Unpack(const ByteArrayTuple& packed, const wchar_t* failure)
{
    try {
        return rdclientbase::CSRPPasswordHelper::DeserializePassword(packed);
    } catch (const rdhelper::CSerializationException&) {
        RD_LOG(rdhelper::LogLevel::Error, failure);
        return {};
    }
}

} // namespace

UserSettings::UserSettings() : ClientSettings(rdhelper::UserDomainFlags, {CreateConverter()})
{
    RegisterUserProperties();
    ConnectChanged(K::ClientTabs, [this](const std::wstring& key, bool value) { OnClientTabsChanged(key, value); });
}

UserSettings::~UserSettings() = default;

std::shared_ptr<rdhelper::ISettingsConverter> UserSettings::CreateConverter()
{
    return std::make_shared<UserSettingsConverter>();
}

bool UserSettings::IsSecretKey(const std::wstring& key)
{
    for (const wchar_t* secret : {K::SessionPasswordText, K::SessionPasswordData, K::BuddyLoginPWAES,
                                  K::BuddyLoginTokenAES, K::BuddyLoginTokenSecretAES, K::PresentationPassword,
                                  K::CM_PartnerToken})
        if (key == secret)
            return true;
    return false;
}

void UserSettings::SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                               rdhelper::PropertyChangedBy changedBy)
{
    const uint32_t behaviour = GetPropertyFlags(key).flags;
    const PropertyValue previous = GetValue(key);
    const std::shared_ptr<InterProcessBase> link = InterProcessSharedInstance.Get();

    const bool machineWide = (behaviour & BehaviourServiceOnly) && (behaviour & BehaviourMachineWide);
    if (link && machineWide && link->GetOwnProcessType() == InterProcessBase::ProcessType8)
        SetPropertyValueInStorage(key, value, rdhelper::CreatePlistStorage(kAllUsersStorage), kMachineWideWriteMask,
                                  doNotStore, changedBy);
    else
        Settings::SetProperty(key, value, doNotStore, changedBy);

    const PropertyValue current = GetValue(key);
    if (!link || (behaviour & (BehaviourNotSent | BehaviourNeverSent)))
        return;
    // Secrets stay between this process and the service, whatever their behaviour word says.
    const uint32_t destination = (behaviour & BehaviourServiceOnly) || IsSecretKey(key)
                                     ? InterProcessBase::ProcessTypeService
                                     : link->GetDestinationMask(true);
    if (destination == 0)
        return;
    BCommand command = SettingsCommand(key, current);
    command.AddParamAny(ParamPreviousValue, previous, ParamPreviousValueType);
    link->SendCommand(command, destination, {}, 0, false);
}

void UserSettings::SendAllUserSettings()
{
    const std::shared_ptr<InterProcessBase> link = InterProcessSharedInstance.Get();
    if (!link)
        return;
    ForEachProperty(
        [&link](const std::wstring& key, const std::shared_ptr<rdhelper::Property>& property, const PropertyValue& value) {
            const PropertyFlags flags = property->GetFlags();
            if (flags.type == 0 || (flags.flags & (BehaviourServiceOnly | BehaviourNeverSent)) || IsSecretKey(key))
                return;
            BCommand command = SettingsCommand(key, value);
            link->SendCommand(command, link->GetDestinationMask(true), {}, 0, false);
        },
        true);
}

bool UserSettings::LoadUserSettings()
{
    bool result = false;
    const std::shared_ptr<rdhelper::StorageInterface> allUsers = rdhelper::CreatePlistStorage(kAllUsersStorage);
    if (allUsers && allUsers->IsAvailable())
        result = LoadFromStorage(allUsers, kAllUsersLoadExclusion);

    // As root the user's values are not loaded and changes go where the last load left them.
    if (!IsRoot()) {
        if (!GetBool(CK::kSecurity_Adminrights) || IsAdministrator())
            result = LoadFromStorage(rdhelper::CreatePlistStorage(kCurrentUserStorage), PropertyFlags{});
        if (!rdhelper::IsPortableModule())
            SetStorage(rdhelper::CreatePlistStorage(kCurrentUserStorage));
    }

    SetValue(kVersion, rdhelper::GetVersionString(), false, rdhelper::ChangedByUser);
    return result;
}

void UserSettings::OnClientTabsChanged(const std::wstring&, bool)
{
    const bool tabs = GetBool(K::ClientTabs);
    if (const std::shared_ptr<InterProcessBase> link = InterProcessSharedInstance.Get())
        link->SendValueToService(ValueIdClientTabs, tabs ? 1 : 0);
}

rdclientbase::StoredSRPPassword UserSettings::GetDynamicPassword()
{
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings)
        return {};

    const ByteArrayTuple stored = settings->GetByteArray(K::SessionPasswordData);
    const ByteArrayTuple predefined = settings->GetByteArray(CK::kPredefined_Session_Password_Data);
    ByteArrayTuple chosen = stored;
    if (!predefined.empty() && !(predefined == stored)) {
        chosen = predefined;
        const uint32_t user = CurrentUserId();
        const int64_t console = ConsoleUserId();
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"UserSettings::GetDynamicPassword: Predefined dynamic password is set (temp. SessionID "
                              L"= %1%, current SessionID = %2%, Console-SessionID = %3%)") %
                   -1 % user % console);
        if (int64_t(user) == console) {
            settings->SetValue(K::SessionPasswordData, predefined, false, rdhelper::ChangedByUser);
            settings->SetValue(K::SessionPasswordText, settings->GetString(CK::kPredefined_Session_Password_Text), false,
                               rdhelper::ChangedByUser);
        }
    }

    if (!chosen.empty())
        return Unpack(chosen, L"UserSettings.GetDynamicPassword: password could not be deserialized");
    if (!settings->GetString(K::SessionPasswordText).empty())
        RD_LOG(rdhelper::LogLevel::Error, L"UserSettings::GetDynamicPassword: dynamic password empty");
    else
        RD_LOG(rdhelper::LogLevel::Verbose, L"UserSettings::GetDynamicPassword: no dynamic password set");
    return {};
}

rdclientbase::StoredSRPPassword UserSettings::GetCOVPassword()
{
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings || !rdhelper::IsOrvatineModule() || !rdhelper::HasCustomDesign())
        return {};
    const ByteArrayTuple packed = settings->GetByteArray(CK::kCOVPasswordData);
    if (packed.empty())
        return {};
    return Unpack(packed, L"UserSettings.GetCOVPassword: password could not be deserialized");
}

void UserSettings::SetUserRightsForTesting(UserRights rights)
{
    std::lock_guard lock(Hooks().mutex);
    Hooks().rights = std::move(rights);
}

std::wstring GetUILanguage()
{
    if (!UserSettingsInstance.Get())
        return {};
    return rdclientbase::GetSystemUILanguage();
}

} // namespace rdshared
