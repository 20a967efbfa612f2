// Applies settings commands parsed from arbitrary bytes to the machine settings as compare-and-set
// from an administrator peer. Nothing may throw out of ApplySettingsCommand, and no property may
// end up holding a value of another type than its default.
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

rdnetwork::MachineSettings& FuzzSettings()
{
    static rdnetwork::MachineSettings* settings = [] {
        CLogging::Instance().SetLogLevel(LogLevel::Critical);
        auto* s = new rdnetwork::MachineSettings();
        // Nothing on the machine changes, whatever the commands switch.
        rdnetwork::MachineSettings::MachineActions actions;
        actions.isRoot = [] { return false; };
        actions.replaceDefaults = [](const std::string&, const std::filesystem::path&, const std::string&,
                                     const std::filesystem::path&) {};
        actions.launchPrivilegedHelper = [](const HelperArguments&) { return false; };
        s->SetMachineActions(actions);
        return s;
    }();
    return *settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    rdnetwork::MachineSettings& settings = FuzzSettings();
    settings.ApplySettingsCommand(command, RootPeer());

    settings.ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<Property>&, const PropertyValue& value) {
            if (value.index() != settings.GetDefaultValue(key).index())
                std::abort();
        },
        false);
    return 0;
}
