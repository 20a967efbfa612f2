#include "settings/RDUserDefaultsByteArray.h"

#include "core/CException.h"

#include <cstring>
#include <limits>

namespace rdhelper {

rdplatform::UserDefaultsValue::Data dataWithByteArrayTuple(const ByteArrayTuple& bytes)
{
    if (!bytes.data)
        return {};
    return rdplatform::UserDefaultsValue::Data(bytes.begin(), bytes.end());
}

ByteArrayTuple byteArrayTupleWithData(const rdplatform::UserDefaultsValue::Data* data)
{
    return data ? byteArrayTuple(*data) : ByteArrayTuple();
}

ByteArrayTuple byteArrayTuple(const rdplatform::UserDefaultsValue::Data& data)
{
    if (data.size() > std::numeric_limits<uint32_t>::max())
        throw CException("byteArrayTuple(): data too long");
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(data.size()));
    if (!data.empty())
        std::memcpy(tuple.data.get(), data.data(), data.size());
    return tuple;
}

} // namespace rdhelper
