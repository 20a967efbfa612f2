// Helper actions that count how often the helper ran one and answer `result`; they run on the
// server's thread, and a test reads them once the answer has come.
#pragma once

#include "ipc/HelperActions.h"

#include <atomic>

namespace rdtest {

class CountingActions : public rdhelper::IHelperActions {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> result{true};

    bool WaitForServiceTermination() override { return Run(); }
    bool DeleteOverrides() override { return Run(); }
    bool WriteUnits(bool, bool) override { return Run(); }
    bool AddAuthPluginMechanism() override { return Run(); }
    bool RemoveAuthPluginMechanism() override { return Run(); }
    bool LoadDaemon(bool) override { return Run(); }
    bool Uninstall() override { return Run(); }
    bool DeletePreferences() override { return Run(); }
    bool DeleteAuthPlugin() override { return Run(); }
    bool StartApp(bool) override { return Run(); }

private:
    bool Run()
    {
        ++runs;
        return result;
    }
};

} // namespace rdtest
