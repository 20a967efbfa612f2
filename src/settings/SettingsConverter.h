// The converter that every settings object asks first: the foreign names of the base settings.
#pragma once

#include "settings/SettingsConverterBase.h"

namespace rdhelper {

class SettingsConverter : public SettingsConverterBase {
public:
    SettingsConverter();
};

} // namespace rdhelper
