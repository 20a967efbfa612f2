// One dial-in entry of a meeting's telephone conference, and its byte form as an element of a
// BCommand list parameter: i32, four texts (u16 character count, then UTF-16 units), i32, all
// little-endian, with no header. The conference dial-in code and the phone widget use it.
#pragma once

#include "core/ByteArrayTuple.h"

#include <array>
#include <cstdint>
#include <string>

namespace rdhelper {

struct CountryPhoneData {
    int32_t firstNumber = 0;
    std::array<std::wstring, 4> texts;
    int32_t lastNumber = 0;

    bool operator==(const CountryPhoneData&) const = default;
};

// Each character is written as its low 16 bits. A text longer than 65,535 characters is cut to
// that length, so the count always matches the characters that follow it.
ByteArrayTuple SerializeCountryPhoneData(const CountryPhoneData& record);
// Never fails: input that ends early leaves the fields not read completely at 0 or empty, and
// bytes after the last number are ignored.
CountryPhoneData DeserializeCountryPhoneData(const ByteArrayTuple& bytes);

} // namespace rdhelper
