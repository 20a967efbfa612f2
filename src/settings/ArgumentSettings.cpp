#include "settings/ArgumentSettings.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/UserDefaults.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {

namespace {

// The command line's text in the key's own kind; nothing for kinds a text cannot give.
std::optional<PropertyValue> ArgumentValue(const PropertyValue& current, const rdplatform::UserDefaults& arguments,
                                           const std::string& key)
{
    if (arguments.ObjectForKey(key).IsNil())
        return std::nullopt;
    if (std::holds_alternative<int32_t>(current)) {
        const int64_t number = arguments.IntegerForKey(key);
        if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
            RD_LOG(LogLevel::Error, boost::wformat(L"ApplyArgumentSettings: %1% is out of range for %2%, ignored") %
                                        number % Utf82WString(key));
            return std::nullopt;
        }
        return PropertyValue(static_cast<int32_t>(number));
    }
    if (std::holds_alternative<bool>(current))
        return PropertyValue(arguments.BoolForKey(key));
    if (std::holds_alternative<std::wstring>(current))
        return PropertyValue(arguments.StringForKey(key).value_or(std::wstring()));
    return std::nullopt;
}

// Through the settings' own store path with its do-not-store flag: a subclass may store whatever
// it is given (the machine settings do), and these values are for this run only.
void Set(ISettings& settings, const std::wstring& key, const PropertyValue& value)
{
    if (auto* base = dynamic_cast<Settings*>(&settings))
        base->Settings::SetProperty(key, value, true, ChangedByUser);
    else
        settings.SetProperty(key, value, true, ChangedByUser);
}

} // namespace

int ApplyArgumentSettings(ISettings& settings, const rdplatform::UserDefaults& arguments)
{
    std::vector<std::pair<std::wstring, PropertyValue>> named;
    settings.ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<Property>&, const PropertyValue& value) {
            if (auto given = ArgumentValue(value, arguments, WStringToUtf8(key)))
                named.emplace_back(key, std::move(*given));
        },
        false);
    // Twice: a key whose change resets another (a custom master server resets the protocol) must
    // not undo what the command line gives that other key.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [key, value] : named)
            if (settings.GetValue(key) != value)
                Set(settings, key, value);
    return static_cast<int>(named.size());
}

} // namespace rdhelper
