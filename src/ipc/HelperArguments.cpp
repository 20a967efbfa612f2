#include "ipc/HelperArguments.h"

#include <array>
#include <cstring>
#include <set>

namespace rdhelper {

namespace {

struct Switch {
    const char* option;
    bool HelperArgumentFlags::*field;
};

// The command-line order of the plain switches.
constexpr std::array<Switch, 10> kSwitches{{
    {HelperArguments::kDeleteOverrides, &HelperArgumentFlags::deleteOverrides},
    {HelperArguments::kLoadDaemon, &HelperArgumentFlags::loadDaemon},
    {HelperArguments::kStartApp, &HelperArgumentFlags::startAppAsProcess},
    {HelperArguments::kWait, &HelperArgumentFlags::waitForServiceTermination},
    {HelperArguments::kUninstall, &HelperArgumentFlags::uninstall},
    {HelperArguments::kDeletePreferences, &HelperArgumentFlags::deletePreferences},
    {HelperArguments::kIsHost, &HelperArgumentFlags::host},
    {HelperArguments::kAddAuthPluginMechanism, &HelperArgumentFlags::addAuthPluginMechanism},
    {HelperArguments::kRemoveAuthPluginMechanism, &HelperArgumentFlags::removeAuthPluginMechanism},
    {HelperArguments::kDeleteAuthPlugin, &HelperArgumentFlags::deleteAuthPlugin},
}};

std::string Option(const char* name)
{
    return std::string("-") + name;
}

const char* Value(bool on)
{
    return on ? HelperArguments::kYes : HelperArguments::kNo;
}

std::optional<bool> ReadValue(const std::string& text)
{
    if (text == HelperArguments::kYes)
        return true;
    if (text == HelperArguments::kNo)
        return false;
    return std::nullopt;
}

} // namespace

std::vector<std::string> HelperArguments::argumentsAsArray() const
{
    std::vector<std::string> arguments;
    arguments.reserve(2 * kSwitches.size() + 4);
    for (const Switch& s : kSwitches) {
        arguments.push_back(Option(s.option));
        arguments.push_back(Value(flags.*s.field));
    }
    if (!bundlePath.empty()) {
        arguments.push_back(Option(kBundlePath));
        arguments.push_back(bundlePath);
    }
    if (flags.updateLaunchPropertyLists) {
        arguments.push_back(Option(kSetPropertyList));
        arguments.push_back(Value(flags.launchPropertyListValue));
    }
    return arguments;
}

std::optional<HelperArguments> HelperArguments::FromArgumentArray(const std::vector<std::string>& arguments,
                                                                  std::string* reason)
{
    auto refuse = [reason](std::string why) -> std::optional<HelperArguments> {
        if (reason)
            *reason = std::move(why);
        return std::nullopt;
    };
    HelperArguments result;
    std::set<std::string> seen;
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (option.size() < 2 || option[0] != '-')
            return refuse("\"" + option + "\" is no -Option");
        if (i + 1 == arguments.size())
            return refuse(option + " has no value");
        const std::string& value = arguments[i + 1];
        if (!seen.insert(option).second)
            return refuse(option + " is given twice");
        const std::string name = option.substr(1);
        if (name == kBundlePath) {
            if (value.empty() || value.find('\0') != std::string::npos)
                return refuse(option + " needs a path");
            result.bundlePath = value;
            continue;
        }
        bool known = name == kSetPropertyList;
        for (const Switch& s : kSwitches)
            known = known || name == s.option;
        if (!known)
            return refuse("unknown option " + option);
        const std::optional<bool> on = ReadValue(value);
        if (!on)
            return refuse(option + " takes YES or NO, not \"" + value + "\"");
        if (name == kSetPropertyList) {
            result.flags.updateLaunchPropertyLists = true;
            result.flags.launchPropertyListValue = *on;
            continue;
        }
        for (const Switch& s : kSwitches)
            if (name == s.option)
                result.flags.*s.field = *on;
    }
    return result;
}

HelperArguments MakeHelperArguments(HelperArgumentFlags flags)
{
    HelperArguments arguments;
    arguments.flags = flags;
    return arguments;
}

} // namespace rdhelper
