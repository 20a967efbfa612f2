// Translation of a setting that arrives under a foreign name (a policy's vocabulary) into entries
// of property key, value and flag that a settings object applies. A settings object asks its
// converters in order and takes the first non-empty answer.
#pragma once

#include "core/PropertyValue.h"

#include <string>
#include <vector>

namespace rdhelper {

struct ConvertedSetting {
    std::wstring key;
    PropertyValue value;
    bool flag = false;

    bool operator==(const ConvertedSetting&) const = default;
};

// Empty when the converter does not know the name.
using ConversionResult = std::vector<ConvertedSetting>;

class ISettingsConverter {
public:
    virtual ~ISettingsConverter() = default;
    virtual ConversionResult Convert(const std::wstring& name, const PropertyValue& value, bool flag) = 0;
};

} // namespace rdhelper
