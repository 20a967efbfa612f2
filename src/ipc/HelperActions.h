// What the helper program does for a request, one operation per switch, and the fixed order in
// which a request's switches are carried out. The helper program runs SystemHelperActions; tests
// give a recorder.
#pragma once

#include "ipc/HelperArguments.h"

namespace rdhelper {

class IHelperActions {
public:
    virtual ~IHelperActions() = default;

    // Each answers true when the action was carried out.
    virtual bool WaitForServiceTermination() = 0;
    virtual bool DeleteOverrides() = 0;
    virtual bool WriteUnits(bool disabled, bool host) = 0;
    virtual bool AddAuthPluginMechanism() = 0;
    virtual bool RemoveAuthPluginMechanism() = 0;
    virtual bool LoadDaemon(bool host) = 0;
    virtual bool Uninstall() = 0;
    virtual bool DeletePreferences() = 0;
    virtual bool DeleteAuthPlugin() = 0;
    virtual bool StartApp(bool host) = 0;
};

// Carries out the switched-on actions in this order: wait for the service, delete overrides,
// rewrite the units, add or remove the plug-in mechanism, load the service, uninstall, delete
// preferences, delete the plug-in, start the application. Stops at the first action that fails
// and answers false; a request that asks both to add and to remove the mechanism does nothing and
// answers false. A request with no switch on answers true.
bool RunHelperActions(const HelperArguments& arguments, IHelperActions& actions);

} // namespace rdhelper
