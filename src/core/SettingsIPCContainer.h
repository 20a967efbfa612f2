// A batch of settings values sent between the product's processes: values by key, each with a
// number, plus a text, an identifier and a number for the batch. A settings object applies it
// with ReceivedSetPropertyContainer.
#pragma once

#include "core/PropertyValue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace rdhelper {

struct SettingsIPCContainer {
    struct Entry {
        PropertyValue value;
        uint32_t number = 0;
    };

    std::map<std::wstring, Entry> entries;
    std::wstring text;
    std::array<uint8_t, 16> identifier{};
    uint32_t number = 0;

    void Set(const std::wstring& key, const PropertyValue& value, uint32_t entryNumber = 0)
    {
        entries.insert_or_assign(key, Entry{value, entryNumber});
    }
    // In key order.
    void ForEach(const std::function<void(const std::wstring&, const PropertyValue&, uint32_t)>& callback) const
    {
        for (const auto& [key, entry] : entries)
            callback(key, entry.value, entry.number);
    }
};

} // namespace rdhelper
