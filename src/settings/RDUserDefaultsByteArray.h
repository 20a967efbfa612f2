// Between the data values of the user defaults and the settings byte arrays, for the interface
// code that reads or writes a byte-array setting through the defaults.
#pragma once

#include "core/ByteArrayTuple.h"
#include "platform/UserDefaultsValue.h"

namespace rdhelper {

// A copy of the bytes.
rdplatform::UserDefaultsValue::Data dataWithByteArrayTuple(const ByteArrayTuple& bytes);
// Nil (a null pointer) gives the empty byte array; otherwise byteArrayTuple of the data.
ByteArrayTuple byteArrayTupleWithData(const rdplatform::UserDefaultsValue::Data* data);
// A new byte array holding a copy of the data.
ByteArrayTuple byteArrayTuple(const rdplatform::UserDefaultsValue::Data& data);

} // namespace rdhelper
