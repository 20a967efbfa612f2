// Vector parameters (element lists) and settings values with their type descriptors.
#include "core/BCommand.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <bit>
#include <cstring>
#include <limits>

namespace rdhelper {

namespace {

// List readers refuse elements of this length or more.
constexpr uint32_t MaxElementLength = 2147483644;

ByteArrayTuple CopyToTuple(const uint8_t* bytes, uint32_t length)
{
    if (length == 0)
        return {};
    auto copy = std::make_shared_for_overwrite<uint8_t[]>(length);
    std::memcpy(copy.get(), bytes, length);
    return {length, std::move(copy)};
}

std::wstring DecodeText(const ByteArrayTuple& bytes)
{
    return Utf16BufferToWString(bytes, false);
}

ByteArrayTuple EncodeText(const std::wstring& text)
{
    return WStringToUtf16Buffer(text, false);
}

ByteArrayTuple DecodeByteArray(const ByteArrayTuple& bytes)
{
    return bytes;
}

ByteArrayTuple EncodeByteArray(const ByteArrayTuple& bytes)
{
    return bytes;
}

template <class T>
ParamResult<std::vector<T>> CaughtVector(const char* getter, const std::function<ParamResult<std::vector<T>>()>& read)
{
    try {
        return read();
    } catch (const CException& e) {
        RD_LOG(LogLevel::Critical,
               Utf8ToWString(std::string("BCommand::") + getter + "(): Caught exception: " + e.what()));
        return {};
    }
}

template <class T>
ParamResult<PropertyValue> Counted(ParamResult<std::vector<T>> read)
{
    const auto count = uint32_t(read.value.size());
    return {count, PropertyValue(std::in_place_type<std::vector<T>>, std::move(read.value))};
}

template <class T>
ParamResult<PropertyValue> Scalar(ParamResult<T> read)
{
    return {read.length, PropertyValue(std::in_place_type<T>, std::move(read.value))};
}

// The value-type code of each alternative, by index; 0 for the undefined value.
constexpr uint32_t ValueTypeCode[] = {
    0,
    PropertyType::Integer,
    PropertyType::Text,
    PropertyType::Boolean,
    PropertyType::ByteArray,
    PropertyType::Vector | PropertyType::Integer,
    PropertyType::Vector | PropertyType::Text,
    PropertyType::Vector | PropertyType::Boolean,
    PropertyType::Integer64,
    PropertyType::Vector | PropertyType::ByteArray,
    PropertyType::Vector | PropertyType::Integer64,
    PropertyType::Double,
};
static_assert(std::size(ValueTypeCode) == std::variant_size_v<PropertyValue>);

} // namespace

void BCommand::AppendElement(std::vector<uint8_t>& list, const ByteArrayTuple& element)
{
    const size_t at = list.size();
    list.resize(at + 4 + element.length);
    WriteLittleEndian(list.data() + at, element.length);
    if (element.length)
        std::memcpy(list.data() + at + 4, element.data.get(), element.length);
}

void BCommand::StoreElementList(uint8_t id, const std::vector<uint8_t>& list)
{
    if (list.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw CException("parameter too long");
    SetParam(id, list.data(), int32_t(list.size()), true);
}

// Walks the list without trusting its lengths: each is checked against what is left before
// anything is allocated for it.
uint32_t BCommand::ForEachElement(uint8_t id, const std::function<void(const ByteArrayTuple&)>& visit) const
{
    const Param* param = Find(id);
    if (!param || param->length == 0)
        return 0;
    const uint8_t* bytes = BytesOf(*param);
    const uint32_t end = param->length;
    uint32_t pos = 0;
    while (pos < end) {
        if (end - pos < 4)
            throw CException("BCommand::GetParamVector(): length could not be read");
        const uint32_t n = ReadLittleEndian<uint32_t>(bytes + pos);
        if (n > end - pos - 4 || n >= MaxElementLength)
            throw CException("BCommand::GetParamVector(): length is larger than bytes left in buffer");
        visit(CopyToTuple(bytes + pos + 4, n));
        pos += 4 + n;
    }
    return pos;
}

ParamResult<std::vector<std::wstring>> BCommand::GetParamVectorOfString(uint8_t id) const
{
    return CaughtVector<std::wstring>("GetParamVectorOfString", [&] { return GetParamVector(id, DecodeText); });
}

ParamResult<std::vector<int32_t>> BCommand::GetParamVectorOfInt(uint8_t id) const
{
    return CaughtVector<int32_t>("GetParamVectorOfInt", [&] { return GetParamVector(id, DeserializeInteger); });
}

ParamResult<std::vector<int64_t>> BCommand::GetParamVectorOfINT64(uint8_t id) const
{
    return CaughtVector<int64_t>("GetParamVectorOfINT64", [&] { return GetParamVector(id, DeserializeInteger64); });
}

ParamResult<std::vector<ByteArrayTuple>> BCommand::GetParamVectorOfByteArray(uint8_t id) const
{
    return CaughtVector<ByteArrayTuple>("GetParamVectorOfByteArray",
                                        [&] { return GetParamVector(id, DecodeByteArray); });
}

ByteArrayTuple BCommand::SerializeInteger64(int64_t value)
{
    auto bytes = std::make_shared_for_overwrite<uint8_t[]>(8);
    WriteLittleEndian(bytes.get(), value);
    return {8, std::move(bytes)};
}

int64_t BCommand::DeserializeInteger64(const ByteArrayTuple& bytes)
{
    if (bytes.length != 8)
        throw CException("BCommand::DeserializeInteger64(): buffer size does not fit");
    return ReadLittleEndian<int64_t>(bytes.data.get());
}

ByteArrayTuple BCommand::SerializeBool(bool value)
{
    auto bytes = std::make_shared_for_overwrite<uint8_t[]>(1);
    bytes[0] = value ? 1 : 0;
    return {1, std::move(bytes)};
}

bool BCommand::DeserializeBool(const ByteArrayTuple& bytes)
{
    if (bytes.length != 1)
        throw CException("BCommand::DeserializeBool(): buffer size does not fit");
    return bytes.data[0] != 0;
}

void BCommand::AddParamAny(uint8_t valueId, const PropertyValue& value, uint8_t descriptorId)
{
    switch (value.index()) {
    case 0:
        return;
    case 1:
        SetParamInt32(valueId, std::get<1>(value));
        break;
    case 2:
        SetParamString(valueId, std::get<2>(value));
        break;
    case 3:
        SetParamBool(valueId, std::get<3>(value));
        break;
    case 4:
        SetParamBuffer(valueId, std::get<4>(value));
        break;
    case 5:
        AddParamVector(valueId, std::get<5>(value), SerializeInteger);
        break;
    case 6:
        AddParamVector(valueId, std::get<6>(value), EncodeText);
        break;
    case 7:
        AddParamVector(valueId, std::get<7>(value), SerializeBool);
        break;
    case 8:
        SetParamInt64(valueId, std::get<8>(value));
        break;
    case 9:
        AddParamVector(valueId, std::get<9>(value), EncodeByteArray);
        break;
    case 10: {
        // Packed: 8 bytes per element, no length fields.
        const auto& elements = std::get<10>(value);
        if (elements.empty())
            break;
        std::vector<uint8_t> packed(elements.size() * 8);
        for (size_t i = 0; i < elements.size(); ++i)
            WriteLittleEndian(packed.data() + 8 * i, elements[i]);
        StoreElementList(valueId, packed);
        break;
    }
    case 11:
        SetParamDouble(valueId, std::get<11>(value));
        break;
    }
    SetParamUInt64(descriptorId, uint64_t(ValueTypeCode[value.index()]) << 32);
}

ParamResult<PropertyValue> BCommand::GetParamAny(uint8_t valueId, uint8_t descriptorId) const
{
    const auto descriptor = GetParamUInt64(descriptorId);
    if (descriptor.length != 8)
        return {0, VariantUndefined};
    const uint32_t code = uint32_t(descriptor.value >> 32);

    if (code & PropertyType::Vector) {
        if (code & PropertyType::Integer)
            return Counted(GetParamVector(valueId, DeserializeInteger));
        if (code & PropertyType::Boolean)
            return Counted(GetParamVector(valueId, DeserializeBool));
        if (code & PropertyType::Text)
            return Counted(GetParamVector(valueId, DecodeText));
        if (code & PropertyType::ByteArray)
            return Counted(GetParamVector(valueId, DecodeByteArray));
        if (code & PropertyType::Integer64) {
            ParamResult<std::vector<int64_t>> packed;
            if (const Param* param = Find(valueId)) {
                packed.value.resize(param->length / 8);
                for (size_t i = 0; i < packed.value.size(); ++i)
                    packed.value[i] = ReadLittleEndian<int64_t>(BytesOf(*param) + 8 * i);
            }
            return Counted(std::move(packed));
        }
        throw CException("AddParamAny F_Vector unknown type");
    }
    if (code & PropertyType::Integer)
        return Scalar(GetParamInt32(valueId));
    if (code & PropertyType::Text)
        return Scalar(GetParamString(valueId));
    if (code & PropertyType::Boolean)
        return Scalar(GetParamBool(valueId));
    if (code & PropertyType::Integer64)
        return Scalar(GetParamInt64(valueId));
    if (code & PropertyType::ByteArray) {
        ByteArrayTuple bytes = GetParam(valueId);
        const uint32_t length = bytes.length;
        return {length, PropertyValue(std::in_place_type<ByteArrayTuple>, std::move(bytes))};
    }
    if (code & PropertyType::Double)
        return Scalar(GetParamDouble(valueId));
    return {0, VariantUndefined};
}

} // namespace rdhelper
