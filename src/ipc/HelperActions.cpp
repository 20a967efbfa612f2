#include "ipc/HelperActions.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <functional>

namespace rdhelper {

bool RunHelperActions(const HelperArguments& arguments, IHelperActions& actions)
{
    const HelperArgumentFlags& f = arguments.flags;
    if (f.addAuthPluginMechanism && f.removeAuthPluginMechanism) {
        RD_LOG(LogLevel::Error, L"RunHelperActions(): adding and removing the plug-in mechanism at once, nothing done");
        return false;
    }
    struct Step {
        bool wanted;
        const wchar_t* name;
        std::function<bool()> run;
    };
    const Step steps[] = {
        {f.waitForServiceTermination, L"Wait", [&] { return actions.WaitForServiceTermination(); }},
        {f.deleteOverrides, L"DeleteOverrides", [&] { return actions.DeleteOverrides(); }},
        {f.updateLaunchPropertyLists, L"SetPropertyList",
         [&] { return actions.WriteUnits(f.launchPropertyListValue, f.host); }},
        {f.addAuthPluginMechanism, L"AddAuthPluginMechanism", [&] { return actions.AddAuthPluginMechanism(); }},
        {f.removeAuthPluginMechanism, L"RemoveAuthPluginMechanism", [&] { return actions.RemoveAuthPluginMechanism(); }},
        {f.loadDaemon, L"LoadDaemon", [&] { return actions.LoadDaemon(f.host); }},
        {f.uninstall, L"Uninstall", [&] { return actions.Uninstall(); }},
        {f.deletePreferences, L"DeletePreferences", [&] { return actions.DeletePreferences(); }},
        {f.deleteAuthPlugin, L"DeleteAuthPlugin", [&] { return actions.DeleteAuthPlugin(); }},
        {f.startAppAsProcess, L"StartApp", [&] { return actions.StartApp(f.host); }},
    };
    for (const Step& step : steps) {
        if (!step.wanted)
            continue;
        if (!step.run()) {
            RD_LOG(LogLevel::Error, boost::wformat(L"RunHelperActions(): %1% failed, the rest is not done") % step.name);
            return false;
        }
    }
    return true;
}

} // namespace rdhelper
