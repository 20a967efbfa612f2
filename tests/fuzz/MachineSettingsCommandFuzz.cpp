// Applies settings commands parsed from arbitrary bytes to the machine settings as compare-and-set
// from an administrator peer. Nothing may throw out of ApplySettingsCommand, and no property may
// end up holding a value of another type than its default. Only the keys an input touched are
// checked: the command's own key and every key whose change signal fired.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HelperArguments.h"
#include "network/MachineSettings.h"
#include "settings/Property.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace rdhelper;

namespace {

class RootPeer : public CProcessConnector {
public:
    RootPeer() : CProcessConnector({}) {}
    bool SendBCommand(const BCommand&) override { return true; }
    std::shared_ptr<BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<CStrand> GetEventStrand() const override { return nullptr; }
    std::optional<uint32_t> GetVerifiedUserID() const override { return 0u; }
};

struct Fixture {
    rdnetwork::MachineSettings* settings = nullptr;
    std::set<std::wstring> keys;
    std::vector<std::wstring> touched;
};

Fixture& TheFixture()
{
    static Fixture* fixture = [] {
        CLogging::Instance().SetLogLevel(LogLevel::Critical);
        auto* f = new Fixture;
        f->settings = new rdnetwork::MachineSettings();
        // Nothing on the machine changes, whatever the commands switch.
        rdnetwork::MachineSettings::MachineActions actions;
        actions.isRoot = [] { return false; };
        actions.replaceDefaults = [](const std::string&, const std::filesystem::path&, const std::string&,
                                     const std::filesystem::path&) {};
        actions.launchPrivilegedHelper = [](const HelperArguments&) { return false; };
        f->settings->SetMachineActions(actions);
        f->settings->ForEachProperty(
            [&](const std::wstring& key, const std::shared_ptr<Property>&, const PropertyValue& value) {
                if (value.index() != f->settings->GetDefaultValue(key).index())
                    std::abort();
                f->keys.insert(key);
            },
            false);
        // A set that another key's change handler makes also shows in that key's signal.
        for (const std::wstring& key : f->keys)
            f->settings->ConnectChanged(
                key, ChangedSlot([f](const std::wstring& changed, const PropertyValue&) { f->touched.push_back(changed); }));
        return f;
    }();
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    Fixture& fixture = TheFixture();
    rdnetwork::MachineSettings& settings = *fixture.settings;
    fixture.touched.clear();
    // An interceptor may store the key itself without raising its signal.
    fixture.touched.push_back(command.GetParamString(rdhelper::Settings::ParamKey).value);
    settings.ApplySettingsCommand(command, RootPeer());

    for (const std::wstring& key : fixture.touched)
        if (fixture.keys.count(key) && settings.GetValue(key).index() != settings.GetDefaultValue(key).index())
            std::abort();
    return 0;
}
