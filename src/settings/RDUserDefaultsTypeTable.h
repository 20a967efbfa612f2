// The value types the user-defaults bridge knows, by the value-type code in the high half of a
// property's flags, and the conversions between settings values and the values handed to and
// taken from the interface.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/PropertyValue.h"
#include "platform/UserDefaultsValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace rdhelper {

class ISettings;

enum class RDUserDefaultsKind {
    Unknown,
    Double,
    Integer,
    Integer64,
    Text,
    Boolean,
    ByteArray,
    IntegerVector,
    TextVector,
    BooleanVector,
    ByteArrayVector,
};

// The kind of the 64-bit property flags; Unknown for every code outside the table (the 64-bit
// vector among them).
RDUserDefaultsKind KindOfPropertyType(uint64_t propertyType);

// The current value of the key as the interface sees it; a vector property always gives an
// array (empty when its value holds another alternative); nil for Unknown.
rdplatform::UserDefaultsValue ReadUserDefaultsValue(const ISettings& settings, const std::wstring& key,
                                                    RDUserDefaultsKind kind);

// The settings value as the interface sees it when it holds exactly the kind's alternative;
// nil otherwise.
rdplatform::UserDefaultsValue UserDefaultsValueOfVariant(const PropertyValue& value, RDUserDefaultsKind kind);

// The settings value for a value from the interface. Nil gives the zero value of the kind
// (0, false, an empty text, byte array or vector). Numbers and texts serve every number kind
// (texts read as decimal) and a text; arrays take those of their elements that the vector kind
// can use. Nothing for a value the kind cannot take (data for a number, a text for a vector),
// so such a write is dropped.
std::optional<PropertyValue> VariantOfUserDefaultsValue(const rdplatform::UserDefaultsValue& value,
                                                        RDUserDefaultsKind kind);

// Settings byte arrays and interface data, each a copy of the bytes.
rdplatform::UserDefaultsValue::Data DataWithByteArrayTuple(const ByteArrayTuple& bytes);
ByteArrayTuple ByteArrayTupleWithData(const rdplatform::UserDefaultsValue::Data& data);

} // namespace rdhelper
