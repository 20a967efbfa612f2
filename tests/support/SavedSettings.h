// What a record's settings emitters hand out: the type emitter's entry, then the value
// emitter's, in their order. For the tests of the records that are stored as user settings.
#pragma once

#include "core/PropertyValue.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

using SavedSettingsList = std::vector<std::pair<std::wstring, rdhelper::PropertyValue>>;

template <class Record>
SavedSettingsList SavedSettings(const Record& record)
{
    SavedSettingsList saved;
    record.SaveType([&](const std::wstring& key, int32_t type) { saved.emplace_back(key, type); });
    record.SaveValues([&](const std::wstring& key, const rdhelper::PropertyValue& v) { saved.emplace_back(key, v); });
    return saved;
}

} // namespace rdtest
