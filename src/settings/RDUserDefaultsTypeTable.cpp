#include "settings/RDUserDefaultsTypeTable.h"

#include "settings/ISettings.h"

#include <algorithm>
#include <vector>

namespace rdhelper {
namespace {

using rdplatform::UserDefaultsValue;
using Array = UserDefaultsValue::Array;

template <class T>
Array ArrayOf(const std::vector<T>& values)
{
    Array array;
    array.reserve(values.size());
    for (const T& v : values)
        array.emplace_back(v);
    return array;
}

Array ArrayOf(const std::vector<ByteArrayTuple>& values)
{
    Array array;
    array.reserve(values.size());
    for (const ByteArrayTuple& v : values)
        array.emplace_back(DataWithByteArrayTuple(v));
    return array;
}

bool IsNumberOrText(const UserDefaultsValue& v)
{
    return v.IsNumber() || v.IsString();
}

// The vector of the elements that `take` accepts, converted by `convert`.
template <class T, class Take, class Convert>
std::vector<T> VectorOf(const Array& array, Take take, Convert convert)
{
    std::vector<T> values;
    for (const UserDefaultsValue& element : array)
        if (take(element))
            values.push_back(convert(element));
    return values;
}

// The zero value of the kind; the vector kinds' empty vector.
PropertyValue ZeroOf(RDUserDefaultsKind kind)
{
    switch (kind) {
    case RDUserDefaultsKind::Double: return 0.0;
    case RDUserDefaultsKind::Integer: return int32_t{0};
    case RDUserDefaultsKind::Integer64: return int64_t{0};
    case RDUserDefaultsKind::Text: return std::wstring();
    case RDUserDefaultsKind::Boolean: return false;
    case RDUserDefaultsKind::ByteArray: return ByteArrayTuple();
    case RDUserDefaultsKind::IntegerVector: return std::vector<int32_t>();
    case RDUserDefaultsKind::TextVector: return std::vector<std::wstring>();
    case RDUserDefaultsKind::BooleanVector: return std::vector<bool>();
    case RDUserDefaultsKind::ByteArrayVector: return std::vector<ByteArrayTuple>();
    case RDUserDefaultsKind::Unknown: break;
    }
    return PropertyValue();
}

bool IsVectorKind(RDUserDefaultsKind kind)
{
    return kind == RDUserDefaultsKind::IntegerVector || kind == RDUserDefaultsKind::TextVector ||
           kind == RDUserDefaultsKind::BooleanVector || kind == RDUserDefaultsKind::ByteArrayVector;
}

} // namespace

RDUserDefaultsKind KindOfPropertyType(uint64_t propertyType)
{
    switch (static_cast<uint32_t>(propertyType >> 32)) {
    case 1: return RDUserDefaultsKind::Double;
    case 2: return RDUserDefaultsKind::Integer;
    case 4: return RDUserDefaultsKind::Integer64;
    case 8: case 136: case 264: return RDUserDefaultsKind::Text;
    case 16: return RDUserDefaultsKind::Boolean;
    case 32: case 160: case 288: return RDUserDefaultsKind::ByteArray;
    case 66: case 194: case 322: return RDUserDefaultsKind::IntegerVector;
    case 72: case 200: case 328: return RDUserDefaultsKind::TextVector;
    case 80: return RDUserDefaultsKind::BooleanVector;
    case 96: case 224: case 352: return RDUserDefaultsKind::ByteArrayVector;
    default: return RDUserDefaultsKind::Unknown;
    }
}

UserDefaultsValue ReadUserDefaultsValue(const ISettings& settings, const std::wstring& key, RDUserDefaultsKind kind)
{
    switch (kind) {
    case RDUserDefaultsKind::Double: return settings.GetDouble(key);
    case RDUserDefaultsKind::Integer: return settings.GetInt(key);
    case RDUserDefaultsKind::Integer64: return settings.GetInt64(key);
    case RDUserDefaultsKind::Text: return settings.GetString(key);
    case RDUserDefaultsKind::Boolean: return settings.GetBool(key);
    case RDUserDefaultsKind::ByteArray: return DataWithByteArrayTuple(settings.GetByteArray(key));
    case RDUserDefaultsKind::Unknown: return {};
    default: break;
    }
    UserDefaultsValue value = UserDefaultsValueOfVariant(settings.GetValue(key), kind);
    return value.IsNil() ? UserDefaultsValue(Array()) : value;
}

UserDefaultsValue UserDefaultsValueOfVariant(const PropertyValue& value, RDUserDefaultsKind kind)
{
    switch (kind) {
    case RDUserDefaultsKind::Double:
        if (auto* v = std::get_if<double>(&value))
            return *v;
        break;
    case RDUserDefaultsKind::Integer:
        if (auto* v = std::get_if<int32_t>(&value))
            return *v;
        break;
    case RDUserDefaultsKind::Integer64:
        if (auto* v = std::get_if<int64_t>(&value))
            return *v;
        break;
    case RDUserDefaultsKind::Text:
        if (auto* v = std::get_if<std::wstring>(&value))
            return *v;
        break;
    case RDUserDefaultsKind::Boolean:
        if (auto* v = std::get_if<bool>(&value))
            return *v;
        break;
    case RDUserDefaultsKind::ByteArray:
        if (auto* v = std::get_if<ByteArrayTuple>(&value))
            return DataWithByteArrayTuple(*v);
        break;
    case RDUserDefaultsKind::IntegerVector:
        if (auto* v = std::get_if<std::vector<int32_t>>(&value))
            return ArrayOf(*v);
        break;
    case RDUserDefaultsKind::TextVector:
        if (auto* v = std::get_if<std::vector<std::wstring>>(&value))
            return ArrayOf(*v);
        break;
    case RDUserDefaultsKind::BooleanVector:
        if (auto* v = std::get_if<std::vector<bool>>(&value)) {
            Array array;
            for (bool b : *v)
                array.emplace_back(b);
            return array;
        }
        break;
    case RDUserDefaultsKind::ByteArrayVector:
        if (auto* v = std::get_if<std::vector<ByteArrayTuple>>(&value))
            return ArrayOf(*v);
        break;
    case RDUserDefaultsKind::Unknown:
        break;
    }
    return {};
}

std::optional<PropertyValue> VariantOfUserDefaultsValue(const UserDefaultsValue& value, RDUserDefaultsKind kind)
{
    if (kind == RDUserDefaultsKind::Unknown)
        return std::nullopt;
    if (value.IsNil())
        return ZeroOf(kind);

    if (IsVectorKind(kind)) {
        const Array* array = value.GetArray();
        if (!array)
            return std::nullopt;
        switch (kind) {
        case RDUserDefaultsKind::IntegerVector:
            return VectorOf<int32_t>(*array, IsNumberOrText, [](const UserDefaultsValue& v) { return v.IntValue(); });
        case RDUserDefaultsKind::TextVector:
            return VectorOf<std::wstring>(*array, IsNumberOrText,
                                          [](const UserDefaultsValue& v) { return v.StringValue(); });
        case RDUserDefaultsKind::BooleanVector:
            return VectorOf<bool>(*array, IsNumberOrText, [](const UserDefaultsValue& v) { return v.BoolValue(); });
        default:
            return VectorOf<ByteArrayTuple>(
                *array, [](const UserDefaultsValue& v) { return v.IsData(); },
                [](const UserDefaultsValue& v) { return ByteArrayTupleWithData(*v.GetData()); });
        }
    }

    if (kind == RDUserDefaultsKind::ByteArray) {
        if (const auto* data = value.GetData())
            return ByteArrayTupleWithData(*data);
        return std::nullopt;
    }
    if (!IsNumberOrText(value))
        return std::nullopt;
    switch (kind) {
    case RDUserDefaultsKind::Double: return value.DoubleValue();
    case RDUserDefaultsKind::Integer: return value.IntValue();
    case RDUserDefaultsKind::Integer64: return value.LongLongValue();
    case RDUserDefaultsKind::Boolean: return value.BoolValue();
    default: return value.StringValue();
    }
}

UserDefaultsValue::Data DataWithByteArrayTuple(const ByteArrayTuple& bytes)
{
    if (bytes.empty() || !bytes.data)
        return {};
    return UserDefaultsValue::Data(bytes.begin(), bytes.end());
}

ByteArrayTuple ByteArrayTupleWithData(const UserDefaultsValue::Data& data)
{
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes.data.get());
    return bytes;
}

} // namespace rdhelper
