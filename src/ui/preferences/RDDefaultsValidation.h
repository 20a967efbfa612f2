// The settings the interface reaches through user defaults. A user-defaults key is the settings
// key itself, character for character (backslashes included), so the table lists each key once;
// walking it hands every pair to a check, in table order.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace rdgui {

class RDDefaultsValidation {
public:
    static constexpr size_t kKeyCount = 144;
    using Check = std::function<void(const std::wstring& userDefaultsKey, const std::wstring& settingsKey)>;

    static const std::array<const wchar_t*, kKeyCount>& Keys();
    // Hands each row to the check, in row order; by default to validateObjCDefault.
    static void validateDefaultsMapping(const Check& check = validateObjCDefault);
    // The check of one pair: nothing to check while both sides name keys alike.
    static void validateObjCDefault(const std::wstring& userDefaultsKey, const std::wstring& settingsKey);
};

} // namespace rdgui
