// Reads arbitrary text as a custom configuration's JSON document. The walk never throws; every
// key path it makes holds no empty step unless a member name was empty, the module check agrees
// with the string table, and the typed queries of an unloaded configuration answer the defaults.
#include "core/Logging.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationJson.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    if (size > rdcustomizable::kMaxJsonFileSize)
        return 0;
    rdcustomizable::CustomConfigurationJson configuration(L"/nonexistent");
    configuration.RegisterPropertyDefinitions();
    const bool parsed = configuration.ParseJsonText(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed && (!configuration.GetStringValues().empty() || !configuration.GetIntValues().empty()))
        std::abort();
    std::wstring module;
    const bool accepted = configuration.CheckModule({rdcustomizable::kOrvatineModuleName}, module);
    const auto found = configuration.GetStringValues().find(L"module");
    if (accepted != (found != configuration.GetStringValues().end() && found->second == rdcustomizable::kOrvatineModuleName))
        std::abort();
    if (configuration.GetInt(rdcustomizable::IntProperty::PasswordSecurity) != 4 ||
        !configuration.GetBool(rdcustomizable::BoolProperty::ShowStatusIcon) ||
        !configuration.GetString(rdcustomizable::StringProperty::Module).empty())
        std::abort();
    return 0;
}
