#include "settings/SettingsConverter.h"

namespace rdhelper {

SettingsConverter::SettingsConverter()
{
    AddMapping("EnableLogging", L"Logging");
}

} // namespace rdhelper
