// Byte strings written as hex text in tests ("07 01 05 00 00 00 00"), and back.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rdtest {

// Blanks are ignored; anything else but hex digit pairs is a mistake in the test.
inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("not hex: " + hex);
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes += char(high << 4 | digit);
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd hex: " + hex);
    return bytes;
}

inline rdhelper::ByteArrayTuple TupleFromHex(const std::string& hex)
{
    const std::string bytes = FromHex(hex);
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    return tuple;
}

// Lower-case pairs separated by blanks.
inline std::string ToHex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            hex += ' ';
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

inline std::string ToHex(const rdhelper::ByteArrayTuple& tuple)
{
    return ToHex(tuple.data.get(), tuple.length);
}

inline std::string ToHex(const std::string& bytes)
{
    return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The same bytes in the normal form of ToHex, for comparing hand-written hex.
inline std::string NormalHex(const std::string& hex)
{
    return ToHex(FromHex(hex));
}

} // namespace rdtest
