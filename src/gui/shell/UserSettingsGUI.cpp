#include "gui/shell/UserSettingsGUI.h"

#include "core/PropertyValueEquality.h"
#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/host/CServerGUI.h"
#include "session/ClientBaseHelpers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"

#include <vector>

namespace rdgui {
namespace {

namespace CK = rdclientbase::ClientSettingsKeys;

// Stay inside the interface process (0x10: never sent).
constexpr uint32_t kInterfaceUserSetting = 0x20000012;
constexpr uint32_t kInterfaceStateSetting = 0x40000012;

bool IsEditionPassword(const std::wstring& key)
{
    return key == CK::kCOVPasswordData || key == CK::kCOVPasswordId || key == CK::kCPQPassword;
}

} // namespace

UserSettingsGUI::UserSettingsGUI()
{
    using rdhelper::PropertyType::Boolean;
    using rdhelper::PropertyType::Integer;
    using rdhelper::PropertyType::Vector;
    AddProperty(kCtrlLeftMouseMeansRightMouse, false, kInterfaceUserSetting, Boolean);
    AddProperty(kMonochromeIcon, rdhelper::IsHostModule(), kInterfaceUserSetting, Boolean);
    AddProperty(kShowMainWindowDuringNextStartup, false, kInterfaceStateSetting, Boolean);
    AddProperty(kBetterChatWindowRect, std::vector<int32_t>(), kInterfaceStateSetting, Vector | Integer);
    AddProperty(kBetterChatSplitterPos, int32_t(0), kInterfaceStateSetting, Integer);
    // The partners this user has been connected with are the user's own, kept in the user's
    // settings by this process: the network side takes machine-wide values from administrators
    // only, and the history is written back as this process ends. The editions without an
    // installation keep it too.
    AddProperty(CK::kConnectionHistory, std::vector<int32_t>(),
                kInterfaceStateSetting | rdhelper::PropertyBit::OrvatineEditions,
                rdhelper::PropertyType::StorageMarker128 | Vector | Integer);
    CServerGUI::AddFixedPasswordSetting(*this);
}

UserSettingsGUI::~UserSettingsGUI() = default;

bool UserSettingsGUI::ReceivedSettingsCommand(const rdhelper::BCommand& command)
{
    const std::wstring key = command.GetParamString(ParamKey).value;
    // A missing key or an unknown one: the settings layer logs it (the keyless silently) and
    // applies nothing.
    if (key.empty() || !HasProperty(key)) {
        ApplySettingsCommand(command);
        return false;
    }
    rdhelper::PropertyValue announced;
    try {
        announced = command.GetParamAny(ParamValue, ParamValueType).value;
    } catch (const std::exception&) {
        ApplySettingsCommand(command);  // logs the malformed value and applies nothing
        return false;
    }
    const rdhelper::PropertyValue current = GetValue(key);
    // The service hands a stored password back only as its stand-in: taking that over would
    // replace the value this process made (the options password's verifier) with text that no
    // password matches.
    if (const auto* text = std::get_if<std::wstring>(&announced);
        text && *text == rdclientbase::GetPasswordPlaceholder() && !GetString(key).empty())
        return false;
    if (IsEditionPassword(key)) {
        if (rdhelper::PropertyValuesDiffer(announced, current) &&
            rdhelper::PropertyValuesDiffer(current, GetDefaultValue(key)))
            return true;
        ApplySettingsCommand(command);
        return false;
    }
    if (rdhelper::PropertyValuesDiffer(announced, current))
        ApplySettingsCommand(command);
    return false;
}

void UserSettingsGUI::ApplySettingsCommand(const rdhelper::BCommand& command)
{
    // The network side's copy of the machine-wide key is no word on this user's history.
    if (command.GetParamString(ParamKey).value == CK::kConnectionHistory)
        return;
    UserSettings::ApplySettingsCommand(command);
}

bool CreateUserSettingsGUI(std::shared_ptr<rdshared::UserSettings>& out)
{
    auto settings = std::make_shared<UserSettingsGUI>();
    const bool loaded = settings->LoadUserSettings();
    settings->SendAllUserSettings();
    out = settings;
    return loaded;
}

} // namespace rdgui
