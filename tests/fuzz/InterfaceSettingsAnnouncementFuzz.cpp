// Settings announcements (class 1, type 3) parsed from arbitrary bytes, as the interface takes
// them: nothing may throw, a refused announcement leaves the value as it was, and no setting may
// end up holding a value of another type than its default.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/PropertyValueEquality.h"
#include "gui/shell/UserSettingsGUI.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>
#include <string>

using namespace rdhelper;

namespace {

rdgui::UserSettingsGUI& FuzzSettings()
{
    static rdgui::UserSettingsGUI* settings = [] {
        // Nothing is loaded or stored: the settings never get a storage.
        std::string folder = "/tmp/rd-fuzz-ui-settings-XXXXXX";
        if (mkdtemp(folder.data()))
            setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        auto* s = new rdgui::UserSettingsGUI;
        // A local edition password that differs from its default: announcements must not replace it.
        s->SetValue(rdclientbase::ClientSettingsKeys::kCPQPassword, std::wstring(L"local"), true, ChangedByLogic);
        return s;
    }();
    return *settings;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    rdgui::UserSettingsGUI& settings = FuzzSettings();
    const std::wstring key = command.GetParamString(Settings::ParamKey).value;
    const PropertyValue before = settings.HasProperty(key) ? settings.GetValue(key) : PropertyValue();
    const bool refused = settings.ReceivedSettingsCommand(command);
    if (refused && PropertyValuesDiffer(before, settings.GetValue(key)))
        std::abort();
    if (key == rdclientbase::ClientSettingsKeys::kCPQPassword && settings.GetString(key) != L"local")
        std::abort();
    settings.ForEachProperty(
        [&](const std::wstring& name, const std::shared_ptr<Property>&, const PropertyValue& value) {
            const PropertyValue defaultValue = settings.GetDefaultValue(name);
            if (defaultValue.index() != 0 && value.index() != defaultValue.index())
                std::abort();
        },
        false);
    return 0;
}
