// Applies settings-change commands parsed from arbitrary bytes to a settings object that has a
// property of every value type. Nothing may throw out of ApplySettingsCommand, and no property
// may end up holding a value of another type than its default.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

using namespace rdhelper;

namespace {

// Parses each input into a command, applies it to one settings object shared by the whole process,
// then compares every property it visits with its default by variant index. The object is built on
// first use and is not reset between inputs, so a value stored by one input is still there for the
// next, and a failure can depend on the inputs that ran before it.
Settings& FuzzSettings()
{
    static Settings* settings = [] {
        CLogging::Instance().SetLogLevel(LogLevel::Critical);
        auto* s = new Settings(UserDomainFlags, {});
        using namespace PropertyType;
        s->AddProperty(L"Int", int32_t(1), 0x2, Integer);
        s->AddProperty(L"Text", std::wstring(L"a"), 0x2, Text);
        s->AddProperty(L"Secret", std::wstring(), 0x2, Text | StorageMarker256);
        s->AddProperty(L"Bool", true, 0x2, Boolean);
        s->AddProperty(L"Bytes", ByteArrayTuple(), 0x2, ByteArray);
        s->AddProperty(L"IntList", std::vector<int32_t>{1}, 0x2, Vector | Integer);
        s->AddProperty(L"TextList", std::vector<std::wstring>{L"a"}, 0x2, Vector | Text);
        s->AddProperty(L"BoolList", std::vector<bool>{true}, 0x2, Vector | Boolean);
        s->AddProperty(L"Int64", int64_t(1), 0x2, Integer64);
        s->AddProperty(L"BytesList", std::vector<ByteArrayTuple>{}, 0x2, Vector | ByteArray);
        s->AddProperty(L"Int64List", std::vector<int64_t>{1}, 0x2, Vector | Integer64);
        s->AddProperty(L"Double", 1.5, 0x2, Double);
        // Type 0 sets no type flag, so the int32_t default alone fixes which alternative the final
        // check expects.
        s->AddProperty(L"Memory", int32_t(0), 0x2, 0);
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
    // The length is passed on as int32_t, and a larger size would not survive that cast.
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    BCommand command;
    // Zero means nothing was parsed, so there is no command to apply.
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    Settings& settings = FuzzSettings();
    settings.ApplySettingsCommand(command);

    settings.ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<Property>&, const PropertyValue& value) {
            // index() tells which alternative is held, not its value: Int going from 1 to 7
            // passes, Int holding a wide string aborts.
            if (value.index() != settings.GetDefaultValue(key).index())
                std::abort();
        },
        false);
    return 0;
}
