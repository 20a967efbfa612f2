#include "session/RCAccessControlSettings.h"

#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsAccessControl.h"
#include "settings/OutgoingAccessControl.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <memory>

namespace rdshared {

using rdclientbase::RCAccessControl;

namespace rcaccesscontrolsettings {
namespace {

RCAccessControl DenyAccess() { return RCAccessControl(RCAccessControl::DenyAccess); }

// Writes only a changed value of a key that is not enforced, so that saving an unchanged record
// raises no change notification; a value of another kind counts as changed.
void WriteIfChanged(rdhelper::ISettings& settings, const std::wstring& key, const rdhelper::PropertyValue& value)
{
    if (settings.IsEnforced(key))
        return;
    if (settings.GetValue(key) != value)
        settings.SetProperty(key, value, false, rdhelper::ChangedByUser);
}

} // namespace
} // namespace rcaccesscontrolsettings


RCAccessControl RCAccessControlSettings::Load(ClientOrServer side)
{
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings)
        return rcaccesscontrolsettings::DenyAccess();
    const auto readInt = [&settings](const std::wstring& key) { return settings->GetInt(key); };
    int32_t type = 0;
    switch (side) {
    case Client:
        type = LoadClientAccessControlType(readInt);
        break;
    case Server:
        type = rdclientbase::LoadServerAccessControlType(readInt);
        break;
    default:
        return rcaccesscontrolsettings::DenyAccess();
    }
    if (type > RCAccessControl::DenyAccess)
        return rcaccesscontrolsettings::DenyAccess();
    if (type == RCAccessControl::Custom)
        return LoadCustom(side);
    // A negative number keeps the number and denies every subject.
    return RCAccessControl(static_cast<RCAccessControl::AccessControlType>(type));
}

RCAccessControl RCAccessControlSettings::LoadCustom(ClientOrServer side)
{
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings)
        return rcaccesscontrolsettings::DenyAccess();
    const auto readInt = [&settings](const std::wstring& key) { return settings->GetInt(key); };
    switch (side) {
    case Client:
        return LoadClientCustomAccessControl(readInt,
                                             [&settings](const std::wstring& key) { return settings->GetBool(key); });
    case Server:
        return rdclientbase::LoadServerCustomAccessControl(readInt);
    default:
        return rcaccesscontrolsettings::DenyAccess();
    }
}

void RCAccessControlSettings::Save(ClientOrServer side, const RCAccessControl& record)
{
    const int32_t type = record.getType();
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = InterProcessSharedInstance.Get();
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings)
        return;
    const auto writeType = [&settings](const std::wstring& key, int32_t value) {
        rcaccesscontrolsettings::WriteIfChanged(*settings, key, rdhelper::PropertyValue(value));
    };
    uint32_t valueId = 0;
    switch (side) {
    case Client:
        SaveClientAccessControlType(type, writeType);
        valueId = ValueIdClientType;
        break;
    case Server:
        rdclientbase::SaveServerAccessControlType(type, writeType);
        valueId = ValueIdServerType;
        break;
    default:
        return;
    }
    // The service learns the type even when an enforced key kept the stored one.
    if (link)
        link->SendValueToService(valueId, type);
    if (type == RCAccessControl::Custom)
        SaveCustom(side, record);
}

void RCAccessControlSettings::SaveCustom(ClientOrServer side, const RCAccessControl& record)
{
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings)
        return;
    const auto writeValue = [&settings](const std::wstring& key, const rdhelper::PropertyValue& value) {
        rcaccesscontrolsettings::WriteIfChanged(*settings, key, value);
    };
    switch (side) {
    case Client:
        SaveClientCustomAccessControl(record, writeValue);
        break;
    case Server:
        rdclientbase::SaveServerCustomAccessControl(record, writeValue);
        break;
    default:
        break;
    }
}

} // namespace rdshared
