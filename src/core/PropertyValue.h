// The value of a settings property, its flags and the origin of a change. Shared by the settings
// layer, the logger's settings and the settings-value parameters of command records.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace rdhelper {

enum EVariantUndefined : int32_t { VariantUndefined = 0 };

// The alternatives are numbered; the index is part of stored and transmitted forms.
using PropertyValue = std::variant<EVariantUndefined,            // 0
                                   int32_t,                      // 1
                                   std::wstring,                 // 2
                                   bool,                         // 3
                                   ByteArrayTuple,               // 4
                                   std::vector<int32_t>,         // 5
                                   std::vector<std::wstring>,    // 6
                                   std::vector<bool>,            // 7
                                   int64_t,                      // 8
                                   std::vector<ByteArrayTuple>,  // 9
                                   std::vector<int64_t>,         // 10
                                   double>;                      // 11

// Value-type codes of the high word of PropertyFlags.
namespace PropertyType {
constexpr uint32_t Double = 1;
constexpr uint32_t Integer = 2;
constexpr uint32_t Integer64 = 4;
constexpr uint32_t Text = 8;
constexpr uint32_t Boolean = 16;
constexpr uint32_t ByteArray = 32;
constexpr uint32_t Vector = 64;
constexpr uint32_t StorageMarker128 = 128;
constexpr uint32_t StorageMarker256 = 256;
} // namespace PropertyType

// Behaviour word and value-type code of a property. As one 64-bit number the behaviour word is
// the low half and the type code the high half.
struct PropertyFlags {
    uint32_t flags = 0;
    uint32_t type = 0;

    constexpr uint64_t ToUInt64() const { return (uint64_t(type) << 32) | flags; }
    static constexpr PropertyFlags FromUInt64(uint64_t v) { return {uint32_t(v), uint32_t(v >> 32)}; }
    constexpr bool operator==(const PropertyFlags&) const = default;
};

enum PropertyChangedBy : int32_t { ChangedByUser = 0, ChangedByLogic = 1 };

} // namespace rdhelper
